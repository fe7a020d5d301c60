#include "trash/trash_service.h"

namespace quillmere::trash {

TrashResult SystemTrashService::move_many(const std::vector<std::filesystem::path>& paths) {
    return move_many_to_trash(paths, options_);
}

TrashOutcome SystemTrashService::move_one(const std::filesystem::path& path) {
    return outcome_of(move_many_to_trash({path}, options_), path);
}

void SystemTrashService::remove_for_good(const std::filesystem::path& path) { permanently_delete(path); }

TrashService& service_or_system(TrashService* given) {
    static SystemTrashService system;
    return given ? *given : system;
}

} // namespace quillmere::trash
