#pragma once

// The window's access to the stored run: pages of groups, a group's files, the keep override, the single
// delete and the archive report. Every operation opens its own short connection and commits at its end.

#include "duplicate_finder/app/models.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::duplicate_finder {

// Local runs keep paths relative to their root; cloud runs keep them relative to the scanned cloud folder,
// which is how they are shown. An empty stored path is absent.
std::optional<std::filesystem::path> resolve_stored_path(const QString& root_path, const QString& root_provider,
                                                         const QString& stored_path);

struct UnprocessedItem {
    std::filesystem::path path;
    QString reason_code;
    QString reason_detail;
    bool operator==(const UnprocessedItem&) const = default;
};

// Where a group stands in the page order.
struct DuplicateGroupPageKey {
    std::int64_t reclaimable_bytes = 0;
    std::int64_t group_id = 0;
    bool operator==(const DuplicateGroupPageKey&) const = default;
};

inline DuplicateGroupPageKey page_key_of(const DuplicateGroupSummary& group) {
    return {.reclaimable_bytes = group.reclaimable_bytes, .group_id = group.group_id};
}

struct DuplicateGroupPageEntry {
    DuplicateGroupSummary group;
    std::vector<DuplicateGroupRow> files;
    bool operator==(const DuplicateGroupPageEntry&) const = default;
};

class DuplicateFinderRepository {
public:
    DuplicateFinderRepository(std::filesystem::path database_path, std::int64_t run_id, RunStoreOptions options = {});
    // A run named by its token as well: the keep choice and the single delete refuse a run that another took the
    // place of.
    DuplicateFinderRepository(std::filesystem::path database_path, DuplicateRunRef run, RunStoreOptions options = {});

    std::int64_t run_id() const noexcept { return run_id_; }

    DuplicateRunSummary load_run_summary() const;
    // Reads every group of the run: never on the GUI thread.
    // Largest reclaimable first, then by id.
    std::vector<DuplicateGroupSummary> load_group_page(std::int64_t offset, std::int64_t limit) const;
    // A page of groups with their files, on one connection in two statements.
    std::vector<DuplicateGroupPageEntry> load_group_page_with_files(std::int64_t offset, std::int64_t limit) const;
    // The page after the group `after` (none: the first page), found through the order's index: its cost does
    // not grow with the pages before it.
    std::vector<DuplicateGroupPageEntry> load_group_page_after(const std::optional<DuplicateGroupPageKey>& after,
                                                               std::int64_t limit) const;
    // The current keep first, then the scan's proposal, then newest first.
    std::vector<DuplicateGroupRow> load_group_files(std::int64_t group_id) const;
    // False, writing nothing, for a group that is no longer pending, a file that is not its member, or a run
    // replaced meanwhile.
    bool set_recommended_keep(std::int64_t group_id, std::int64_t file_id) const;
    // Whether the run stored under the id is still the one this repository was opened for.
    bool holds_its_run() const;
    // Lists a cloud folder again or waits on the trash: never on the GUI thread.
    DuplicateSingleDeleteSummary delete_selected_file(std::int64_t group_id, std::int64_t file_id,
                                                      const std::filesystem::path& log_file,
                                                      const ShouldCancel& should_cancel = {}) const;
    std::vector<UnprocessedItem> load_unprocessed_page(std::int64_t offset, std::int64_t limit) const;

private:
    std::filesystem::path database_path_;
    std::int64_t run_id_;
    QString run_token_;
    RunStoreOptions options_;
};

// Reads the pages of one run in order through one connection that it keeps open and its statements prepared,
// for a thread that reads many pages in a row (the window's read-ahead). Each read is its own transaction. Used
// on one thread at a time; opens on its first read.
class DuplicateGroupPageReader {
public:
    DuplicateGroupPageReader(std::filesystem::path database_path, std::int64_t run_id);
    ~DuplicateGroupPageReader();
    DuplicateGroupPageReader(const DuplicateGroupPageReader&) = delete;
    DuplicateGroupPageReader& operator=(const DuplicateGroupPageReader&) = delete;

    // As DuplicateFinderRepository::load_group_page_after.
    std::vector<DuplicateGroupPageEntry> read_after(const std::optional<DuplicateGroupPageKey>& after, std::int64_t limit);

private:
    struct Open;
    std::filesystem::path database_path_;
    std::int64_t run_id_;
    std::unique_ptr<Open> open_;
};

DuplicateFinderRepository open_run_store(const std::filesystem::path& path, std::int64_t run_id);

// The plain-text report of a stored run; absent when the run no longer exists, or, with a token, when the run
// stored under that id is another one.
std::optional<QString> render_duplicate_finder_report(const std::filesystem::path& database_path, std::int64_t run_id,
                                                      const QString& run_token = {});

} // namespace quillmere::duplicate_finder
