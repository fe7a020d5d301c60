/*
 * Writes the sample folders and runs the preview worker to its end, so a test starts from a stored
 * run.
 */
#include "results_fixture.h"

namespace quillmere::folder_sync::testing {

void ResultsTest::write_one_of_each_kind() const {
    write(source_dir() / "a.txt", "new");
    // b.txt differs from its target copy in length too, 17 bytes against 3.
    write(source_dir() / "b.txt", "changed in source", 1'700'000'100);
    write(target_dir() / "b.txt", "old");
    write(source_dir() / "c.txt", "same");
    write(target_dir() / "c.txt", "same");
    write(target_dir() / "d.txt", "only in target");
}

FolderSyncPreviewSession ResultsTest::run_preview(bool mirror) const {
    PreviewWorker worker(request(local_form(mirror), true), environment());
    const Outcomes out = run_to_end(worker);
    // ADD_FAILURE fails the test without leaving it, so the caller gets an empty session.
    if (out.previews.size() != 1) {
        ADD_FAILURE() << "the preview did not complete";
        return {};
    }
    return out.previews.front();
}

} // namespace quillmere::folder_sync::testing
