#include "file_reviewer/engine/service_scan_local.h"

#include "file_reviewer/engine/service_common.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdint>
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
    ~DirCloser() { close(); }
    void close() {
        if (dir_) ::closedir(dir_);
        dir_ = nullptr;
    }

private:
    DIR* dir_;
};

class LocalWalker {
public:
    LocalWalker(const FileReviewerScanConfig& config, const QStringList& patterns, const ScanProgressCallback& progress,
                const ShouldCancel& should_cancel, std::vector<ScanIssue>& issues)
        : config_(config), matcher_(patterns), progress_(progress), should_cancel_(should_cancel), issues_(issues) {}

    void walk(const std::string& folder, const std::string& relative);

    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::vector<FileReviewFileRecord> records;

private:
    void check_cancel() const {
        base::raise_if_cancelled<FileReviewerScanCancelled>(should_cancel_,
                                                            QStringLiteral("Large file scan canceled by user."));
    }
    static std::string child_of(const std::string& relative, std::string_view name) {
        std::string out;
        out.reserve(relative.size() + name.size() + 1);
        if (!relative.empty()) (out += relative) += '/';
        out += name;
        return out;
    }
    void handle_file(int folder_fd, std::string_view name, const std::string& relative);

    const FileReviewerScanConfig& config_;
    ReviewExcludeMatcher matcher_;
    const ScanProgressCallback& progress_;
    const ShouldCancel& should_cancel_;
    std::vector<ScanIssue>& issues_;
};

void LocalWalker::walk(const std::string& folder, const std::string& relative) {
    check_cancel();
    // Below the root a folder must still be one: a link swapped in since the listing is not followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.c_str(), flags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;  // a folder that cannot be listed is skipped silently
    }
    DirCloser closer(dir);
    const int folder_fd = ::dirfd(dir);
    NameList folder_names;
    NameList file_names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return;  // the listing broke off: treat it as unlistable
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
    std::vector<std::string_view> folders = folder_names.sorted();
    std::erase_if(folders, excluded);
    for (const std::string_view name : file_names.sorted()) {
        check_cancel();
        if (!excluded(name)) handle_file(folder_fd, name, relative);
    }
    closer.close();  // one open folder per level at most
    std::string child = folder;
    child += '/';
    const std::size_t base = child.size();
    for (const std::string_view name : folders) {
        child.resize(base);
        child += name;
        walk(child, child_of(relative, name));
    }
}

void LocalWalker::handle_file(int folder_fd, std::string_view name, const std::string& relative) {
    struct stat st {};
    if (::fstatat(folder_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {  // NUL-terminated in its list
        const int error = errno;
        issues_.push_back({.path = config_.root / child_of(relative, name),
                           .reason = QStringLiteral("stat failed: ") + QString::fromUtf8(std::strerror(error)),
                           .code = QString::fromLatin1(ISSUE_STAT_FAILED)});
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        issues_.push_back({.path = config_.root / child_of(relative, name),
                           .reason = QStringLiteral("skipped symlink"),
                           .code = QString::fromLatin1(ISSUE_SKIPPED_SYMLINK)});
        return;
    }
    if (!S_ISREG(st.st_mode)) return;
    count += 1;
    bytes = add_sizes(bytes, st.st_size);
    if (st.st_size >= config_.min_size) {
        const std::string relative_path = child_of(relative, name);
        const double modified = modified_of(st);
        const double accessed = accessed_of(st);
        const AgeSignal age = detect_age_signal({.size = st.st_size, .modified_time = modified, .access_time = accessed});
        FileReviewFileRecord record;
        record.path = config_.root / relative_path;
        record.relative_path = relative_path;
        record.size = st.st_size;
        record.modified_time = modified;
        record.access_time = age.access_time;
        record.age_timestamp = age.age_timestamp;
        record.age_basis = age.age_basis;
        record.category = determine_category(fs::path(name));
        records.push_back(std::move(record));
    }
    report_gather_progress(progress_, count);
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
    walker.walk(config.root.string(), std::string());
    return assemble_scan_result(config, walker.count, walker.bytes, std::move(walker.records), std::move(issues),
                                progress);
}

} // namespace quillmere::file_reviewer
