#include "file_reviewer/engine/service_actions.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "file_reviewer/engine/service_actions_local.h"
#include "file_reviewer/engine/service_actions_remote.h"
#include "file_reviewer/engine/service_common.h"

#include <QRandomGenerator>

#include <cerrno>
#include <set>
#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

const char* TransferContext::succeeded_outcome() const {
    return remove_source ? OUTCOME_MOVE_SUCCEEDED : OUTCOME_COPY_SUCCEEDED;
}

const char* TransferContext::failed_outcome() const {
    return remove_source ? OUTCOME_MOVE_FAILED : OUTCOME_COPY_FAILED;
}

QString TransferContext::done_note() const {
    return remove_source ? QStringLiteral("Moved") : QStringLiteral("Copied");
}

FileActionRecord transfer_record(const FileReviewFileRecord& record, const fs::path& destination, const char* outcome,
                                 const QString& note, bool changed_since_scan) {
    FileActionRecord out;
    out.source_path = record.path;
    out.destination_path = destination;
    out.outcome = QString::fromLatin1(outcome);
    out.note = note;
    out.changed_since_scan = changed_since_scan;
    if (record.is_remote()) out.source_item_id = record.item_id.as_optional();
    return out;
}

QString action_error_text(const std::exception& error) {
    if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
        return QString::fromStdString(system_error->code().message());
    }
    return QString::fromUtf8(error.what());
}

std::pair<fs::path, base::UniqueFd> create_part_file(const fs::path& folder) {
    for (int attempt = 0;; ++attempt) {
        const QString random = QString::number(QRandomGenerator::system()->generate64(), 16);
        const fs::path path = folder / (".quillmere-" + random.toStdString() + ".part");
        try {
            return {path, base::create_exclusive(path, 0600)};
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST || attempt >= 16) throw;
        }
    }
}

namespace {

// Runs one batch; a cancel or failure leaves carrying the outcomes already done, so the caller can record them.
template <class Body>
FileActionBatchResult run_action_batch(FileActionBatchResult result, Body&& body) {
    try {
        body(result.records);
    } catch (const FileReviewerActionCancelled& error) {
        throw FileReviewerActionCancelled(error.message(), result);
    } catch (const FileReviewerActionError& error) {
        throw FileReviewerActionError(error.message(), result);
    } catch (const std::exception& error) {
        throw FileReviewerActionError(action_error_text(error), result);
    }
    write_action_report(result);
    return result;
}

FileActionBatchResult run_transfer_batch(const std::vector<FileReviewFileRecord>& records,
                                         const FileTransferOptions& options, bool remove_source) {
    if (!options.destination_root || options.destination_root->empty()) {
        throw FileReviewerActionError(QStringLiteral("Choose a destination folder before copying or moving files."));
    }
    const QString label = QString::fromLatin1(remove_source ? ACTION_LABEL_MOVE : ACTION_LABEL_COPY);
    FileActionBatchResult result{.action_label = label, .records = {}, .report_path = options.report_path};
    return run_action_batch(std::move(result), [&](std::vector<FileActionRecord>& out) {
        const fs::path resolved_root =
            options.root.empty() ? fs::path() : fs::weakly_canonical(fs::absolute(options.root));
        const TransferContext context{options, remove_source, label, resolved_root};
        std::set<fs::path> planned;
        for (const FileReviewFileRecord& record : records) {
            raise_if_action_cancelled(options.should_cancel);
            const fs::path relative = options.preserve_structure ? destination_relative_path(record, resolved_root)
                                                                 : fs::path(record.path).filename();
            const fs::path destination = *options.destination_root / relative;
            if (!stays_inside_folder(relative)) {
                out.push_back(transfer_record(
                    record, destination, context.failed_outcome(),
                    QStringLiteral("Action failed: Destination would lie outside the destination folder.")));
                continue;
            }
            if (!planned.insert(destination).second) {
                FileActionRecord conflict = transfer_record(
                    record, destination, OUTCOME_SKIPPED_CONFLICT,
                    QStringLiteral("Another selected file would write to the same destination."));
                conflict.source_item_id = record.item_id.as_optional();
                out.push_back(std::move(conflict));
                continue;
            }
            if (record.is_remote()) {
                transfer_remote_file(record, destination, context, out);
            } else {
                transfer_local_file(record, destination, context, out);
            }
        }
    });
}

} // namespace

FileActionBatchResult copy_files(const std::vector<FileReviewFileRecord>& records, const FileTransferOptions& options) {
    return run_transfer_batch(records, options, false);
}

FileActionBatchResult move_files(const std::vector<FileReviewFileRecord>& records, const FileTransferOptions& options) {
    return run_transfer_batch(records, options, true);
}

FileActionBatchResult delete_files(const std::vector<FileReviewFileRecord>& records, const FileDeleteOptions& options) {
    FileActionBatchResult result{.action_label = QString::fromLatin1(ACTION_LABEL_DELETE),
                                 .records = {},
                                 .report_path = options.report_path};
    return run_action_batch(std::move(result), [&](std::vector<FileActionRecord>& out) {
        for (const FileReviewFileRecord& record : records) {
            raise_if_action_cancelled(options.should_cancel);
            out.push_back(record.is_remote() ? delete_remote_file(record, options)
                                             : delete_local_file(record, options.services));
        }
    });
}

void write_action_report(const FileActionBatchResult& result) {
    if (!result.report_path) return;
    QStringList lines{result.action_label, QString(result.action_label.size(), QLatin1Char('=')), QString()};
    for (const FileActionRecord& record : result.records) {
        lines << base::to_qstring(record.source_path) << QStringLiteral("Outcome: ") + record.outcome
              << QStringLiteral("Destination: ") +
                     (record.destination_path ? base::to_qstring(*record.destination_path) : QStringLiteral("n/a"))
              << QStringLiteral("Changed since scan: ") +
                     (record.changed_since_scan ? QStringLiteral("yes") : QStringLiteral("no"))
              << QStringLiteral("Note: ") + record.note << QString();
    }
    const fs::path& path = *result.report_path;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    base::write_file_atomically(path, QString(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
}

} // namespace quillmere::file_reviewer
