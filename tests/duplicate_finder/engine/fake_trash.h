/*
 * Hands out trash callbacks that really move or delete files on disk and log each success, so a
 * test can steer refusals and check what happened.
 */
#pragma once

#include "duplicate_finder/engine/duplicate_group_deletion.h"

#include <filesystem>
#include <set>
#include <vector>

namespace quillmere::testing {

// A trash that moves files into a folder of the test, or refuses them.
struct FakeTrash {
    std::filesystem::path bin;
    bool refuse = false;
    std::set<std::filesystem::path> refuse_only;
    // Single-file moves don't count here, and a batch counts even if every path in it is refused.
    int batch_runs = 0;
    std::vector<std::filesystem::path> removed_for_good;
    std::vector<std::filesystem::path> taken;  // in the order the trash took them

    // The callbacks capture this object's address, so it must stay in place and outlive the
    // returned service.
    duplicate_finder::TrashService service() {
        duplicate_finder::TrashService s;
        s.move_many_to_trash = [this](const std::vector<std::filesystem::path>& paths) {
            ++batch_runs;
            quillmere::trash::TrashResult result;
            for (const auto& p : paths) (take(p) ? result.moved : result.not_moved).push_back(p);
            return result;
        };
        s.move_to_trash = [this](const std::filesystem::path& p) { return take(p); };
        // Ignores the refusal settings; the path is logged only once the deletion has returned.
        s.permanently_delete = [this](const std::filesystem::path& p) {
            quillmere::trash::permanently_delete(p);
            removed_for_good.push_back(p);
        };
        return s;
    }
    // The count prefix keeps equal names apart: a/x then b/x become 0-x and 1-x.
    bool take(const std::filesystem::path& p) {
        if (refuse || refuse_only.count(p)) return false;
        std::filesystem::create_directories(bin);
        std::filesystem::rename(p, bin / (std::to_string(taken.size()) + "-" + p.filename().string()));
        taken.push_back(p);
        return true;
    }
};

} // namespace quillmere::testing
