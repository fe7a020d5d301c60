#include "support/fake_trash.h"

#include <string>

namespace quillmere::testing {

namespace fs = std::filesystem;

trash::TrashResult FakeTrash::move_many(const std::vector<fs::path>& paths) {
    ++batch_runs;
    trash::TrashResult result;
    for (const auto& p : paths) {
        const auto outcome = move_one(p);
        (outcome == trash::TrashOutcome::moved ? result.moved : result.not_moved).push_back(p);
        if (outcome == trash::TrashOutcome::timed_out) result.timed_out.push_back(p);
    }
    return result;
}

trash::TrashOutcome FakeTrash::move_one(const fs::path& path) {
    if (on_move) on_move(path);
    if (time_out_only.count(path)) return trash::TrashOutcome::timed_out;
    if (refuse || refuse_only.count(path)) return trash::TrashOutcome::refused;
    fs::create_directories(bin);
    // Numbered, so that two files of one name both fit.
    fs::rename(path, bin / (std::to_string(taken.size()) + "-" + path.filename().string()));
    taken.push_back(path);
    return trash::TrashOutcome::moved;
}

void FakeTrash::remove_for_good(const fs::path& path) {
    if (const auto error = removal_errors.find(path); error != removal_errors.end()) {
        throw fs::filesystem_error("delete failed", path, std::make_error_code(error->second));
    }
    trash::permanently_delete(path);
    removed_for_good.push_back(path);
}

} // namespace quillmere::testing
