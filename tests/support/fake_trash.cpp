/*
 * Decides each item by the scripted answers first, then by comparing the entry now in the held
 * folder with the expected identity, and only then renames it into the bin; a batch takes the same
 * steps item by item, so outcomes keep the items' order.
 */
#include "support/fake_trash.h"

#include <string>

namespace quillmere::testing {

namespace fs = std::filesystem;

std::vector<trash::TrashOutcome> FakeTrash::move_many(const std::vector<trash::TrashItem>& items) {
    ++batch_runs;
    std::vector<trash::TrashOutcome> outcomes;
    for (const auto& item : items) outcomes.push_back(move(item));
    return outcomes;
}

trash::TrashOutcome FakeTrash::move(const trash::TrashItem& item) {
    const fs::path path = item.path();
    // Runs before the sets and the entry are read, so a hook that replaces the file makes this
    // same move answer changed.
    if (on_move) on_move(path);
    if (time_out_only.count(path)) return trash::TrashOutcome::timed_out;
    if (refuse || refuse_only.count(path)) return trash::TrashOutcome::refused;
    const auto seen = item.folder->stat_entry(item.name);
    if (!seen || !(base::FileIdentity::of(*seen) == item.expected)) return trash::TrashOutcome::changed;
    fs::create_directories(bin);
    const auto held_bin = base::HeldFolder::open_root(bin);
    // Numbered, so that two files of one name both fit.
    item.folder->rename_entry(item.name, held_bin, std::to_string(taken.size()) + "-" + item.name, false);
    // Grows only after the rename, which takes its number from the size: the first a.txt becomes
    // 0-a.txt, the next 1-a.txt.
    taken.push_back(path);
    return trash::TrashOutcome::moved;
}

bool FakeTrash::remove_for_good(const trash::TrashItem& item) {
    const fs::path path = item.path();
    if (const auto error = removal_errors.find(path); error != removal_errors.end()) {
        throw fs::filesystem_error("delete failed", path, std::make_error_code(error->second));
    }
    if (!item.folder->remove_if_same(item.name, item.expected)) return false;
    removed_for_good.push_back(path);
    return true;
}

} // namespace quillmere::testing
