/*
 * Gives callers one way to get rid of a file: trash it, and remove it for good only when the trash
 * refuses.
 */
#include "trash/trash_service.h"

namespace quillmere::trash {

std::vector<TrashOutcome> SystemTrashService::move_many(const std::vector<TrashItem>& items) {
    return move_items_to_trash(items, options_);
}

bool SystemTrashService::remove_for_good(const TrashItem& item) { return remove_item_for_good(item); }

TrashService& service_or_system(TrashService* given) {
    // Built on the first call that gets here and kept until the program ends, so the returned
    // reference stays valid.
    static SystemTrashService system;
    return given ? *given : system;
}

RemovalStep trash_or_remove(TrashService& service, const TrashItem& item) {
    switch (service.move_one(item)) {
    case TrashOutcome::moved:
        return RemovalStep::trashed;
    case TrashOutcome::changed:
        return RemovalStep::changed;
    case TrashOutcome::timed_out:
        // The tool may have moved part of the file already: never removed for good after that.
        return RemovalStep::timed_out;
    case TrashOutcome::refused:
        break;
    }
    // Only a refusal gets here; false means the entry changed or went meanwhile, so nothing was
    // removed.
    return service.remove_for_good(item) ? RemovalStep::removed_for_good : RemovalStep::changed;
}

} // namespace quillmere::trash
