#include "base/number_format.h"
#include "base/paths.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/view_texts.h"
#include "file_reviewer/ui/window.h"
#include "shell/ui/app_icons.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <set>

namespace quillmere::file_reviewer::ui {
namespace {

constexpr int FILES_SIZE_COLUMN_WIDTH = 83;
constexpr int FILES_LAST_USED_COLUMN_WIDTH = 158;
constexpr int FILES_PATH_COLUMN_MIN_WIDTH = 300;
constexpr int SUMMARY_TOTAL_COLUMN_WIDTH = 118;
constexpr int SUMMARY_COUNT_COLUMN_WIDTH = 88;

template <class Row>
std::vector<Row> slice(const std::vector<Row>& rows, std::int64_t offset, std::int64_t limit) {
    if (offset < 0 || offset >= static_cast<std::int64_t>(rows.size()) || limit <= 0) return {};
    const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()), offset + limit);
    return {rows.begin() + offset, rows.begin() + end};
}

QTreeWidgetItem* first_visible_item(QTreeWidget* tree) {
    return tree->itemAt(1, 1);
}

void fit_columns(QTreeWidget* tree, int minimum, int fixed_one, int fixed_two) {
    const int viewport = tree->viewport()->width();
    if (viewport <= 0) return;
    QHeaderView* header = tree->header();
    const QSignalBlocker blocker(header);
    header->resizeSection(0, std::max(minimum, viewport - fixed_one - fixed_two));
    header->resizeSection(1, fixed_one);
    header->resizeSection(2, fixed_two);
}

void align_counts(QTreeWidgetItem* item) {
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace

void FileReviewerWindow::configure_results_tree(QTreeWidget* tree) {
    tree->setObjectName(QStringLiteral("previewTable"));
    tree->setColumnCount(3);
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(88);
    const bool files = tree == files_tree_;
    header->setSectionResizeMode(0, files ? QHeaderView::Interactive : QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(1, files ? FILES_SIZE_COLUMN_WIDTH : SUMMARY_TOTAL_COLUMN_WIDTH);
    header->resizeSection(2, files ? FILES_LAST_USED_COLUMN_WIDTH : SUMMARY_COUNT_COLUMN_WIDTH);
    if (files) header->resizeSection(0, FILES_PATH_COLUMN_MIN_WIDTH);
}

void FileReviewerWindow::build_pagers() {
    files_pager_ = std::make_unique<shell::ScrollPagedLoader<FileReviewerFileRow>>(
        shell::ScrollPagedLoaderConfig<FileReviewerFileRow>{
            .scrollbar = files_tree_->verticalScrollBar(),
            .page_size = FILE_REVIEWER_PAGE_SIZE,
            .lookahead_pages = FILE_REVIEWER_LOOKAHEAD_PAGES,
            .load_page = [this](std::int64_t offset,
                                std::int64_t limit) { return slice(file_rows_cache_, offset, limit); },
            .append_page = [this](const std::vector<FileReviewerFileRow>& rows) { append_file_page(rows); },
            .clear_view = [this] { files_tree_->clear(); },
            .current_index_provider = [this] { return current_visible_tree_index(files_tree_); },
            .set_updates_enabled = [this](bool enabled) { files_tree_->setUpdatesEnabled(enabled); }});
    folders_pager_ = std::make_unique<shell::ScrollPagedLoader<FileReviewerFolderRow>>(
        shell::ScrollPagedLoaderConfig<FileReviewerFolderRow>{
            .scrollbar = folders_tree_->verticalScrollBar(),
            .page_size = FILE_REVIEWER_PAGE_SIZE,
            .lookahead_pages = FILE_REVIEWER_LOOKAHEAD_PAGES,
            .load_page = [this](std::int64_t offset,
                                std::int64_t limit) { return slice(folder_rows_cache_, offset, limit); },
            .append_page = [this](const std::vector<FileReviewerFolderRow>& rows) { append_folder_page(rows); },
            .clear_view = [this] { folders_tree_->clear(); },
            .current_index_provider = [this] { return current_visible_tree_index(folders_tree_); },
            .set_updates_enabled = [this](bool enabled) { folders_tree_->setUpdatesEnabled(enabled); }});
    categories_pager_ = std::make_unique<shell::ScrollPagedLoader<FileReviewerCategoryRow>>(
        shell::ScrollPagedLoaderConfig<FileReviewerCategoryRow>{
            .scrollbar = categories_tree_->verticalScrollBar(),
            .page_size = FILE_REVIEWER_PAGE_SIZE,
            .lookahead_pages = FILE_REVIEWER_LOOKAHEAD_PAGES,
            .load_page = [this](std::int64_t offset,
                                std::int64_t limit) { return slice(category_rows_cache_, offset, limit); },
            .append_page = [this](const std::vector<FileReviewerCategoryRow>& rows) { append_category_page(rows); },
            .clear_view = [this] { categories_tree_->clear(); },
            .current_index_provider = [this] { return current_visible_tree_index(categories_tree_); },
            .set_updates_enabled = [this](bool enabled) { categories_tree_->setUpdatesEnabled(enabled); }});
}

std::int64_t FileReviewerWindow::current_visible_tree_index(QTreeWidget* tree) {
    QTreeWidgetItem* item = first_visible_item(tree);
    return item == nullptr ? 0 : tree->indexOfTopLevelItem(item);
}

void FileReviewerWindow::initialize_results_columns() {
    fit_columns(files_tree_, FILES_PATH_COLUMN_MIN_WIDTH, FILES_SIZE_COLUMN_WIDTH, FILES_LAST_USED_COLUMN_WIDTH);
    refresh_file_row_widgets();
    fit_columns(folders_tree_, 300, SUMMARY_TOTAL_COLUMN_WIDTH, SUMMARY_COUNT_COLUMN_WIDTH);
    fit_columns(categories_tree_, 260, SUMMARY_TOTAL_COLUMN_WIDTH, SUMMARY_COUNT_COLUMN_WIDTH);
}

QIcon FileReviewerWindow::category_icon(const QString& category, bool selected) const {
    const IconSpec spec = category_icon_spec(category, selected);
    return shell::lucide_icon(spec.name, spec.color, 16);
}

QTreeWidgetItem* FileReviewerWindow::build_file_item(const FileReviewerFileRow& row) {
    const QString name = row.display_name();
    auto* item = new QTreeWidgetItem(QStringList{name, row.size_text(), row.age_label()});
    item->setIcon(0, category_icon(row.category));
    item->setData(0, FILE_ID_ROLE, QVariant::fromValue<qlonglong>(row.file_id));
    item->setData(0, FILE_PATH_ROLE, base::to_qstring(row.path));
    item->setData(0, FILE_CATEGORY_ROLE, row.category);
    item->setData(0, FILE_PROVIDER_ROLE, row.provider);
    item->setData(0, FILE_ITEM_ID_ROLE, row.item_id.value_or(QString()));
    item->setData(0, FILE_WEB_LINK_ROLE, row.web_view_link.value_or(QString()));
    QStringList tip{name, QString(), QStringLiteral("Type: ") + row.category};
    if (!row.action_note.trimmed().isEmpty()) tip << QString() << row.action_note;
    item->setToolTip(0, plain_tooltip(tip.join(QLatin1Char('\n'))));
    return item;
}

void FileReviewerWindow::append_file_page(const std::vector<FileReviewerFileRow>& rows) {
    const int content_width = std::max(300, files_tree_->columnWidth(0) - 20);
    for (const FileReviewerFileRow& row : rows) {
        QTreeWidgetItem* item = build_file_item(row);
        files_tree_->addTopLevelItem(item);
        const QString outcome = action_status_text(row.action_status, row.action_note);
        if (outcome.isEmpty()) continue;
        item->setText(0, QString());
        auto* widget = new FileRowWidget(row.display_name(), outcome, row_tone(row.action_status));
        files_tree_->setItemWidget(item, 0, widget);
        const int height = widget->fit_to_width(content_width);
        for (int column = 0; column < files_tree_->columnCount(); ++column) {
            item->setSizeHint(column, QSize(files_tree_->columnWidth(column), height));
        }
    }
}

void FileReviewerWindow::append_folder_page(const std::vector<FileReviewerFolderRow>& rows) {
    const QIcon icon = shell::lucide_icon(QStringLiteral("folder"), QStringLiteral("#175cd3"), 16);
    for (const FileReviewerFolderRow& row : rows) {
        const QString path = base::display_path(row.path);
        auto* item = new QTreeWidgetItem(
            QStringList{path, format_file_size(row.total_bytes), base::group_digits(row.file_count)});
        item->setIcon(0, icon);
        item->setToolTip(0, plain_tooltip(path));
        align_counts(item);
        folders_tree_->addTopLevelItem(item);
    }
}

void FileReviewerWindow::append_category_page(const std::vector<FileReviewerCategoryRow>& rows) {
    for (const FileReviewerCategoryRow& row : rows) {
        auto* item = new QTreeWidgetItem(
            QStringList{row.category, format_file_size(row.total_bytes), base::group_digits(row.file_count)});
        item->setIcon(0, category_icon(row.category));
        align_counts(item);
        categories_tree_->addTopLevelItem(item);
    }
}

void FileReviewerWindow::refresh_file_row_widgets() {
    const int content_width = std::max(300, files_tree_->columnWidth(0) - 20);
    for (int i = 0; i < files_tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = files_tree_->topLevelItem(i);
        auto* widget = qobject_cast<FileRowWidget*>(files_tree_->itemWidget(item, 0));
        if (widget == nullptr) continue;
        const int height = widget->fit_to_width(content_width);
        for (int column = 0; column < files_tree_->columnCount(); ++column) {
            item->setSizeHint(column, QSize(files_tree_->columnWidth(column), height));
        }
    }
}

void FileReviewerWindow::refresh_file_row_icons() {
    for (int i = 0; i < files_tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = files_tree_->topLevelItem(i);
        const bool selected = item->isSelected();
        const QString category = item->data(0, FILE_CATEGORY_ROLE).toString();
        if (!category.isEmpty()) item->setIcon(0, category_icon(category, selected));
        if (auto* widget = qobject_cast<FileRowWidget*>(files_tree_->itemWidget(item, 0)))
            widget->apply_colors(selected);
    }
}

std::vector<FileReviewerFileRow> FileReviewerWindow::selected_file_rows() const {
    if (file_rows_cache_.empty()) return {};
    std::set<std::int64_t> ids;
    for (QTreeWidgetItem* item : files_tree_->selectedItems()) {
        const QVariant id = item->data(0, FILE_ID_ROLE);
        if (id.isValid()) ids.insert(id.toLongLong());
    }
    std::vector<FileReviewerFileRow> rows;
    for (const FileReviewerFileRow& row : file_rows_cache_) {
        if (ids.count(row.file_id) != 0) rows.push_back(row);
    }
    return rows;
}

std::vector<FileReviewFileRecord> FileReviewerWindow::selected_backend_records() const {
    return action_records_from_rows(selected_file_rows(), root_location_);
}

void FileReviewerWindow::clear_results() {
    files_pager_->reset(0);
    folders_pager_->reset(0);
    categories_pager_->reset(0);
    file_rows_cache_.clear();
    folder_rows_cache_.clear();
    category_rows_cache_.clear();
    files_tree_->headerItem()->setText(2, QStringLiteral("Last modified"));
    set_context_status(QStringLiteral("Scan a folder to review the largest files, large folders, and categories."));
    refresh_running_state();
}

void FileReviewerWindow::populate_results() {
    // What the person was looking at, to show it again after the reload.
    const int files_scroll = files_tree_->verticalScrollBar()->value();
    const int folders_scroll = folders_tree_->verticalScrollBar()->value();
    const int categories_scroll = categories_tree_->verticalScrollBar()->value();
    std::optional<std::int64_t> first_file_id;
    if (QTreeWidgetItem* item = first_visible_item(files_tree_))
        first_file_id = item->data(0, FILE_ID_ROLE).toLongLong();
    std::optional<QString> first_folder;
    if (QTreeWidgetItem* item = first_visible_item(folders_tree_)) first_folder = item->text(0);
    std::optional<QString> first_category;
    if (QTreeWidgetItem* item = first_visible_item(categories_tree_)) first_category = item->text(0);
    std::set<std::int64_t> selected_ids;
    for (QTreeWidgetItem* item : files_tree_->selectedItems())
        selected_ids.insert(item->data(0, FILE_ID_ROLE).toLongLong());
    std::optional<std::int64_t> current_id;
    if (QTreeWidgetItem* item = files_tree_->currentItem()) current_id = item->data(0, FILE_ID_ROLE).toLongLong();

    if (!repository_) {
        clear_results();
        return;
    }
    const FileReviewerRunSummary summary = repository_->load_run_summary();
    file_rows_cache_ = repository_->load_files();
    folder_rows_cache_ = repository_->load_folders();
    category_rows_cache_ = repository_->load_categories();
    const bool accessed =
        std::any_of(file_rows_cache_.begin(), file_rows_cache_.end(),
                    [](const FileReviewerFileRow& row) { return row.age_basis == QLatin1String("accessed"); });
    files_tree_->headerItem()->setText(2, accessed ? QStringLiteral("Last accessed") : QStringLiteral("Last modified"));

    {
        const QSignalBlocker blocker(files_tree_);
        files_pager_->reset(static_cast<std::int64_t>(file_rows_cache_.size()));
        folders_pager_->reset(static_cast<std::int64_t>(folder_rows_cache_.size()));
        categories_pager_->reset(static_cast<std::int64_t>(category_rows_cache_.size()));

        std::int64_t files_target = 0;
        for (std::size_t i = 0; i < file_rows_cache_.size(); ++i) {
            const std::int64_t id = file_rows_cache_[i].file_id;
            if (id == current_id || id == first_file_id) files_target = static_cast<std::int64_t>(i);
        }
        files_pager_->ensure_index_loaded(files_target);
        const auto restore_summary_page = [](auto& pager, const auto& rows, const std::optional<QString>& first,
                                             auto text_of) {
            if (!first) return;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (text_of(rows[i]) == *first) {
                    pager.ensure_index_loaded(static_cast<std::int64_t>(i));
                    return;
                }
            }
        };
        restore_summary_page(*folders_pager_, folder_rows_cache_, first_folder,
                             [](const FileReviewerFolderRow& row) { return base::to_qstring(row.path); });
        restore_summary_page(*categories_pager_, category_rows_cache_, first_category,
                             [](const FileReviewerCategoryRow& row) { return row.category; });

        for (int i = 0; i < files_tree_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = files_tree_->topLevelItem(i);
            const std::int64_t id = item->data(0, FILE_ID_ROLE).toLongLong();
            if (id == current_id) files_tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            if (selected_ids.count(id) != 0) item->setSelected(true);
        }
    }
    // The views lay out lazily; without this the scroll ranges are still those of the empty views.
    for (QTreeWidget* tree : {static_cast<QTreeWidget*>(files_tree_), folders_tree_, categories_tree_})
        tree->doItemsLayout();
    files_tree_->verticalScrollBar()->setValue(files_scroll);
    folders_tree_->verticalScrollBar()->setValue(folders_scroll);
    categories_tree_->verticalScrollBar()->setValue(categories_scroll);

    refresh_file_row_widgets();
    update_selection_actions();
    if (summary.reviewable_file_count == 0) {
        set_context_status(
            QStringLiteral("No files met the current threshold. Lower the minimum size or scan a different folder."));
    }
}

} // namespace quillmere::file_reviewer::ui
