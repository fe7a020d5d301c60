#pragma once

// The File Reviewer's result lists as models over the rows a worker read: "Largest files" (the file, its
// size and age, and an action's outcome under its path) and the two summary lists, each shown a page at a
// time; and the files view, which remembers the selection a right click found. GUI thread only.

#include "file_reviewer/app/repository.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTreeView>

#include <cstdint>
#include <vector>

namespace quillmere::file_reviewer::ui {

inline constexpr int FILE_ID_ROLE = Qt::UserRole + 1;
inline constexpr int FILE_PATH_ROLE = Qt::UserRole + 2;
inline constexpr int FILE_CATEGORY_ROLE = Qt::UserRole + 3;
inline constexpr int FILE_OUTCOME_ROLE = Qt::UserRole + 4;  // the outcome line under the path; empty: none
inline constexpr int FILE_TONE_ROLE = Qt::UserRole + 5;
inline constexpr int FILE_PROVIDER_ROLE = Qt::UserRole + 20;
inline constexpr int FILE_ITEM_ID_ROLE = Qt::UserRole + 21;
inline constexpr int FILE_WEB_LINK_ROLE = Qt::UserRole + 22;

inline constexpr int FILE_ROW_HEIGHT_BUFFER = 6;
inline constexpr int FILE_ROW_MIN_HEIGHT = 24;
inline constexpr int FILE_ROW_MIN_LABEL_WIDTH = 180;

// Rows of one run held once for the three lists; a list shows its first `shown` rows.
class FileRowsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // New rows, none shown yet.
    void set_results(FileReviewerResultsPtr results);
    void show_up_to(std::int64_t count);
    std::int64_t total() const;
    const FileReviewerFileRow* row_at(int row) const;
    // The shown row of that file id, or -1.
    int row_of(std::int64_t file_id) const;
    bool accessed_ages() const { return accessed_ages_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    FileReviewerResultsPtr results_;
    int shown_ = 0;
    bool accessed_ages_ = false;
};

// "Large folders" or "Categories": a name with its total size and file count.
class SummaryRowsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Kind { folders, categories };
    explicit SummaryRowsModel(Kind kind, QObject* parent = nullptr);

    void set_results(FileReviewerResultsPtr results);
    void show_up_to(std::int64_t count);
    std::int64_t total() const;
    // The name a row shows (the folder path or the category).
    QString name_at(std::int64_t row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    Kind kind_;
    FileReviewerResultsPtr results_;
    int shown_ = 0;
};

class FileReviewerFilesTree final : public QTreeView {
    Q_OBJECT

public:
    using QTreeView::QTreeView;
    // The ids selected when the right button went down over a selected row; forgotten once taken.
    std::vector<std::int64_t> take_context_menu_selection();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<std::int64_t> context_menu_selection_file_ids_;
};

} // namespace quillmere::file_reviewer::ui
