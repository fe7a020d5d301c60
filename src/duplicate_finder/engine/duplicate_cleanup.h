#pragma once

// Deleting what a stored scan found: the whole cleanup (every file but each group's keep) and the delete of one
// chosen file. Each decides from one snapshot that the run store reads, deletes through delete_duplicate_group or
// the same checks for one file, with no transaction open meanwhile (the trash tools and cloud calls may take
// minutes while other tools write to the database), and has the store record the outcome. Every read and write
// names the run the person confirmed (DuplicateRunRef): once another run took its id, nothing more is touched.
// The log lines are appended only once what they report is committed.

#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include <filesystem>

namespace quillmere::duplicate_finder {

class DuplicateCleanup {
public:
    // The store's options name the trash, the provider registry and the clock that the cleanup uses.
    explicit DuplicateCleanup(DuplicateFinderRunStore store) : store_(std::move(store)) {}

    // Deletes every file but each group's keep, group by group, each group recorded on its own, and appends a
    // report to the log file. A cloud run's folder is listed again first, so that nothing goes on the strength
    // of an old listing. Once the run stored under the id is another, DuplicateRunReplaced.
    DuplicateCleanupSummary cleanup_keep_newest(const DuplicateRunRef& run, const std::filesystem::path& log_file,
                                                const ShouldCancel& should_cancel = {}) const;
    DuplicateCleanupSummary cleanup_keep_newest(std::int64_t run_id, const std::filesystem::path& log_file,
                                                const ShouldCancel& should_cancel = {}) const {
        return cleanup_keep_newest(DuplicateRunRef{.id = run_id, .token = {}}, log_file, should_cancel);
    }

    // Deletes one non-keep file of a pending group; refusals and failures come back in the summary (a run
    // replaced meanwhile is refused, nothing touched). A cancel seen while a cloud folder is listed again throws
    // DuplicateScanCancelled before anything is deleted. The group then keeps keep_of() of the files left, or
    // is removed when one is left.
    DuplicateSingleDeleteSummary delete_selected_file(const DuplicateRunRef& run, std::int64_t group_id,
                                                      std::int64_t file_id, const std::filesystem::path& log_file,
                                                      const ShouldCancel& should_cancel = {}) const;
    DuplicateSingleDeleteSummary delete_selected_file(std::int64_t run_id, std::int64_t group_id, std::int64_t file_id,
                                                      const std::filesystem::path& log_file,
                                                      const ShouldCancel& should_cancel = {}) const {
        return delete_selected_file(DuplicateRunRef{.id = run_id, .token = {}}, group_id, file_id, log_file,
                                    should_cancel);
    }

private:
    DuplicateFinderRunStore store_;
};

} // namespace quillmere::duplicate_finder
