#include "file_reviewer/engine/service_scan_local.h"

#include "base/ordered_walk.h"
#include "file_reviewer/engine/service_common.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

double seconds_of(const struct timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

#ifdef __APPLE__
double modified_of(const struct stat& st) { return seconds_of(st.st_mtimespec); }
double accessed_of(const struct stat& st) { return seconds_of(st.st_atimespec); }
#else
double modified_of(const struct stat& st) { return seconds_of(st.st_mtim); }
double accessed_of(const struct stat& st) { return seconds_of(st.st_atim); }
#endif

// Byte order, which for UTF-8 names is code-point order. Names are short and often share long
// prefixes; comparing eight bytes at a time keeps the per-folder sort cheap.
bool name_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// The names of one folder in one buffer; each stays NUL-terminated for the *at() calls.
class NameList {
public:
    void add(const char* name) {
        const std::size_t length = std::strlen(name);
        spans_.emplace_back(arena_.size(), length);
        arena_.append(name, length + 1);
    }
    // Valid until the next add.
    std::vector<std::string_view> sorted() const {
        std::vector<std::string_view> out;
        out.reserve(spans_.size());
        for (const auto& [offset, length] : spans_) out.emplace_back(arena_.data() + offset, length);
        std::sort(out.begin(), out.end(), name_less);
        return out;
    }

private:
    std::string arena_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() {
        if (dir_) ::closedir(dir_);
    }

private:
    DIR* dir_;
};

// One file of a folder's listing, with what its status said.
struct ListedFile {
    std::string name;
    int stat_error = 0;  // errno of a failed status, else 0
    mode_t mode = 0;
    std::int64_t size = 0;
    double modified = 0;
    double accessed = 0;
};

// A folder's files that are not excluded, in name order, each with its status, and the records of the
// reviewable ones among them (in the same order, all but their category), made on the worker.
struct FolderListing {
    std::vector<ListedFile> files;
    std::vector<FileReviewFileRecord> records;
};

std::string child_of(const std::string& relative, std::string_view name) {
    std::string out;
    out.reserve(relative.size() + name.size() + 1);
    if (!relative.empty()) (out += relative) += '/';
    out += name;
    return out;
}

// Folders are named by their path relative to the root ("" for the root). Listing, excluding and the
// status of each file run on the walk's worker threads; counting and records on the calling thread,
// in the order of a sequential walk.
class LocalWalker {
public:
    LocalWalker(const FileReviewerScanConfig& config, const QStringList& patterns, const ScanProgressCallback& progress,
                const ShouldCancel& should_cancel, std::vector<ScanIssue>& issues)
        : config_(config), root_text_(config.root.string()), record_prefix_(record_prefix_of(config.root)),
          matcher_(patterns), progress_(progress), should_cancel_(should_cancel), issues_(issues) {}

    void walk() {
        base::ordered_walk<FolderListing>(
            std::string(),
            [this](const std::string& relative, std::vector<std::string>& subfolders) {
                return list(relative, subfolders);
            },
            [this](const std::string& relative, FolderListing& listing) { visit(relative, listing); });
    }

    // The records in walk order, in one vector sized once.
    std::vector<FileReviewFileRecord> take_records() {
        std::vector<FileReviewFileRecord> out;
        out.reserve(record_count_);
        for (auto& chunk : chunks_) {
            std::move(chunk.begin(), chunk.end(), std::back_inserter(out));
            std::vector<FileReviewFileRecord>().swap(chunk);  // freed once emptied, not at the end
        }
        chunks_.clear();
        return out;
    }

    std::int64_t count = 0;
    std::int64_t bytes = 0;

private:
    // Records gather in chunks of fixed capacity, so that none is moved while they gather (a growing vector
    // moves every record about once more and touches twice the memory). Chunks are large enough to be
    // mapped on their own and returned to the system when freed.
    static constexpr std::size_t CHUNK_RECORDS = 4096;
    void keep(FileReviewFileRecord&& record) {
        if (chunks_.empty() || chunks_.back().size() == CHUNK_RECORDS) chunks_.emplace_back().reserve(CHUNK_RECORDS);
        chunks_.back().push_back(std::move(record));
        ++record_count_;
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
    FolderListing list(const std::string& relative, std::vector<std::string>& subfolders) const;
    bool reviewable(const ListedFile& file) const {
        return file.stat_error == 0 && S_ISREG(file.mode) && file.size >= config_.min_size;
    }
    FileReviewFileRecord record_of(const ListedFile& file, const std::string& relative) const;
    void visit(const std::string& relative, FolderListing& listing);

    const FileReviewerScanConfig& config_;
    const std::string root_text_;
    const PathText record_prefix_;
    const ReviewExcludeMatcher matcher_;  // only read, from every worker
    const ScanProgressCallback& progress_;
    const ShouldCancel& should_cancel_;
    std::vector<ScanIssue>& issues_;
    CategoryCache categories_;
    std::vector<std::vector<FileReviewFileRecord>> chunks_;
    std::size_t record_count_ = 0;
};

FolderListing LocalWalker::list(const std::string& relative, std::vector<std::string>& subfolders) const {
    FolderListing listing;
    const std::string folder = relative.empty() ? root_text_ : root_text_ + '/' + relative;
    // Below the root a folder must still be one: a link swapped in since the listing is not followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.c_str(), flags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return listing;  // a folder that cannot be listed is skipped silently
    }
    DirCloser closer(dir);
    const int folder_fd = ::dirfd(dir);
    NameList folder_names;
    NameList file_names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return listing;  // the listing broke off: treat it as unlistable
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type == DT_DIR) {
            folder_names.add(name);
        } else if (type == DT_LNK) {
            // A link to a folder is neither followed nor reported; any other link is reported as a file.
            struct stat target {};
            if (::fstatat(folder_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;
            file_names.add(name);
        } else {
            file_names.add(name);
        }
    }
    const bool anchored = matcher_.anchored_possible_below(relative);
    auto excluded = [&](std::string_view name) {
        return matcher_.excludes_name(name) || (anchored && matcher_.excludes_anchored(child_of(relative, name)));
    };
    for (const std::string_view name : file_names.sorted()) {
        if (excluded(name)) continue;
        ListedFile& file = listing.files.emplace_back();
        file.name = name;
        struct stat st {};
        if (::fstatat(folder_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            file.stat_error = errno;
            continue;
        }
        file.mode = st.st_mode;
        file.size = st.st_size;
        file.modified = modified_of(st);
        file.accessed = accessed_of(st);
        if (reviewable(file)) listing.records.push_back(record_of(file, relative));
    }
    for (const std::string_view name : folder_names.sorted()) {
        if (!excluded(name)) subfolders.push_back(child_of(relative, name));
    }
    return listing;
}

FileReviewFileRecord LocalWalker::record_of(const ListedFile& file, const std::string& relative) const {
    const AgeSignal age =
        detect_age_signal({.size = file.size, .modified_time = file.modified, .access_time = file.accessed});
    FileReviewFileRecord record;
    record.relative_path = child_of(relative, file.name);
    record.path.reserve(record_prefix_.size() + record.relative_path.size());
    (record.path = record_prefix_) += record.relative_path;
    record.size = file.size;
    record.modified_time = file.modified;
    record.access_time = age.access_time;
    record.age_timestamp = age.age_timestamp;
    record.age_basis = age.age_basis;
    return record;
}

void LocalWalker::visit(const std::string& relative, FolderListing& listing) {
    check_cancel();
    auto next_record = listing.records.begin();
    for (const ListedFile& file : listing.files) {
        check_cancel();
        if (file.stat_error != 0) {
            issues_.push_back({.path = config_.root / child_of(relative, file.name),
                               .reason = QStringLiteral("stat failed: ") + QString::fromUtf8(std::strerror(file.stat_error)),
                               .code = QString::fromLatin1(ISSUE_STAT_FAILED)});
            continue;
        }
        if (S_ISLNK(file.mode)) {
            issues_.push_back({.path = config_.root / child_of(relative, file.name),
                               .reason = QStringLiteral("skipped symlink"),
                               .code = QString::fromLatin1(ISSUE_SKIPPED_SYMLINK)});
            continue;
        }
        if (!S_ISREG(file.mode)) continue;
        count += 1;
        bytes = add_sizes(bytes, file.size);
        if (reviewable(file)) {
            next_record->category = categories_.of(file.name);
            keep(std::move(*next_record++));
        }
        report_gather_progress(progress_, count);
    }
}

} // namespace

FileReviewerScanResult scan_local_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress,
                                              const ShouldCancel& should_cancel) {
    std::vector<ScanIssue> issues;
    const QStringList patterns = effective_exclude_patterns(config, issues);
    if (progress) {
        progress({.stage = QStringLiteral("Scanning files"),
                  .detail = QString::fromStdString(config.root.string()),
                  .phase = QStringLiteral("gather")});
    }
    LocalWalker walker(config, patterns, progress, should_cancel, issues);
    walker.walk();
    return assemble_scan_result(config, walker.count, walker.bytes, walker.take_records(), std::move(issues),
                                progress);
}

} // namespace quillmere::file_reviewer
