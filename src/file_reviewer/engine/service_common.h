#pragma once

#include "base/cancel.h"
#include "file_reviewer/engine/models.h"
#include "errors/storage_error.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::file_reviewer {

// Progress is reported for the first counted file and then every this many.
inline constexpr int PROGRESS_EMIT_INTERVAL = 200;
// Block size of every digest read.
inline constexpr std::size_t CHUNK_SIZE = 1048576;

// ---- scan helpers ----

// "Video", "Audio", ... from the final name's extension; "CSV files" for an unlisted one;
// "Other files" without one.
QString determine_category(const std::filesystem::path& path);

// determine_category for the names of one scan, with one shared text per category, so that records do
// not each hold a copy.
class CategoryCache {
public:
    const QString& of(std::string_view name);

private:
    struct Less {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a < b; }
    };
    std::map<std::string, QString, Less> by_extension_;
    std::string_view last_extension_;  // points into by_extension_, whose keys stay put
    const QString* last_ = nullptr;
    QString other_;
};

// What the age rule reads of a file's status.
struct FileStatus {
    std::int64_t size = 0;
    double modified_time = 0;
    double access_time = 0;
};

struct AgeSignal {
    QString age_basis;     // "accessed" or "modified"
    double age_timestamp = 0;
    double access_time = 0;
    friend bool operator==(const AgeSignal&, const AgeSignal&) = default;
};

// "accessed" only when the access is more than one second after the modification.
AgeSignal detect_age_signal(const FileStatus& status);

// The configuration's patterns followed by those of its exclude files; an exclude file that cannot
// be read adds an "exclude_file_failed" issue instead.
QStringList effective_exclude_patterns(const FileReviewerScanConfig& config, std::vector<ScanIssue>& issues);

// The file reviewer's own exclude rule, compiled once per scan. A pattern holding "/" is anchored at the
// scan root: it matches the whole relative path (a trailing "/" dropped), and one ending in "/" also the
// folder of that exact path and everything inside it. Any other pattern matches when one component
// of the path matches it. Patterns are shell-style wildcards ("*" crosses "/"), trimmed; empty ones
// are skipped. Relative paths are UTF-8 text with "/" separators.
class ReviewExcludeMatcher {
public:
    explicit ReviewExcludeMatcher(const QStringList& patterns);

    bool empty() const noexcept { return anchored_.empty() && component_.empty(); }
    bool excludes(std::string_view relative_path) const;
    // Walking a tree: an entry of a folder that itself passed has parent components known not to match
    // a component pattern, so only its name is tried against them...
    bool excludes_name(std::string_view name) const;
    // ...and the anchored patterns need its whole path only where one of them can match below the folder
    // at all (their literal starts decide); false means none can.
    bool anchored_possible_below(std::string_view folder_relative_path) const;
    bool excludes_anchored(std::string_view relative_path) const;

private:
    struct Pattern {
        std::string text;      // trimmed
        std::string stripped;  // without trailing "/"
        QString glob;          // stripped, as text for the wildcard matcher
        std::string prefix;    // literal start every match must have
        std::string suffix;    // literal end every match must have
        bool literal = false;  // no wildcard at all: a match is equality
        bool anchored = false;
        bool folder = false;
    };
    bool wildcard_match(const Pattern& pattern, std::string_view text) const;
    bool anchored_match(const Pattern& pattern, std::string_view relative_path) const;

    std::vector<Pattern> anchored_;
    std::vector<Pattern> component_;
};

// Whether a root-relative path is excluded by the file reviewer's rule (see ReviewExcludeMatcher).
// Distinct from storage::is_excluded_path, whose "name/" patterns match at any depth.
bool is_excluded_review_path(const QString& relative_path, const QStringList& patterns);

// A sum of sizes as providers report them: one past the range stays at its end instead of wrapping.
std::int64_t add_sizes(std::int64_t total, std::int64_t size);

// Every reviewable file counts in its own folder and each one above it, up to the root (local files:
// absolute folders; cloud files: relative folders, with `root` for the root level).
std::vector<FileReviewFolderSummary> aggregate_folders(const std::filesystem::path& root,
                                                       const std::vector<FileReviewFileRecord>& files);
std::vector<FileReviewCategorySummary> aggregate_categories(const std::vector<FileReviewFileRecord>& files);

// Counting progress: "1 files scanned", "1,200 files scanned".
void report_gather_progress(const ScanProgressCallback& progress, std::int64_t count);

// Size descending, older first, then path text.
void sort_by_review_order(std::vector<FileReviewFileRecord>& files);

// Sorts the records (size descending, older first, then path text), reports the final progress and
// builds the result with its summaries (the folder summaries as given, when the scan made them as it went).
FileReviewerScanResult assemble_scan_result(const FileReviewerScanConfig& config, std::int64_t scanned_file_count,
                                            std::int64_t scanned_bytes, std::vector<FileReviewFileRecord> files,
                                            std::vector<ScanIssue> issues, const ScanProgressCallback& progress,
                                            std::optional<std::vector<FileReviewFolderSummary>> folder_summaries = {});

// The text summary of a scan; nothing without a path.
void write_scan_report(const FileReviewerScanResult& result, const std::optional<std::filesystem::path>& report_path);

// ---- action checks ----

// Lower-case hexadecimal SHA-256 of a file, read in CHUNK_SIZE blocks.
QString hash_file(const std::filesystem::path& path);
// Equal sizes and equal digests (digests only when the sizes agree).
bool files_match(const std::filesystem::path& source, const std::filesystem::path& destination);
// Dropbox's content hash of a local file: SHA-256 over the SHA-256 digests of its 4 MiB blocks.
QString dropbox_content_hash(const std::filesystem::path& path);

// Throws FileReviewerActionError when the source is no longer the plain file inside `root` it was.
void revalidate_source_for_action(const FileReviewFileRecord& record, const std::filesystem::path& root);

// The path of a record below the destination when the structure is kept (`root` resolved).
std::filesystem::path destination_relative_path(const FileReviewFileRecord& record, const std::filesystem::path& root);

// A cloud name with a NUL in it: a local name is cut short there, so two such names can land on one file.
bool holds_nul(std::string_view path);
// The name as a person can read it, each NUL written as "\0".
QString escaped_cloud_name(std::string_view path);
// Why a cloud record may not become a local file (a NUL in its path), or none.
std::optional<QString> cloud_name_refusal(const FileReviewFileRecord& record);

// True when a relative path can only name a place inside the folder it is joined to: not empty,
// not absolute, no "." or ".." component.
bool stays_inside_folder(const std::filesystem::path& relative_path);

// The cancellation of a batch between records, and the one reported by the cloud storage.
void raise_if_action_cancelled(const ShouldCancel& should_cancel);
void raise_if_storage_action_cancelled(const storage::StorageError& error);

} // namespace quillmere::file_reviewer
