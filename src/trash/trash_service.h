#pragma once

#include "trash/system_trash.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace quillmere::trash {

// The trash as the tools see it: the one seam their deletions go through, so that tests can put a
// fake in its place.
class TrashService {
public:
    virtual ~TrashService() = default;

    // Moves the paths in one run; a path counts as moved only when it is gone afterwards.
    virtual TrashResult move_many(const std::vector<std::filesystem::path>& paths) = 0;
    virtual TrashOutcome move_one(const std::filesystem::path& path) = 0;
    // Removes one file (never a folder) for good; throws std::filesystem::filesystem_error.
    virtual void remove_for_good(const std::filesystem::path& path) = 0;
};

// The system trash of system_trash.h.
class SystemTrashService final : public TrashService {
public:
    explicit SystemTrashService(TrashOptions options = {}) : options_(std::move(options)) {}

    TrashResult move_many(const std::vector<std::filesystem::path>& paths) override;
    TrashOutcome move_one(const std::filesystem::path& path) override;
    void remove_for_good(const std::filesystem::path& path) override;

private:
    TrashOptions options_;
};

// The given service, or the system trash with its default options when there is none. The system
// service holds no state, so any thread may use it.
TrashService& service_or_system(TrashService* given);

} // namespace quillmere::trash
