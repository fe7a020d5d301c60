/*
 * Feeds one run's result rows to the three lists and records which files were selected when a
 * right click landed on them. Each model takes its rows through set_results, which hides them all,
 * and then reveals them from the top as show_up_to raises the shown count. While the results
 * pointer is null the shown count is 0, and the row lookups lean on that. The view reads file ids
 * through the model's FILE_ID_ROLE, so it depends on the model answering that role for column 0.
 */
#include "file_reviewer/ui/files_tree.h"

#include "file_reviewer/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/palette.h"

#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace quillmere::file_reviewer::ui {
namespace {

QIcon icon_of(const IconSpec& spec) { return shell::lucide_icon(spec.name, spec.color, 16); }

} // namespace

// ---- FileRowsModel

void FileRowsModel::set_results(FileReviewerResultsPtr results) {
    // The shown count drops to 0 inside the reset, so a view never pairs the old count with the
    // new rows. Nothing appears until show_up_to is called.
    beginResetModel();
    results_ = std::move(results);
    shown_ = 0;
    accessed_ages_ = results_ && results_->accessed_ages;
    endResetModel();
    // The third heading depends on accessed_ages_, so a change of results can change its text as
    // well as the rows.
    Q_EMIT headerDataChanged(Qt::Horizontal, 2, 2);
}

void FileRowsModel::show_up_to(std::int64_t count) {
    // The count is a total to reach, not a number to add, and the list only grows. With 1200 rows
    // and 500 shown, a count of 1500 becomes 1200, while a count of 300 changes nothing.
    const int target = static_cast<int>(std::clamp<std::int64_t>(count, 0, total()));
    if (target <= shown_) return;
    // Qt takes an inclusive last row: growing from 500 to 1200 announces rows 500 to 1199. The
    // count must change between the begin and end calls.
    beginInsertRows({}, shown_, target - 1);
    shown_ = target;
    endInsertRows();
}

std::int64_t FileRowsModel::total() const {
    return results_ ? static_cast<std::int64_t>(results_->files.size()) : 0;
}

const FileReviewerFileRow* FileRowsModel::row_at(int row) const {
    // Rows that are loaded but not yet shown are refused too, so callers get null for them just as
    // for a row out of range.
    if (!results_ || row < 0 || row >= shown_) return nullptr;
    return &results_->files[static_cast<std::size_t>(row)];
}

int FileRowsModel::row_of(std::int64_t file_id) const {
    // Walks the shown rows in order, so the cost grows with the shown count. A null results_ is
    // not touched, because shown_ is then 0.
    for (int i = 0; i < shown_; ++i) {
        if (results_->files[static_cast<std::size_t>(i)].file_id == file_id) return i;
    }
    return -1;
}

// A valid parent means a view is asking for the children of a cell; a flat table must answer 0
// there.
int FileRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int FileRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FileRowsModel::data(const QModelIndex& index, int role) const {
    const FileReviewerFileRow* row = index.isValid() ? row_at(index.row()) : nullptr;
    if (row == nullptr) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) return row->display_name();
        return column == 1 ? row->size_text() : row->age_label();
    case Qt::DecorationRole:
        return column == 0 ? QVariant(icon_of(category_icon_spec(row->category))) : QVariant();
    case Qt::ToolTipRole: {
        // The column's heading fits most rows of a run; each row says which of its times it shows.
        if (column == 2) {
            return QString((row->age_basis == QLatin1String("accessed") ? QStringLiteral("Last accessed ")
                                                                         : QStringLiteral("Last modified ")) +
                           row->age_label());
        }
        if (column != 0) return {};
        QStringList tip{row->display_name(), QString(), QStringLiteral("Type: ") + row->category};
        if (!row->action_note.trimmed().isEmpty()) tip << QString() << row->action_note;
        return plain_tooltip(tip.join(QLatin1Char('\n')));
    }
    // Stored as a qlonglong so that the view's toLongLong() gets the id back whole.
    case FILE_ID_ROLE: return QVariant::fromValue<qlonglong>(row->file_id);
    case FILE_PATH_ROLE: return base::to_qstring(row->path);
    case FILE_CATEGORY_ROLE: return row->category;
    case FILE_OUTCOME_ROLE: return action_status_text(row->action_status, row->action_note);
    case FILE_TONE_ROLE: return QVariant::fromValue(row_tone(row->action_status));
    case FILE_PROVIDER_ROLE: return row->provider;
    // A missing item id or web link reads as an empty string, so readers of these roles can't tell
    // missing from empty.
    case FILE_ITEM_ID_ROLE: return row->item_id.value_or(QString());
    case FILE_WEB_LINK_ROLE: return row->web_view_link.value_or(QString());
    default: return {};
    }
}

QVariant FileRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return QStringLiteral("File Path");
    case 1: return QStringLiteral("Size");
    case 2: return accessed_ages_ ? QStringLiteral("Last accessed") : QStringLiteral("Last modified");
    default: return {};
    }
}

// ---- SummaryRowsModel

SummaryRowsModel::SummaryRowsModel(Kind kind, QObject* parent) : QAbstractTableModel(parent), kind_(kind) {}

void SummaryRowsModel::set_results(FileReviewerResultsPtr results) {
    beginResetModel();
    results_ = std::move(results);
    shown_ = 0;
    endResetModel();
}

void SummaryRowsModel::show_up_to(std::int64_t count) {
    const int target = static_cast<int>(std::clamp<std::int64_t>(count, 0, total()));
    if (target <= shown_) return;
    beginInsertRows({}, shown_, target - 1);
    shown_ = target;
    endInsertRows();
}

std::int64_t SummaryRowsModel::total() const {
    if (!results_) return 0;
    return static_cast<std::int64_t>(kind_ == Kind::folders ? results_->folders.size() : results_->categories.size());
}

// Checked against total(), not the shown count, so it can also name rows that are not shown yet. A
// row out of range gives an empty string.
QString SummaryRowsModel::name_at(std::int64_t row) const {
    if (row < 0 || row >= total()) return {};
    const auto at = static_cast<std::size_t>(row);
    return kind_ == Kind::folders ? base::to_qstring(results_->folders[at].path) : results_->categories[at].category;
}

int SummaryRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int SummaryRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant SummaryRowsModel::data(const QModelIndex& index, int role) const {
    // This also covers null results: shown_ is then 0, so every row is refused before results_ is
    // read.
    if (!index.isValid() || index.row() >= shown_) return {};
    const auto at = static_cast<std::size_t>(index.row());
    const bool folders = kind_ == Kind::folders;
    const std::int64_t bytes = folders ? results_->folders[at].total_bytes : results_->categories[at].total_bytes;
    const std::int64_t count = folders ? results_->folders[at].file_count : results_->categories[at].file_count;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) return base::display_path(name_at(index.row()));
        return column == 1 ? format_file_size(bytes) : base::group_digits(count);
    case Qt::DecorationRole:
        if (column != 0) return {};
        return folders ? icon_of({QStringLiteral("folder"), QString::fromLatin1(shell::palette::SELECTION)})
                       : icon_of(category_icon_spec(results_->categories[at].category));
    case Qt::ToolTipRole:
        return folders && column == 0 ? QVariant(plain_tooltip(base::display_path(name_at(index.row())))) : QVariant();
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant() : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    default: return {};
    }
}

QVariant SummaryRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return kind_ == Kind::folders ? QStringLiteral("Folder") : QStringLiteral("Category");
    case 1: return QStringLiteral("Total Size");
    case 2: return QStringLiteral("Files");
    default: return {};
    }
}

// ---- FileReviewerFilesTree

std::vector<std::int64_t> FileReviewerFilesTree::take_context_menu_selection() {
    // The exchange empties the stored list, so a second call without a new right click returns
    // nothing.
    return std::exchange(context_menu_selection_file_ids_, {});
}

// The ids are taken before the base class handles the press, since that handling may change the
// selection. The early returns leave only the lambda, so the base class still gets every press.
void FileReviewerFilesTree::mousePressEvent(QMouseEvent* event) {
    shell::run_guarded([&] {
        if (event->button() != Qt::RightButton) return;
        // Cleared before the checks, so a right click on empty space or on an unselected row can't
        // leave the ids of an earlier click behind.
        context_menu_selection_file_ids_.clear();
        const QModelIndex under = indexAt(event->position().toPoint());
        if (!under.isValid() || !selectionModel()->isSelected(under)) return;
        // selectedRows() gives one index for each row whose cells are all selected, so a file is
        // recorded once and not once per column.
        for (const QModelIndex& selected : selectionModel()->selectedRows()) {
            const QVariant id = selected.data(FILE_ID_ROLE);
            if (id.isValid()) context_menu_selection_file_ids_.push_back(id.toLongLong());
        }
    });
    QTreeView::mousePressEvent(event);
}

} // namespace quillmere::file_reviewer::ui
