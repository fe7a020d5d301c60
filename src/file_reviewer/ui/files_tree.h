#pragma once

// The "Largest files" view: a tree that remembers the selection a right click found, and the
// two-line row widget that shows an action's outcome under a file's path.

#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;

namespace quillmere::file_reviewer::ui {

inline constexpr int FILE_ID_ROLE = Qt::UserRole + 1;
inline constexpr int FILE_PATH_ROLE = Qt::UserRole + 2;
inline constexpr int FILE_CATEGORY_ROLE = Qt::UserRole + 3;
inline constexpr int FILE_PROVIDER_ROLE = Qt::UserRole + 20;
inline constexpr int FILE_ITEM_ID_ROLE = Qt::UserRole + 21;
inline constexpr int FILE_WEB_LINK_ROLE = Qt::UserRole + 22;

class FileReviewerFilesTree final : public QTreeWidget {
    Q_OBJECT

public:
    using QTreeWidget::QTreeWidget;
    // The ids selected when the right button went down over a selected row; forgotten once taken.
    std::vector<std::int64_t> take_context_menu_selection();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<std::int64_t> context_menu_selection_file_ids_;
};

inline constexpr int FILE_ROW_LABEL_VERTICAL_BUFFER = 0;
inline constexpr int FILE_ROW_HEIGHT_BUFFER = 6;
inline constexpr int FILE_ROW_MIN_HEIGHT = 24;
inline constexpr int FILE_ROW_MIN_LABEL_WIDTH = 180;

// The display name over the outcome text, coloured by the outcome's tone.
class FileRowWidget final : public QWidget {
    Q_OBJECT

public:
    FileRowWidget(const QString& primary, const QString& secondary, const QString& tone, QWidget* parent = nullptr);

    QLabel* primary() const { return primary_; }
    QLabel* secondary() const { return secondary_; }
    QString tone() const { return tone_; }
    void apply_colors(bool selected);
    // Fits the labels into the width; returns the row height the item should have.
    int fit_to_width(int content_width);

private:
    QLabel* primary_;
    QLabel* secondary_;
    QString tone_;
    QString source_text_;
};

} // namespace quillmere::file_reviewer::ui
