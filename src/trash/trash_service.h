#pragma once

#include "trash/system_trash.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace quillmere::trash {

// The trash as the tools see it: the one seam their deletions go through, so that tests can put a
// fake in its place. Every act is on a held entry and re-checks that it is still the file checked.
class TrashService {
public:
    virtual ~TrashService() = default;

    // Moves the items in one go, one outcome per item in order (see move_items_to_trash).
    virtual std::vector<TrashOutcome> move_many(const std::vector<TrashItem>& items) = 0;
    TrashOutcome move_one(const TrashItem& item) { return move_many({item}).front(); }
    // Removes the entry for good while it is still the file checked; false when it changed or went.
    // Throws std::system_error (or std::filesystem::filesystem_error) when it cannot be removed.
    virtual bool remove_for_good(const TrashItem& item) = 0;
};

// The system trash of system_trash.h.
class SystemTrashService final : public TrashService {
public:
    explicit SystemTrashService(TrashOptions options = {}) : options_(std::move(options)) {}

    std::vector<TrashOutcome> move_many(const std::vector<TrashItem>& items) override;
    bool remove_for_good(const TrashItem& item) override;

private:
    TrashOptions options_;
};

// The given service, or the system trash with its default options when there is none. The system
// service holds no state, so any thread may use it.
TrashService& service_or_system(TrashService* given);

// What became of a file that is to go: trashed, or removed for good because the trash refused it.
enum class RemovalStep { trashed, removed_for_good, changed, timed_out };

// The trash, and when it refuses, removal for good; either act only on the entry the check saw.
RemovalStep trash_or_remove(TrashService& service, const TrashItem& item);

} // namespace quillmere::trash
