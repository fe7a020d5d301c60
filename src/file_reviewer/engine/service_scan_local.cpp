#include "file_reviewer/engine/service_scan_local.h"

#include "base/huge_pages.h"
#include "base/ordered_walk.h"
#include "base/paths.h"
#include "file_reviewer/engine/service_common.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

double seconds_of(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

#ifdef __APPLE__
double modified_of(const struct stat& st) { return seconds_of(st.st_mtimespec); }
double accessed_of(const struct stat& st) { return seconds_of(st.st_atimespec); }
std::int64_t changed_of(const struct stat& st) { return nanoseconds_of(st.st_ctimespec); }
#else
double modified_of(const struct stat& st) { return seconds_of(st.st_mtim); }
double accessed_of(const struct stat& st) { return seconds_of(st.st_atim); }
std::int64_t changed_of(const struct stat& st) { return nanoseconds_of(st.st_ctim); }
#endif

using base::advise_huge_pages;
using base::HUGE_PAGE;

// Room for records that the listing threads construct and the caller moves out once, when the walk is over.
// Its memory is a mapping of its own, whole huge pages, so that it goes back to the system as soon as its
// records are gone (allocator caching would keep every chunk to the end and double the peak).
class RecordChunk {
public:
    explicit RecordChunk(std::size_t records) {
        bytes_ = (records * sizeof(FileReviewFileRecord) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        // Mapped one huge page longer than needed, to cut out an aligned stretch.
        void* mapped = ::mmap(nullptr, bytes_ + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const auto aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        if (aligned > start) ::munmap(mapped, aligned - start);
        if (start + HUGE_PAGE > aligned) ::munmap(reinterpret_cast<void*>(aligned + bytes_), start + HUGE_PAGE - aligned);
        base_ = reinterpret_cast<FileReviewFileRecord*>(aligned);
        advise_huge_pages(base_, bytes_);
    }
    RecordChunk(const RecordChunk&) = delete;
    RecordChunk& operator=(const RecordChunk&) = delete;
    ~RecordChunk() { ::munmap(base_, bytes_); }  // the runs have destroyed their records

    FileReviewFileRecord* at(std::size_t i) const { return base_ + i; }
    std::size_t capacity() const { return bytes_ / sizeof(FileReviewFileRecord); }

private:
    FileReviewFileRecord* base_ = nullptr;
    std::size_t bytes_ = 0;
};

// One folder's records, constructed side by side in a chunk, which stays mapped while any of its runs lives.
class RecordRun {
public:
    RecordRun() = default;
    RecordRun(std::shared_ptr<RecordChunk> chunk, FileReviewFileRecord* first)
        : chunk_(std::move(chunk)), first_(first) {}
    RecordRun(RecordRun&& other) noexcept
        : chunk_(std::move(other.chunk_)), first_(other.first_), count_(std::exchange(other.count_, 0)) {}
    RecordRun& operator=(RecordRun&& other) noexcept {
        RecordRun(std::move(other)).swap(*this);
        return *this;
    }
    ~RecordRun() { std::destroy_n(first_, count_); }

    std::size_t size() const { return count_; }
    // A new record at the end of the run; the run's room was set aside for it.
    FileReviewFileRecord& emplace() {
        FileReviewFileRecord* record = std::construct_at(first_ + count_);
        ++count_;
        return *record;
    }
    // Moves the records to the end of `out`; the run is left empty, its hold on the chunk given up.
    void move_to(std::vector<FileReviewFileRecord>& out) {
        std::move(first_, first_ + count_, std::back_inserter(out));
        std::destroy_n(first_, std::exchange(count_, 0));
        chunk_.reset();
    }

private:
    void swap(RecordRun& other) noexcept {
        std::swap(chunk_, other.chunk_);
        std::swap(first_, other.first_);
        std::swap(count_, other.count_);
    }
    std::shared_ptr<RecordChunk> chunk_;
    FileReviewFileRecord* first_ = nullptr;
    std::size_t count_ = 0;
};

// Hands out room for the records of one folder at a time, in the order folders are listed, which is close to
// the order of the walk: the chunks fill one after another and empty in the same order when the records are
// moved out, so that only about one of them is held beside the records already moved.
class ChunkPool {
public:
    static constexpr std::size_t CHUNK_RECORDS = HUGE_PAGE / sizeof(FileReviewFileRecord);

    RecordRun room_for(std::size_t records) {
        if (records > CHUNK_RECORDS / 4) {  // a folder of many: a chunk of its own, leaving the shared one be
            auto own = std::make_shared<RecordChunk>(records);
            FileReviewFileRecord* first = own->at(0);
            return RecordRun(std::move(own), first);
        }
        const std::lock_guard lock(mutex_);
        if (!current_ || current_->capacity() - used_ < records) {
            current_ = std::make_shared<RecordChunk>(CHUNK_RECORDS);
            used_ = 0;
        }
        FileReviewFileRecord* first = current_->at(used_);
        used_ += records;
        return RecordRun(current_, first);
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        current_.reset();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<RecordChunk> current_;
    std::size_t used_ = 0;
};

// A folder as a worker listed it, all but the counting done: for each file that no pattern excludes, in name
// order, whether it counts as a scanned file; the issues of its files in that order; the records of its
// reviewable files, complete with their categories, already in the chunk they are kept in until the walk
// ends; and the sums of those files.
struct FolderListing {
    std::vector<bool> regular;  // per listed file
    std::vector<ScanIssue> issues;
    RecordRun records;
    std::int64_t bytes = 0;             // of the regular files
    std::int64_t reviewable_bytes = 0;  // of the records
};

std::string child_of(const std::string& relative, std::string_view name) {
    std::string out;
    out.reserve(relative.size() + name.size() + 1);
    if (!relative.empty()) (out += relative) += '/';
    out += name;
    return out;
}

// What each listing thread keeps from folder to folder: its category texts (a few per scan and thread)...
CategoryCache& thread_categories() {
    thread_local CategoryCache categories;
    return categories;
}

// ...and the room for the status of one folder's reviewable files.
struct Reviewable {
    std::string_view name;
    std::int64_t size = 0;
    double modified = 0;
    double accessed = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
};
std::vector<Reviewable>& thread_reviewable() {
    thread_local std::vector<Reviewable> files;
    return files;
}

// Folders are named by their path relative to the root ("" for the root). Listing, excluding, the status of
// each file and its record run on the walk's worker threads; counting, cancel checks, progress and the
// folder totals run on the calling thread, in the order of a sequential walk.
class LocalWalker {
public:
    LocalWalker(const FileReviewerScanConfig& config, const QStringList& patterns, const ScanProgressCallback& progress,
                const ShouldCancel& should_cancel, std::vector<ScanIssue>& issues)
        : config_(config), root_text_(config.root.string()), record_prefix_(record_prefix_of(config.root)),
          matcher_(patterns), progress_(progress), should_cancel_(should_cancel), issues_(issues) {}

    void walk() {
        base::walk_folders<FolderListing>(
            {root_text_},
            [this](const base::WalkedFolder& folder, std::vector<std::string>& subfolders) {
                return list(folder, subfolders);
            },
            [this](const std::string& relative, FolderListing& listing) { visit(relative, listing); });
        while (!open_folders_.empty()) close_folder();
    }

    // The records in walk order, in one vector sized once; each chunk is unmapped once its last run is moved.
    std::vector<FileReviewFileRecord> take_records() {
        pool_.clear();
        std::vector<FileReviewFileRecord> out;
        out.reserve(record_count_);
        advise_huge_pages(out.data(), out.capacity() * sizeof(FileReviewFileRecord));
        for (RecordRun& run : runs_) run.move_to(out);
        std::vector<RecordRun>().swap(runs_);
        return out;
    }

    // Every folder holding a reviewable file, itself or below it, with its totals, in review order. The paths
    // are made here, once the records no longer need room to be sorted.
    std::vector<FileReviewFolderSummary> take_folder_summaries() {
        std::vector<FileReviewFolderSummary> out;
        out.reserve(totals_.size());
        for (FolderTotals& totals : totals_) {
            out.push_back({.path = totals.relative.empty() ? config_.root : config_.root / totals.relative,
                           .total_bytes = totals.bytes,
                           .file_count = totals.files});
            std::string().swap(totals.relative);
        }
        std::vector<FolderTotals>().swap(totals_);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            if (a.total_bytes != b.total_bytes) return a.total_bytes > b.total_bytes;
            return a.path.native() < b.path.native();
        });
        return out;
    }

    std::int64_t count = 0;
    std::int64_t bytes = 0;

private:
    // A folder's reviewable files, its own and those below it; while the walk is below it, they still grow.
    struct FolderTotals {
        std::string relative;
        std::int64_t bytes = 0;
        std::int64_t files = 0;
    };
    static bool is_below(const std::string& relative, const std::string& folder) {
        return folder.empty() || (relative.size() > folder.size() && relative[folder.size()] == '/' &&
                                  relative.compare(0, folder.size(), folder) == 0);
    }
    // The folder on top has been visited with everything below it: its totals go to its summary and to the
    // folder above it.
    void close_folder() {
        FolderTotals done = std::move(open_folders_.back());
        open_folders_.pop_back();
        if (done.files == 0) return;
        if (!open_folders_.empty()) {
            open_folders_.back().bytes = add_sizes(open_folders_.back().bytes, done.bytes);
            open_folders_.back().files += done.files;
        }
        totals_.push_back(std::move(done));
    }

    // The text `root / relative` has for any relative path, without the path arithmetic per file.
    static PathText record_prefix_of(const fs::path& root) {
        PathText text = (root / "x").native();
        text.pop_back();
        return text;
    }
    void check_cancel() const {
        base::raise_if_cancelled<FileReviewerScanCancelled>(should_cancel_,
                                                            QStringLiteral("Large file scan canceled by user."));
    }
    FolderListing list(const base::WalkedFolder& folder, std::vector<std::string>& subfolders) const;
    void fill_record(FileReviewFileRecord& record, const Reviewable& file, const std::string& relative) const;
    void visit(const std::string& relative, FolderListing& listing);

    const FileReviewerScanConfig& config_;
    const std::string root_text_;
    const PathText record_prefix_;
    const ReviewExcludeMatcher matcher_;  // only read, from every worker
    const ScanProgressCallback& progress_;
    const ShouldCancel& should_cancel_;
    std::vector<ScanIssue>& issues_;
    mutable ChunkPool pool_;  // shared by the listing threads
    std::vector<RecordRun> runs_;  // in walk order
    std::size_t record_count_ = 0;
    std::vector<FolderTotals> open_folders_;
    std::vector<FolderTotals> totals_;
};

FolderListing LocalWalker::list(const base::WalkedFolder& folder, std::vector<std::string>& subfolders) const {
    FolderListing listing;
    const int folder_fd = folder.fd();
    const std::string& relative = folder.relative;
    // What could not be read is said, so that a scan that left a folder out does not pass for a whole one.
    const auto unread = [&](int error) {
        listing.issues.push_back({.path = relative.empty() ? config_.root : config_.root / relative,
                                  .reason = QStringLiteral("list failed: ") + QString::fromUtf8(std::strerror(error)),
                                  .code = QString::fromLatin1(ISSUE_LIST_FAILED)});
    };
    if (folder_fd < 0) {
        // A folder swapped for a link since its parent was listed is a link: neither followed nor reported.
        const int error = folder.error();
        if (error != ELOOP && error != ENOTDIR) unread(error == 0 ? EIO : error);
        return listing;
    }
    base::NameList folder_names;
    base::NameList file_names;
    const int error = base::read_folders_and_files(folder_fd, folder_names, file_names);
    // A listing that broke off: what it named is still scanned, but the rest of the folder was never seen.
    if (error != 0) unread(error);
    const bool anchored = matcher_.anchored_possible_below(relative);
    auto excluded = [&](std::string_view name) {
        return matcher_.excludes_name(name) || (anchored && matcher_.excludes_anchored(child_of(relative, name)));
    };
    // The status of the reviewable files first, so that their records take exactly the room they need.
    std::vector<Reviewable>& reviewable = thread_reviewable();
    reviewable.clear();
    for (const std::string_view name : file_names.sorted()) {
        if (excluded(name)) continue;
        struct stat st {};
        if (::fstatat(folder_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int stat_error = errno;
            listing.regular.push_back(false);
            listing.issues.push_back({.path = config_.root / child_of(relative, name),
                                      .reason = QStringLiteral("stat failed: ") + QString::fromUtf8(std::strerror(stat_error)),
                                      .code = QString::fromLatin1(ISSUE_STAT_FAILED)});
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            listing.regular.push_back(false);
            listing.issues.push_back({.path = config_.root / child_of(relative, name),
                                      .reason = QStringLiteral("skipped symlink"),
                                      .code = QString::fromLatin1(ISSUE_SKIPPED_SYMLINK)});
            continue;
        }
        const bool regular = S_ISREG(st.st_mode);
        listing.regular.push_back(regular);
        if (!regular) continue;
        listing.bytes = add_sizes(listing.bytes, st.st_size);
        if (st.st_size < config_.min_size) continue;
        reviewable.push_back({.name = name,
                              .size = st.st_size,
                              .modified = modified_of(st),
                              .accessed = accessed_of(st),
                              .inode = static_cast<std::uint64_t>(st.st_ino),
                              .changed_ns = changed_of(st)});
    }
    if (!reviewable.empty()) {
        CategoryCache& categories = thread_categories();
        listing.records = pool_.room_for(reviewable.size());
        for (const Reviewable& file : reviewable) {
            FileReviewFileRecord& record = listing.records.emplace();
            fill_record(record, file, relative);
            record.category = categories.of(file.name);
            listing.reviewable_bytes = add_sizes(listing.reviewable_bytes, record.size);
        }
    }
    for (const std::string_view name : folder_names.sorted()) {
        if (!excluded(name)) subfolders.push_back(child_of(relative, name));
    }
    return listing;
}

void LocalWalker::fill_record(FileReviewFileRecord& record, const Reviewable& file, const std::string& relative) const {
    const std::string_view name = file.name;
    const double modified = file.modified;
    const AgeSignal age = detect_age_signal({.size = file.size, .modified_time = modified, .access_time = file.accessed});
    const std::size_t relative_size = (relative.empty() ? 0 : relative.size() + 1) + name.size();
    PathText path;
    path.reserve(record_prefix_.size() + relative_size);
    path = record_prefix_;
    if (!relative.empty()) (path += relative) += '/';
    path += name;
    record.paths = RecordPaths::with_relative_tail(std::move(path), relative_size);
    record.size = file.size;
    record.modified_time = modified;
    record.access_time = age.access_time;
    record.age_timestamp = age.age_timestamp;
    record.age_basis = age.age_basis;
    record.inode = file.inode;
    record.change_time_ns = file.changed_ns;
}

void LocalWalker::visit(const std::string& relative, FolderListing& listing) {
    check_cancel();
    while (!open_folders_.empty() && !is_below(relative, open_folders_.back().relative)) close_folder();
    open_folders_.push_back({.relative = relative,
                             .bytes = listing.reviewable_bytes,
                             .files = static_cast<std::int64_t>(listing.records.size())});
    for (const bool regular : listing.regular) {
        check_cancel();
        if (!regular) continue;
        count += 1;
        report_gather_progress(progress_, count);
    }
    bytes = add_sizes(bytes, listing.bytes);
    std::move(listing.issues.begin(), listing.issues.end(), std::back_inserter(issues_));
    if (listing.records.size() > 0) {
        record_count_ += listing.records.size();
        runs_.push_back(std::move(listing.records));
    }
}

} // namespace

FileReviewerScanResult scan_local_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress,
                                              const ShouldCancel& should_cancel) {
    std::vector<ScanIssue> issues;
    const QStringList patterns = effective_exclude_patterns(config, issues);
    if (progress) {
        progress({.stage = QStringLiteral("Scanning files"),
                  .detail = base::display_path(config.root),
                  .phase = base::ProgressPhase::gather});
    }
    LocalWalker walker(config, patterns, progress, should_cancel, issues);
    walker.walk();
    std::vector<FileReviewFileRecord> records = walker.take_records();
    sort_by_review_order(records);  // before the folder paths are made, so that they do not add to its peak
    return assemble_scan_result(config, walker.count, walker.bytes, std::move(records), std::move(issues), progress,
                                walker.take_folder_summaries());
}

} // namespace quillmere::file_reviewer
