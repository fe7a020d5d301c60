/*
 * Turns run statuses, cleanup states, file actions and delete methods into their stored texts, and
 * reads cleanup states and file actions back. The two kinds that are read back have one table
 * each, used in both directions, so that writing and reading cannot drift apart; the other two are
 * only written here.
 */
#include "duplicate_finder/engine/duplicate_states.h"

#include <array>
#include <utility>

namespace quillmere::duplicate_finder {

namespace {

// GroupCleanupState::other has no row: it is the answer for an unknown text, not a text of its
// own.
constexpr std::array<std::pair<GroupCleanupState, const char*>, 3> CLEANUP_STATES = {{
    {GroupCleanupState::not_started, "not_started"},
    {GroupCleanupState::completed, "completed"},
    {GroupCleanupState::completed_with_failures, "completed_with_failures"},
}};

constexpr std::array<std::pair<FileCleanupAction, const char*>, 5> FILE_ACTIONS = {{
    {FileCleanupAction::retained_at_delete_time, "retained_at_delete_time"},
    {FileCleanupAction::delete_succeeded, "delete_succeeded"},
    {FileCleanupAction::delete_failed, "delete_failed"},
    {FileCleanupAction::cleanup_skipped, "cleanup_skipped"},
    {FileCleanupAction::missing_at_delete_time, "missing_at_delete_time"},
}};

template <typename Value, std::size_t N>
QString text_in(const std::array<std::pair<Value, const char*>, N>& table, Value value) {
    for (const auto& [v, text] : table) {
        if (v == value) return QString::fromLatin1(text);
    }
    // A value without a row, such as GroupCleanupState::other, ends here with a null QString.
    return {};
}

} // namespace

QString stored_text(DuplicateRunStatus status) {
    switch (status) {
    case DuplicateRunStatus::running: return QStringLiteral("running");
    case DuplicateRunStatus::completed: return QStringLiteral("completed");
    case DuplicateRunStatus::canceled: return QStringLiteral("canceled");
    case DuplicateRunStatus::failed: return QStringLiteral("failed");
    }
    return {};
}

QString stored_text(GroupCleanupState state) { return text_in(CLEANUP_STATES, state); }

QString stored_text(FileCleanupAction action) { return text_in(FILE_ACTIONS, action); }

QString stored_text(DeleteMethod method) {
    // Anything but permanent is stored as "trash".
    return method == DeleteMethod::permanent ? QStringLiteral("permanent") : QStringLiteral("trash");
}

GroupCleanupState cleanup_state_of(QStringView text) {
    for (const auto& [state, stored] : CLEANUP_STATES) {
        if (text == QLatin1String(stored)) return state;
    }
    // An unknown or empty text becomes a state here, while file_action_of answers it with no
    // value.
    return GroupCleanupState::other;
}

std::optional<FileCleanupAction> file_action_of(QStringView text) {
    for (const auto& [action, stored] : FILE_ACTIONS) {
        if (text == QLatin1String(stored)) return action;
    }
    return std::nullopt;
}

} // namespace quillmere::duplicate_finder
