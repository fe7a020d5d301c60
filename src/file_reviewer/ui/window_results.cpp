#include "base/number_format.h"
#include "base/paths.h"
#include "file_reviewer/ui/files_tree.h"
#include "file_reviewer/ui/window_texts.h"
#include "file_reviewer/ui/file_reviewer_window.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/two_line_row_delegate.h"
#include "shell/ui/palette.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <utility>

namespace quillmere::file_reviewer::ui {
namespace {

constexpr int FILES_SIZE_COLUMN_WIDTH = 83;
constexpr int FILES_LAST_USED_COLUMN_WIDTH = 158;
constexpr int FILES_PATH_COLUMN_MIN_WIDTH = 300;
constexpr int SUMMARY_TOTAL_COLUMN_WIDTH = 118;
constexpr int SUMMARY_COUNT_COLUMN_WIDTH = 88;

const std::vector<FileReviewerFileRow> NO_FILES;
const std::vector<FileReviewerFolderRow> NO_FOLDERS;
const std::vector<FileReviewerCategoryRow> NO_CATEGORIES;

// The pagers hand out row numbers: the rows themselves stay in the one copy the worker read.
std::vector<std::int64_t> row_numbers(std::int64_t total, std::int64_t offset, std::int64_t limit) {
    std::vector<std::int64_t> rows;
    for (std::int64_t i = std::max<std::int64_t>(offset, 0); i < total && i < offset + limit; ++i) rows.push_back(i);
    return rows;
}

QModelIndex first_visible_index(QTreeView* tree) { return tree->indexAt(QPoint(1, 1)); }

void fit_columns(QTreeView* tree, int minimum, int fixed_one, int fixed_two) {
    const int viewport = tree->viewport()->width();
    if (viewport <= 0) return;
    QHeaderView* header = tree->header();
    const QSignalBlocker blocker(header);
    header->resizeSection(0, std::max(minimum, viewport - fixed_one - fixed_two));
    header->resizeSection(1, fixed_one);
    header->resizeSection(2, fixed_two);
}

} // namespace

void FileReviewerWindow::configure_results_tree(QTreeView* tree) {
    tree->setObjectName(QStringLiteral("previewTable"));
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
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

void FileReviewerWindow::build_views() {
    files_tree_ = new FileReviewerFilesTree;
    folders_tree_ = new QTreeView;
    categories_tree_ = new QTreeView;
    files_model_ = new FileRowsModel(this);
    folders_model_ = new SummaryRowsModel(SummaryRowsModel::Kind::folders, this);
    categories_model_ = new SummaryRowsModel(SummaryRowsModel::Kind::categories, this);
    files_tree_->setModel(files_model_);
    folders_tree_->setModel(folders_model_);
    categories_tree_->setModel(categories_model_);
    for (QTreeView* tree : {static_cast<QTreeView*>(files_tree_), folders_tree_, categories_tree_}) {
        tree->setIconSize(QSize(16, 16));
        configure_results_tree(tree);
    }
    // Rows with an outcome take two lines, so the file rows are measured; only the rows on screen ever are.
    files_tree_->setUniformRowHeights(false);
    files_delegate_ = new shell::TwoLineRowDelegate(
        [](const QModelIndex& index, bool selected) -> std::optional<shell::TwoLineRow> {
            if (index.column() != 0) return std::nullopt;
            const ToneColors colors = tone_colors(index.data(FILE_TONE_ROLE).value<RowTone>(), selected);
            const IconSpec icon = category_icon_spec(index.data(FILE_CATEGORY_ROLE).toString(), selected);
            const QString outcome = index.data(FILE_OUTCOME_ROLE).toString();
            shell::TwoLineRow row{.icon = shell::lucide_icon(icon.name, icon.color, 16),
                                  .first = index.data(Qt::DisplayRole).toString(),
                                  .second = outcome,
                                  .first_color = QColor(outcome.isEmpty() && !selected ? QString::fromLatin1(shell::palette::TEXT)
                                                                                       : colors.primary),
                                  .second_color = QColor(colors.secondary),
                                  .min_height = FILE_ROW_MIN_HEIGHT,
                                  .height_buffer = outcome.isEmpty() ? 0 : FILE_ROW_HEIGHT_BUFFER};
            return row;
        },
        [this](const QModelIndex&) { return file_text_width(); }, this);
    files_tree_->setItemDelegateForColumn(0, files_delegate_);
}

int FileReviewerWindow::file_text_width() const {
    return std::max(FILE_ROW_MIN_LABEL_WIDTH, files_tree_->columnWidth(0) - 20 - 16 - 22);
}

void FileReviewerWindow::build_pagers() {
    const auto pager = [](QTreeView* tree, auto* model) {
        return std::make_unique<shell::ScrollPagedLoader<std::int64_t>>(shell::ScrollPagedLoaderConfig<std::int64_t>{
            .scrollbar = tree->verticalScrollBar(),
            .page_size = FILE_REVIEWER_PAGE_SIZE,
            .lookahead_pages = FILE_REVIEWER_LOOKAHEAD_PAGES,
            .load_page = [model](std::int64_t offset,
                                 std::int64_t limit) { return row_numbers(model->total(), offset, limit); },
            .append_page = [model](const std::vector<std::int64_t>& rows) { model->show_up_to(rows.back() + 1); },
            .clear_view = [] {},
            .current_index_provider = [tree] { return current_visible_tree_index(tree); }});
    };
    files_pager_ = pager(files_tree_, files_model_);
    folders_pager_ = pager(folders_tree_, folders_model_);
    categories_pager_ = pager(categories_tree_, categories_model_);
}

std::int64_t FileReviewerWindow::current_visible_tree_index(QTreeView* tree) {
    const QModelIndex index = first_visible_index(tree);
    return index.isValid() ? index.row() : 0;
}

void FileReviewerWindow::initialize_results_columns() {
    fit_columns(files_tree_, FILES_PATH_COLUMN_MIN_WIDTH, FILES_SIZE_COLUMN_WIDTH, FILES_LAST_USED_COLUMN_WIDTH);
    // The wrapped outcome lines follow the new width; the view measures again only what it shows.
    files_tree_->doItemsLayout();
    fit_columns(folders_tree_, 300, SUMMARY_TOTAL_COLUMN_WIDTH, SUMMARY_COUNT_COLUMN_WIDTH);
    fit_columns(categories_tree_, 260, SUMMARY_TOTAL_COLUMN_WIDTH, SUMMARY_COUNT_COLUMN_WIDTH);
}

const std::vector<FileReviewerFileRow>& FileReviewerWindow::file_rows() const {
    return results_ ? results_->files : NO_FILES;
}
const std::vector<FileReviewerFolderRow>& FileReviewerWindow::folder_rows() const {
    return results_ ? results_->folders : NO_FOLDERS;
}
const std::vector<FileReviewerCategoryRow>& FileReviewerWindow::category_rows() const {
    return results_ ? results_->categories : NO_CATEGORIES;
}

std::vector<FileReviewerFileRow> FileReviewerWindow::selected_file_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : files_tree_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<FileReviewerFileRow> selected;
    for (int row : rows) {
        if (const FileReviewerFileRow* file = files_model_->row_at(row)) selected.push_back(*file);
    }
    return selected;
}

std::vector<FileReviewFileRecord> FileReviewerWindow::selected_backend_records() const {
    // The scan's own cloud folder, never the form's: the field may show another folder by now.
    return action_records_from_rows(selected_file_rows(),
                                    run_session_ ? run_session_->cloud_root : std::optional<storage::StorageLocation>());
}

void FileReviewerWindow::clear_results() {
    FileReviewerResultsPtr previous = std::move(results_);
    files_model_->set_results(nullptr);
    folders_model_->set_results(nullptr);
    categories_model_->set_results(nullptr);
    retired_results_.retire(std::move(previous));
    files_pager_->reset(0);
    folders_pager_->reset(0);
    categories_pager_->reset(0);
    set_context_status(QStringLiteral("Scan a folder to review the largest files, large folders, and categories."));
    refresh_running_state();
}

void FileReviewerWindow::show_results(FileReviewerResultsPtr results) {
    // What the person was looking at, to show it again after the reload.
    const int files_scroll = files_tree_->verticalScrollBar()->value();
    const int folders_scroll = folders_tree_->verticalScrollBar()->value();
    const int categories_scroll = categories_tree_->verticalScrollBar()->value();
    std::optional<std::int64_t> first_file_id;
    if (const QModelIndex index = first_visible_index(files_tree_); index.isValid())
        first_file_id = index.data(FILE_ID_ROLE).toLongLong();
    std::optional<QString> first_folder;
    if (const QModelIndex index = first_visible_index(folders_tree_); index.isValid())
        first_folder = folders_model_->name_at(index.row());
    std::optional<QString> first_category;
    if (const QModelIndex index = first_visible_index(categories_tree_); index.isValid())
        first_category = categories_model_->name_at(index.row());
    std::set<std::int64_t> selected_ids;
    for (const QModelIndex& index : files_tree_->selectionModel()->selectedRows())
        selected_ids.insert(index.data(FILE_ID_ROLE).toLongLong());
    std::optional<std::int64_t> current_id;
    if (const QModelIndex index = files_tree_->currentIndex(); index.isValid())
        current_id = index.data(FILE_ID_ROLE).toLongLong();

    if (!results) {
        clear_results();
        return;
    }
    FileReviewerResultsPtr previous = std::exchange(results_, std::move(results));
    // The pages to load again: up to the row shown first or current before. Bounded by what was loaded.
    std::int64_t files_target = 0;
    std::optional<std::int64_t> folders_target;
    std::optional<std::int64_t> categories_target;
    const std::int64_t files_loaded = files_pager_->loaded_item_count();
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(results_->files.size()) && i < files_loaded + FILE_REVIEWER_PAGE_SIZE; ++i) {
        const std::int64_t id = results_->files[static_cast<std::size_t>(i)].file_id;
        if (id == current_id || id == first_file_id) files_target = i;
    }
    // Like the files: only as far as was loaded, so a reload costs what is on screen, not the whole run.
    const std::int64_t folders_loaded = folders_pager_->loaded_item_count() + FILE_REVIEWER_PAGE_SIZE;
    const std::int64_t categories_loaded = categories_pager_->loaded_item_count() + FILE_REVIEWER_PAGE_SIZE;
    for (std::int64_t i = 0; first_folder && i < static_cast<std::int64_t>(results_->folders.size()) && i < folders_loaded;
         ++i) {
        if (base::to_qstring(results_->folders[static_cast<std::size_t>(i)].path) == *first_folder) {
            folders_target = i;
            break;
        }
    }
    for (std::int64_t i = 0;
         first_category && i < static_cast<std::int64_t>(results_->categories.size()) && i < categories_loaded; ++i) {
        if (results_->categories[static_cast<std::size_t>(i)].category == *first_category) {
            categories_target = i;
            break;
        }
    }
    {
        const QSignalBlocker blocker(files_tree_->selectionModel());
        files_model_->set_results(results_);
        folders_model_->set_results(results_);
        categories_model_->set_results(results_);
        retired_results_.retire(std::move(previous));
        files_pager_->reset(files_model_->total());
        folders_pager_->reset(folders_model_->total());
        categories_pager_->reset(categories_model_->total());
        files_pager_->ensure_index_loaded(files_target);
        if (folders_target) folders_pager_->ensure_index_loaded(*folders_target);
        if (categories_target) categories_pager_->ensure_index_loaded(*categories_target);

        QItemSelection selection;
        for (int row = 0; row < files_model_->rowCount(); ++row) {
            const std::int64_t id = files_model_->row_at(row)->file_id;
            const QModelIndex index = files_model_->index(row, 0);
            if (id == current_id) files_tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            if (selected_ids.count(id) != 0) selection.select(index, files_model_->index(row, 2));
        }
        files_tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // The views lay out lazily; without this the scroll ranges are still those of the empty views.
    for (QTreeView* tree : {static_cast<QTreeView*>(files_tree_), folders_tree_, categories_tree_})
        tree->doItemsLayout();
    files_tree_->verticalScrollBar()->setValue(files_scroll);
    folders_tree_->verticalScrollBar()->setValue(folders_scroll);
    categories_tree_->verticalScrollBar()->setValue(categories_scroll);

    update_selection_actions();
    if (results_->summary.reviewable_file_count == 0) {
        set_context_status(
            QStringLiteral("No files met the current threshold. Lower the minimum size or scan a different folder."));
    }
}

} // namespace quillmere::file_reviewer::ui
