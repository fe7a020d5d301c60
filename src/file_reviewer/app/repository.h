#pragma once

#include "file_reviewer/app/models.h"
#include "file_reviewer/engine/run_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace quillmere::file_reviewer {

// Everything the window lists for a run, read in one pass over its rows.
struct FileReviewerResults {
    FileReviewerRunSummary summary;
    std::vector<FileReviewerFileRow> files;
    std::vector<FileReviewerFolderRow> folders;
    std::vector<FileReviewerCategoryRow> categories;
    // Some file's age is the time it was last read: the age column is headed so. Known here, so that the window
    // need not look through every row.
    bool accessed_ages = false;
    friend bool operator==(const FileReviewerResults&, const FileReviewerResults&) = default;
};
using FileReviewerResultsPtr = std::shared_ptr<const FileReviewerResults>;

// The window's read side of the run store. Each load opens its own short connection, reads only this
// run's rows and writes nothing; every load needs the run row and throws without it.
// Files moved, deleted or found missing by an action, and local files no longer on disk, are left out
// of files, folders and categories.
class FileReviewerRepository {
public:
    FileReviewerRepository(std::filesystem::path database_path, std::int64_t run_id);
    // Reads only while the run stored under the id is that run; FileReviewerRunReplaced otherwise.
    FileReviewerRepository(std::filesystem::path database_path, FileReviewerRunRef run);

    std::int64_t run_id() const noexcept { return run_.id; }

    FileReviewerRunSummary load_run_summary() const;
    // Largest first, then by stored path.
    std::vector<FileReviewerFileRow> load_files() const;
    // By immediate folder (local: absolute; cloud: relative, "." at the root), largest total first.
    std::vector<FileReviewerFolderRow> load_folders() const;
    std::vector<FileReviewerCategoryRow> load_categories() const;
    // The summary and the three lists from one read of the rows, each local file checked on disk once.
    // Reads the whole run: never on the GUI thread.
    FileReviewerResults load_results() const;
    // The same, read on the results thread, which also frees the rows a slice at a time wherever the last copy
    // of the pointer goes: a large run's rows never make another thread wait for the heap.
    FileReviewerResultsPtr load_shared_results() const;
    // Ordered by stored path; a missing code or detail is empty text.
    std::vector<FileReviewerIssueRow> load_issues() const;

private:
    std::filesystem::path database_path_;
    FileReviewerRunRef run_;
};

// Nothing is read until a load is called.
FileReviewerRepository open_run_store(const std::filesystem::path& path, std::int64_t run_id);

} // namespace quillmere::file_reviewer
