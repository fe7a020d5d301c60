#pragma once

// What a stored duplicate scan and its cleanup are in, as the engine, the application and the window pass them.
// The texts are the stored ones: only the run store and the repository read or write them.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmere::duplicate_finder {

enum class DuplicateRunStatus { running, completed, canceled, failed };

enum class GroupCleanupState {
    not_started,  // pending: the only state a file of the group may be deleted in
    completed,
    completed_with_failures,
    other,  // a text this version never writes: nothing is offered for it
};

// What a cleanup did to one file of a group.
enum class FileCleanupAction {
    retained_at_delete_time,
    delete_succeeded,
    delete_failed,
    cleanup_skipped,
    missing_at_delete_time,
};

enum class DeleteMethod { trash, permanent };

QString stored_text(DuplicateRunStatus status);
QString stored_text(GroupCleanupState state);
QString stored_text(FileCleanupAction action);
QString stored_text(DeleteMethod method);

GroupCleanupState cleanup_state_of(QStringView text);
// None for a text this version never writes.
std::optional<FileCleanupAction> file_action_of(QStringView text);

} // namespace quillmere::duplicate_finder
