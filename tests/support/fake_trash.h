#pragma once

#include "trash/trash_service.h"

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <set>
#include <system_error>
#include <vector>

namespace quillmere::testing {

// A trash that moves held entries into a folder of the test (renameat from the held folder, as the system
// trash does), or refuses them, and records what it was asked. Paths below are the items' paths as reached.
// Removal for good is the real one (a changed file is kept); `removal_errors` make it fail first.
class FakeTrash final : public trash::TrashService {
public:
    explicit FakeTrash(std::filesystem::path bin) : bin(std::move(bin)) {}

    std::filesystem::path bin;
    bool refuse = false;                                        // every move refused
    std::set<std::filesystem::path> refuse_only;                // these moves refused
    std::set<std::filesystem::path> time_out_only;              // these moves time out, the file left in place
    std::map<std::filesystem::path, std::errc> removal_errors;  // remove_for_good throws these

    int batch_runs = 0;                                  // calls of move_many
    std::vector<std::filesystem::path> taken;            // in the order the trash took them
    std::vector<std::filesystem::path> removed_for_good;
    // Runs before each move is decided, on the caller's thread: a test may change the world here.
    std::function<void(const std::filesystem::path&)> on_move;

    std::vector<trash::TrashOutcome> move_many(const std::vector<trash::TrashItem>& items) override;
    bool remove_for_good(const trash::TrashItem& item) override;

private:
    trash::TrashOutcome move(const trash::TrashItem& item);
};

} // namespace quillmere::testing
