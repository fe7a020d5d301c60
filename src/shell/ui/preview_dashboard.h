#pragma once

// The panel in which the Folder Sync window shows a preview: three count cards and three
// tabbed tables that fill page by page as the user scrolls. A table reads its rows by position
// from a row source, so it holds only the pages it has shown, and a table whose rows move on
// (a live sync) changes only the rows that enter or leave it.

#include "shell/core/preview_file_row.h"
#include "shell/ui/scroll_paged_loader.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class QAction;
class QGridLayout;
class QMenu;
class QTabWidget;

namespace quillmere::shell {

class MetricCard;

inline constexpr int PREVIEW_TABLE_PAGE_SIZE = 200;
inline constexpr int PREVIEW_TABLE_LOOKAHEAD_PAGES = 2;

inline constexpr int PREVIEW_ROW_ROLE = Qt::UserRole + 1;
inline constexpr int PREVIEW_DEFAULT_FOREGROUND_ROLE = Qt::UserRole + 2;
inline constexpr int PREVIEW_ICON_NAME_ROLE = Qt::UserRole + 3;
inline constexpr int PREVIEW_ICON_COLOR_ROLE = Qt::UserRole + 4;

// Text colour of a row by kind.
QColor default_foreground(const QString& kind);

struct PreviewFileIcon {
    QString name;
    QString color;
    bool operator==(const PreviewFileIcon&) const = default;
};
// The icon of a row by its file-name suffix.
PreviewFileIcon file_icon(const std::filesystem::path& path);

// "Dropbox" or "Google Drive" for a remote row. Rows carry no provider field: Dropbox item ids
// read "id:..." (or the entry's lower-case path), while Google Drive ids hold neither ':' nor '/'.
QString preview_row_provider_name(const PreviewFileRow& row);
// The one provider of the remote rows, or "Cloud Storage" when they differ.
QString remote_provider_name(const QList<PreviewFileRow>& rows);

// "Open in {provider}" / "Open Selected in {provider}" with remote rows, else "Open" / "Open Selected".
QString open_label(const QList<PreviewFileRow>& rows, bool has_remote);
// "Reveal in Folder" / "Reveal Selected in Folder".
QString reveal_label(const QList<PreviewFileRow>& rows);

// The rows of one table, read by position as its pages load. A source never changes once shown.
class PreviewRowSource {
public:
    virtual ~PreviewRowSource() = default;
    virtual std::int64_t size() const = 0;
    // 0 <= index < size().
    virtual PreviewFileRow row(std::int64_t index) const = 0;
};

// A source over a list of rows.
std::shared_ptr<const PreviewRowSource> preview_row_list(QList<PreviewFileRow> rows);

// What one table shows next.
struct PreviewTableRows {
    std::shared_ptr<const PreviewRowSource> rows;  // none: no rows
    // For rows that carry on the table's present ones: how many of those left at the start. The others
    // are the first rows of `rows`, which may add rows after them. None: other rows; the table starts over.
    std::optional<std::int64_t> dropped_front{};
};

class PreviewTableWidget : public QTableWidget {
    Q_OBJECT

public:
    PreviewTableWidget(const QString& header, QWidget* parent = nullptr);

    // Brings back the selection remembered at the last right press (once).
    void restore_preserved_selection();
    // Selected look for selected rows, their own look for the others; loaded rows only.
    void refresh_selection_styles();
    // The rows of the selected items, in table order.
    QList<PreviewFileRow> selected_preview_rows() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::optional<QSet<QString>> preserved_keys_;
};

class PreviewDashboard : public QWidget {
    Q_OBJECT

public:
    enum Table { ToSync = 0, TargetOnly = 1, Unchanged = 2 };

    explicit PreviewDashboard(QWidget* parent = nullptr);
    ~PreviewDashboard() override;

    void show_preview(const QList<PreviewFileRow>& will_sync_rows, const QList<PreviewFileRow>& target_only_rows,
                      const QList<PreviewFileRow>& unchanged_rows, std::int64_t unchanged_count,
                      const QString& status_text = QString());
    // The cards count the rows of each source (the Unchanged card: unchanged_count).
    void show_rows(const PreviewTableRows& will_sync, const PreviewTableRows& target_only,
                   const PreviewTableRows& unchanged, std::int64_t unchanged_count);
    void reset();
    void set_compact(bool compact);

    QTabWidget* tabs() const { return tabs_; }
    PreviewTableWidget* table(Table which) const { return tables_[which].table; }
    MetricCard* card(Table which) const { return tables_[which].card; }
    const PreviewRowSource& row_source(Table which) const { return *tables_[which].rows; }
    // Every row of a table, made at once: for small previews and tests.
    QList<PreviewFileRow> rows(Table which) const;
    const detail::PagedLoaderBase& loader(Table which) const { return *tables_[which].loader; }

Q_SIGNALS:
    void openRowsRequested(const QList<PreviewFileRow>& rows);
    void revealRowsRequested(const QList<PreviewFileRow>& rows);

protected:
    // Shows the menu and returns the chosen entry (none when closed); tests replace it.
    virtual QAction* exec_context_menu(QMenu& menu, const QPoint& global_position);

private:
    struct TableState {
        PreviewTableWidget* table = nullptr;
        MetricCard* card = nullptr;
        QString tab_title;
        std::shared_ptr<const PreviewRowSource> rows;
        std::unique_ptr<ScrollPagedLoader<PreviewFileRow>> loader;
    };

    void build_card_row();
    void show_table(Table which, const PreviewTableRows& next);
    void show_context_menu(PreviewTableWidget* table, const QPoint& position);
    void set_tab_count(Table which, std::int64_t count);

    QGridLayout* cards_;
    QTabWidget* tabs_;
    std::array<TableState, 3> tables_;
    bool compact_ = false;
};

} // namespace quillmere::shell
