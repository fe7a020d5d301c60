/*
 * Shows a sync preview as three cards above three tabbed tables, with a context menu to open or
 * reveal the selected rows. Each table has a row source, which holds the whole list, and a paged
 * loader that copies rows from it into table items as the user scrolls. New results replace the
 * source first and then reset or resume the loader, which reads through the source. Items carry
 * their row and colours as data, so styling, selection and the menu work from the items alone.
 * Card, tab and table are tied together by one shared index.
 */
#include "shell/ui/preview_dashboard.h"

#include "base/paths.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/metric_card.h"
#include "shell/ui/palette.h"

#include <QAction>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace quillmere::shell {
namespace {

const QColor SELECTED_BACKGROUND(shell::palette::SELECTION);
const QColor SELECTED_TEXT(shell::palette::ON_FILL);
constexpr int ICON_SIZE = 16;

// Restyling redraws every loaded row's icon; the handful of distinct pictures is kept.
QIcon cached_icon(const QString& name, const QString& color) {
    // Lives as long as the program and is never trimmed, which suits a small set of names and
    // colours. The size is not part of the key because every icon here is drawn at ICON_SIZE.
    static QHash<QString, QIcon> cache;
    const QString key = name + QLatin1Char('|') + color;
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    QIcon icon(lucide_pixmap(name, color, ICON_SIZE));
    cache.insert(key, icon);
    return icon;
}

// Identifies a row by content instead of table position, for example "new", a line break, then
// "docs/a.txt". The kind is included, so the same path under two kinds gives two keys.
QString selection_key(const PreviewFileRow& row) {
    return row.kind + QLatin1Char('\n') + row.posix_path();
}

// Gives nothing for a missing item or one that holds no preview row, so callers can pass the
// result of item() or itemAt() unchecked.
std::optional<PreviewFileRow> row_of(const QTableWidgetItem* item) {
    if (item == nullptr) return std::nullopt;
    const QVariant value = item->data(PREVIEW_ROW_ROLE);
    if (!value.canConvert<PreviewFileRow>()) return std::nullopt;
    return value.value<PreviewFileRow>();
}

// Relies on the roles that make_item stores, so an item must have been filled before it is styled.
// A selected row's icon is redrawn in the selected text colour to match its text.
void style_item(QTableWidgetItem* item, bool selected) {
    const QString icon_name = item->data(PREVIEW_ICON_NAME_ROLE).toString();
    const QString icon_color = item->data(PREVIEW_ICON_COLOR_ROLE).toString();
    if (selected) {
        item->setBackground(SELECTED_BACKGROUND);
        item->setForeground(SELECTED_TEXT);
    } else {
        // Transparent instead of a fixed colour, so the table's alternating row colours show
        // through.
        item->setBackground(Qt::transparent);
        item->setForeground(item->data(PREVIEW_DEFAULT_FOREGROUND_ROLE).value<QColor>());
    }
    if (!icon_name.isEmpty()) item->setIcon(cached_icon(icon_name, selected ? SELECTED_TEXT.name() : icon_color));
}

// The item holds a full copy of its row, so the menu and selection code need not go back to the
// row source. The caller owns the item until it is given to a table.
QTableWidgetItem* make_item(const PreviewFileRow& row) {
    auto* item = new QTableWidgetItem(row.display_text());
    const PreviewFileIcon icon = file_icon(row.path);
    item->setData(PREVIEW_ROW_ROLE, QVariant::fromValue(row));
    item->setData(PREVIEW_DEFAULT_FOREGROUND_ROLE, default_foreground(row.kind));
    item->setData(PREVIEW_ICON_NAME_ROLE, icon.name);
    item->setData(PREVIEW_ICON_COLOR_ROLE, icon.color);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// A row source over a list in memory. The index is not checked, so callers must stay within 0 to
// size() - 1.
class RowList final : public PreviewRowSource {
public:
    explicit RowList(QList<PreviewFileRow> rows) : rows_(std::move(rows)) {}
    std::int64_t size() const override { return rows_.size(); }
    PreviewFileRow row(std::int64_t index) const override { return rows_[static_cast<qsizetype>(index)]; }

private:
    QList<PreviewFileRow> rows_;
};

// One shared empty source stands in wherever there are no rows. That keeps TableState::rows
// non-null, which the page loading and rows() depend on when they dereference it.
const std::shared_ptr<const PreviewRowSource>& no_rows() {
    static const std::shared_ptr<const PreviewRowSource> empty = std::make_shared<RowList>(QList<PreviewFileRow>());
    return empty;
}

} // namespace

std::shared_ptr<const PreviewRowSource> preview_row_list(QList<PreviewFileRow> rows) {
    return std::make_shared<RowList>(std::move(rows));
}

// "new" and "unchanged" share one colour; a kind not listed gets the ordinary row text colour.
QColor default_foreground(const QString& kind) {
    if (kind == QLatin1String("new")) return QColor(shell::palette::SUCCESS);
    if (kind == QLatin1String("changed")) return QColor(shell::palette::CHANGED);
    if (kind == QLatin1String("extra")) return QColor(shell::palette::EXTRA);
    if (kind == QLatin1String("unchanged")) return QColor(shell::palette::SUCCESS);
    return QColor(shell::palette::ROW_TEXT);
}

// Goes by the last extension only, ignoring case: "Photo.JPG" is an image, while "notes.txt.gz" is
// seen as ".gz" and gets the plain file icon, as does a name without an extension.
PreviewFileIcon file_icon(const std::filesystem::path& path) {
    const QString suffix = base::to_qstring(path.extension()).toLower();
    auto among = [&](std::initializer_list<const char*> suffixes) {
        return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* s) { return suffix == QLatin1String(s); });
    };
    if (among({".gif", ".jpg", ".jpeg", ".png", ".svg", ".heic", ".webp"})) return {"image", shell::palette::BLUE};
    if (among({".avi", ".m4v", ".mkv", ".mov", ".mp4"})) return {"video", shell::palette::CYAN};
    if (among({".csv", ".ods", ".xls", ".xlsx"})) return {"file-spreadsheet", shell::palette::GREEN};
    if (among({".md", ".doc", ".docx", ".pdf", ".txt"})) return {"file-text", shell::palette::DOCUMENT_RED};
    return {"file", shell::palette::TEXT_MUTED};
}

// Tells the provider from the shape of the item id: "id:" or a leading slash means Dropbox, and
// anything else, even an empty id, means Google Drive. The answer therefore has meaning only for
// remote rows, and remote_provider_name skips the others before asking.
QString preview_row_provider_name(const PreviewFileRow& row) {
    if (row.item_id.startsWith(QLatin1String("id:")) || row.item_id.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("Dropbox");
    }
    return QStringLiteral("Google Drive");
}

// Names a provider only when all remote rows agree on it. Rows from both providers, or no remote
// row at all, give "Cloud Storage"; local rows have no say.
QString remote_provider_name(const QList<PreviewFileRow>& rows) {
    QString provider;
    for (const PreviewFileRow& row : rows) {
        if (!row.is_remote()) continue;
        const QString name = preview_row_provider_name(row);
        if (provider.isEmpty()) provider = name;
        else if (provider != name) return QStringLiteral("Cloud Storage");
    }
    return provider.isEmpty() ? QStringLiteral("Cloud Storage") : provider;
}

// Two Dropbox rows give "Open Selected in Dropbox", one local row gives "Open". Each variant must
// start with "Open", because show_context_menu recognises the chosen action by that prefix.
QString open_label(const QList<PreviewFileRow>& rows, bool has_remote) {
    const bool several = rows.size() > 1;
    if (has_remote) {
        const QString provider = remote_provider_name(rows);
        return (several ? QStringLiteral("Open Selected in ") : QStringLiteral("Open in ")) + provider;
    }
    return several ? QStringLiteral("Open Selected") : QStringLiteral("Open");
}

// Must keep "Reveal" as its first word, which show_context_menu looks for.
QString reveal_label(const QList<PreviewFileRow>& rows) {
    return rows.size() > 1 ? QStringLiteral("Reveal Selected in Folder") : QStringLiteral("Reveal in Folder");
}

PreviewTableWidget::PreviewTableWidget(const QString& header, QWidget* parent) : QTableWidget(0, 1, parent) {
    setObjectName(QStringLiteral("previewTable"));
    setHorizontalHeaderLabels({header});
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    verticalHeader()->hide();
    // A fixed height for all rows spares the table from measuring contents as pages are appended.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(34);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMinimumHeight(300);
    setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Selection colours are written into the items themselves, so each selection change has to
    // restyle them.
    connect(this, &QTableWidget::itemSelectionChanged, this, &PreviewTableWidget::refresh_selection_styles);
}

void PreviewTableWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The table's own press handling may cut the selection down to the pressed row; the
        // context menu that follows should still act on all of them.
        QTableWidgetItem* pressed = itemAt(event->position().toPoint());
        if (pressed != nullptr && pressed->isSelected()) {
            // Collected before the base class handles the press, while the full selection still
            // exists. The keys wait here until restore_preserved_selection takes them.
            QSet<QString> keys;
            for (const PreviewFileRow& row : selected_preview_rows()) keys.insert(selection_key(row));
            preserved_keys_ = std::move(keys);
        } else {
            // A right press outside the selection is meant for that spot alone, so keys left from
            // an earlier press must not bring the old selection back.
            preserved_keys_.reset();
        }
    }
    QTableWidget::mousePressEvent(event);
}

// Reselects the rows remembered at the right press, matching them by key. The keys are used once;
// without any, the selection stays as it is. A remembered row that is no longer in the table is
// passed over.
void PreviewTableWidget::restore_preserved_selection() {
    if (!preserved_keys_) return;
    const QSet<QString> keys = std::move(*preserved_keys_);
    preserved_keys_.reset();
    // With signals blocked, selecting many rows does not restyle the whole table once per row. The
    // slot is not called either, hence the single explicit refresh at the end.
    const QSignalBlocker blocker(this);
    clearSelection();
    for (int r = 0; r < rowCount(); ++r) {
        QTableWidgetItem* cell = item(r, 0);
        const std::optional<PreviewFileRow> row = row_of(cell);
        if (row && keys.contains(selection_key(*row))) cell->setSelected(true);
    }
    refresh_selection_styles();
}

void PreviewTableWidget::refresh_selection_styles() {
    for (int r = 0; r < rowCount(); ++r) {
        if (QTableWidgetItem* cell = item(r, 0)) style_item(cell, cell->isSelected());
    }
}

// Returns the rows in table order, not in the order they were clicked, and sees only rows already
// loaded into the table.
QList<PreviewFileRow> PreviewTableWidget::selected_preview_rows() const {
    QList<PreviewFileRow> rows;
    for (int r = 0; r < rowCount(); ++r) {
        const QTableWidgetItem* cell = item(r, 0);
        if (cell == nullptr || !cell->isSelected()) continue;
        if (std::optional<PreviewFileRow> row = row_of(cell)) rows.append(*row);
    }
    return rows;
}

PreviewDashboard::PreviewDashboard(QWidget* parent) : QWidget(parent) {
    // Registers the row types at run time so that signals carrying them can also be delivered
    // through queued connections.
    qRegisterMetaType<PreviewFileRow>();
    qRegisterMetaType<QList<PreviewFileRow>>();

    struct TableLook {
        const char* card_title;
        const char* accent;
        const char* glyph;
        const char* glyph_color;
        const char* tab_title;
        const char* header;
    };
    // The order must match the Table values, since the same index selects the look, the entry in
    // tables_, the tab and the card's column.
    const TableLook looks[3] = {
        {"To sync", "blue", "copy", shell::palette::BLUE, "To Sync", "Files to sync"},
        {"Target only", "purple", "target", shell::palette::PURPLE, "Target Only", "Target-only files"},
        {"Unchanged", "green", "unchanged", shell::palette::GREEN, "Unchanged", "Files in both source and target"},
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    cards_ = new QGridLayout();
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setHorizontalSpacing(10);
    cards_->setVerticalSpacing(10);
    column->addLayout(cards_);
    tabs_ = new QTabWidget(this);
    column->addWidget(tabs_, 1);

    for (int i = 0; i < 3; ++i) {
        TableState& state = tables_[i];
        state.tab_title = QString::fromLatin1(looks[i].tab_title);
        state.card = new MetricCard(QString::fromLatin1(looks[i].card_title), QString::fromLatin1(looks[i].accent), this);
        state.card->set_metric_icon(QString::fromLatin1(looks[i].glyph), QString::fromLatin1(looks[i].glyph_color));
        connect(state.card, &MetricCard::clicked, this, [this, i] { tabs_->setCurrentIndex(i); });

        auto* page = new QWidget(tabs_);
        auto* page_layout = new QVBoxLayout(page);
        page_layout->setContentsMargins(0, 0, 0, 0);
        state.table = new PreviewTableWidget(QString::fromLatin1(looks[i].header), page);
        page_layout->addWidget(state.table);
        // Added without a title; the reset() at the end of the constructor writes it together with
        // the count.
        tabs_->addTab(page, QString());
        PreviewTableWidget* table = state.table;
        connect(table, &QTableWidget::customContextMenuRequested, this,
                [this, table](const QPoint& position) { show_context_menu(table, position); });

        // The loader knows nothing of the table and works through these callbacks. The current
        // index is the row at the top edge of the view; rowAt gives -1 for an empty table, which
        // is raised to 0.
        ScrollPagedLoaderConfig<PreviewFileRow> config{
            .scrollbar = table->verticalScrollBar(),
            .page_size = PREVIEW_TABLE_PAGE_SIZE,
            .lookahead_pages = PREVIEW_TABLE_LOOKAHEAD_PAGES,
            .load_page = [this, i](std::int64_t offset, std::int64_t limit) {
                // Looked up at each call instead of captured, so after show_table swaps the source
                // the next page comes from the new one.
                const PreviewRowSource& all = *tables_[i].rows;
                std::vector<PreviewFileRow> page_rows;
                // The last page may be short: offset 100 with limit 50 over 120 rows ends at 120
                // and returns 20. An offset at or past the end returns none.
                const std::int64_t end = std::min<std::int64_t>(offset + limit, all.size());
                for (std::int64_t k = offset; k < end; ++k) page_rows.push_back(all.row(k));
                return page_rows;
            },
            .append_page = [table](const std::vector<PreviewFileRow>& page_rows) {
                const int first = table->rowCount();
                // The rows must exist before setItem can place items in them, so the table grows
                // by the whole page first.
                table->setRowCount(first + static_cast<int>(page_rows.size()));
                // New items are unselected; the rows already shown keep their look.
                for (std::size_t k = 0; k < page_rows.size(); ++k) {
                    QTableWidgetItem* item = make_item(page_rows[k]);
                    style_item(item, false);
                    table->setItem(first + static_cast<int>(k), 0, item);
                }
            },
            .clear_view = [table] {
                table->clearSelection();
                table->setCurrentItem(nullptr);
                table->clearContents();
                table->setRowCount(0);
            },
            .current_index_provider = [table]() -> std::int64_t { return std::max(table->rowAt(0), 0); },
            .set_updates_enabled = [table](bool enabled) { table->setUpdatesEnabled(enabled); },
        };
        // Set before the loader exists, so load_page has a source to read from the start.
        state.rows = no_rows();
        state.loader = std::make_unique<ScrollPagedLoader<PreviewFileRow>>(std::move(config));
    }
    build_card_row();
    // Has to come after the loop, because it touches the loaders, cards and tabs of all three
    // tables.
    reset();
}

PreviewDashboard::~PreviewDashboard() = default;

void PreviewDashboard::build_card_row() {
    // Takes the cards out of the grid first, so that adding them again does not leave a second
    // entry for the same card. On the first call none is in the grid yet and this does nothing.
    for (const TableState& state : tables_) cards_->removeWidget(state.card);
    // Compact or not, the three cards share one row of equal columns.
    for (int i = 0; i < 3; ++i) {
        cards_->addWidget(tables_[i].card, 0, i);
        cards_->setColumnStretch(i, 1);
    }
}

void PreviewDashboard::set_compact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    build_card_row();
}

// Keeps the card and the tab showing the same number, as in "To Sync (12)". The text is rebuilt
// from the stored title each time, so counts don't pile up.
void PreviewDashboard::set_tab_count(Table which, std::int64_t count) {
    tables_[which].card->set_value(count);
    tabs_->setTabText(which, tables_[which].tab_title + QStringLiteral(" (") + QString::number(count) +
                                 QStringLiteral(")"));
}

void PreviewDashboard::show_preview(const QList<PreviewFileRow>& will_sync_rows,
                                    const QList<PreviewFileRow>& target_only_rows,
                                    const QList<PreviewFileRow>& unchanged_rows, std::int64_t unchanged_count,
                                    const QString&) {
    // No dropped_front is given, so each table is loaded afresh from its start. The last argument
    // is not used.
    show_rows({preview_row_list(will_sync_rows)}, {preview_row_list(target_only_rows)},
              {preview_row_list(unchanged_rows)}, unchanged_count);
}

void PreviewDashboard::show_rows(const PreviewTableRows& will_sync, const PreviewTableRows& target_only,
                                 const PreviewTableRows& unchanged, std::int64_t unchanged_count) {
    show_table(ToSync, will_sync);
    show_table(TargetOnly, target_only);
    show_table(Unchanged, unchanged);
    // Read after the tables are shown, because show_table has by then replaced a null source with
    // the empty one. The unchanged count comes from the caller instead and may differ from the
    // number of rows supplied.
    set_tab_count(ToSync, tables_[ToSync].rows->size());
    set_tab_count(TargetOnly, tables_[TargetOnly].rows->size());
    set_tab_count(Unchanged, unchanged_count);
}

// Without dropped_front the table starts over. With it, even when it is 0, the caller promises
// that the new list begins with the old one minus that many leading rows. This is not checked:
// rows kept on screen are not compared with the new source.
void PreviewDashboard::show_table(Table which, const PreviewTableRows& next) {
    TableState& state = tables_[which];
    // Swapped before the loader is touched, since reset and resume work against the new source.
    state.rows = next.rows ? next.rows : no_rows();
    const std::int64_t total = state.rows->size();
    if (!next.dropped_front) {
        state.loader->reset(total);
        return;
    }
    // The rows that stay move up in place; only those that left and those that now fill the loaded pages
    // are touched, however long the table is.
    PreviewTableWidget* table = state.table;
    const std::int64_t pages = state.loader->loaded_pages();
    const auto shown = static_cast<std::int64_t>(table->rowCount());
    // With 200 rows shown, 30 dropped and a new total of 1000, 170 rows are kept. A drop of 500 is
    // cut to the 200 shown and keeps none.
    const std::int64_t dropped = std::clamp<std::int64_t>(*next.dropped_front, 0, shown);
    const std::int64_t kept = std::min(shown - dropped, total);
    state.loader->resume(total, kept, pages, [&] {
        if (dropped > 0) table->model()->removeRows(0, static_cast<int>(dropped));
        // Needed when the new list is shorter than what would stay: with 170 rows left but a total
        // of 100, the last 70 go.
        if (table->rowCount() > kept) table->setRowCount(static_cast<int>(kept));
    });
}

// Copies the whole source, including rows not yet scrolled into the table, so the cost grows with
// the full list.
QList<PreviewFileRow> PreviewDashboard::rows(Table which) const {
    const PreviewRowSource& source = *tables_[which].rows;
    QList<PreviewFileRow> all;
    all.reserve(static_cast<qsizetype>(source.size()));
    for (std::int64_t i = 0; i < source.size(); ++i) all.append(source.row(i));
    return all;
}

void PreviewDashboard::reset() {
    show_preview({}, {}, {}, 0);
}

// Blocks until the menu closes and returns null when it is dismissed without a choice.
QAction* PreviewDashboard::exec_context_menu(QMenu& menu, const QPoint& global_position) {
    return menu.exec(global_position);
}

void PreviewDashboard::show_context_menu(PreviewTableWidget* table, const QPoint& position) {
    // Comes first, so that the tests below see the selection as it was before the right press.
    table->restore_preserved_selection();
    QTableWidgetItem* item = table->itemAt(position);
    if (item == nullptr) return;
    // A menu opened on an unselected row acts on that row alone, so the rest of the selection is
    // dropped.
    if (!item->isSelected()) {
        table->clearSelection();
        item->setSelected(true);
        table->setCurrentItem(item);
    }
    if (!row_of(item)) return;

    const QList<PreviewFileRow> rows = table->selected_preview_rows();
    const bool any_remote = std::any_of(rows.begin(), rows.end(), [](const PreviewFileRow& r) { return r.is_remote(); });
    QMenu menu(table);
    style_as_context_menu(&menu);
    menu.addAction(open_label(rows, any_remote));
    QAction* reveal = menu.addAction(reveal_label(rows));
    // One remote row is enough to disable this: a local row picked with a Dropbox row gives "Open
    // Selected in Dropbox" and a greyed-out reveal action.
    reveal->setEnabled(!any_remote);

    QAction* chosen = exec_context_menu(menu, table->viewport()->mapToGlobal(position));
    if (chosen == nullptr) return;
    // Read again because events keep running while the menu is open and the table may have been
    // refilled. The signal then carries the rows selected now, and nothing is sent if none are
    // left.
    const QList<PreviewFileRow> selected = table->selected_preview_rows();
    if (selected.isEmpty()) return;
    if (chosen->text().startsWith(QLatin1String("Open"))) {
        Q_EMIT openRowsRequested(selected);
    } else if (chosen->text().startsWith(QLatin1String("Reveal"))) {
        Q_EMIT revealRowsRequested(selected);
    }
}

} // namespace quillmere::shell
