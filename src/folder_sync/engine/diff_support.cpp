#include "folder_sync/engine/diff_support.h"

#include "folder_sync/engine/fs_errors.h"
#include "errors/sync_errors.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

RelativePaths concat(const RelativePaths& a, const RelativePaths& b) {
    RelativePaths all;
    all.reserve(a.size() + b.size());
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A wildcard pattern's literal text before its first and after its last wildcard; every name it matches
// starts and ends with them. Patterns with a bracket get no such bound.
struct NameBound {
    bool exact = false;  // no wildcard: only this very name matches
    bool any = false;    // no usable bound: every name must go to the matcher
    std::string prefix;
    std::string suffix;

    bool may_match(std::string_view name) const {
        if (any) return true;
        if (exact) return name == prefix;
        return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
               name.substr(name.size() - suffix.size()) == suffix;
    }
};

NameBound bound_of(const QString& bare, bool directory_pattern) {
    const std::string text = bare.toStdString();
    NameBound bound;
    if (directory_pattern) {  // matched by equality, wildcards meaning nothing
        bound.exact = true;
        bound.prefix = text;
        return bound;
    }
    if (text.find('[') != std::string::npos) {
        bound.any = true;
        return bound;
    }
    const std::size_t first = text.find_first_of("*?");
    if (first == std::string::npos) {
        bound.exact = true;
        bound.prefix = text;
        return bound;
    }
    bound.prefix = text.substr(0, first);
    bound.suffix = text.substr(text.find_last_of("*?") + 1);
    return bound;
}

// Splits the patterns once so that each entry of the walk is matched by what can still match it. A folder is
// entered only when not excluded, so every component above an entry is known not to match a pattern without
// "/": for those patterns the entry's own name decides. Patterns with "/" see the whole relative path. The
// exclude rule itself is the storage matcher's; the literal bounds only spare it the names that no pattern
// can match.
class WalkFilter {
public:
    explicit WalkFilter(const QStringList& patterns) {
        for (const QString& pattern : patterns) {
            QString bare = storage::clean_exclude_pattern(pattern);
            const bool directory_pattern = bare.endsWith(QLatin1Char('/'));
            while (bare.endsWith(QLatin1Char('/'))) bare.chop(1);
            if (bare.isEmpty()) continue;
            // Deep copies: the walks of both roots run at once and should not share reference counts.
            const QString own(pattern.constData(), pattern.size());
            if (bare.contains(QLatin1Char('/'))) {
                path_patterns_.append(own);
            } else {
                name_patterns_.append(own);
                bounds_.push_back(bound_of(bare, directory_pattern));
            }
        }
    }

    bool excluded(const std::string& relative, std::string_view name) const {
        if (name_may_match(name) &&
            storage::is_excluded_path(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                      name_patterns_)) {
            return true;
        }
        return !path_patterns_.isEmpty() && storage::is_excluded_path(QString::fromStdString(relative), path_patterns_);
    }

private:
    bool name_may_match(std::string_view name) const {
        for (const NameBound& bound : bounds_) {
            if (bound.may_match(name)) return true;
        }
        return false;
    }

    QStringList name_patterns_;
    std::vector<NameBound> bounds_;
    QStringList path_patterns_;
};

struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Entries of one folder without following links; false when it cannot be listed. The root itself may be
// reached through a link; a subfolder that was swapped for a link since it was listed is not entered.
bool list_folder(const std::string& folder, bool is_root, Listing& out) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            out.files.emplace_back(name);
        } else if (type == DT_DIR) {
            out.folders.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.folders.begin(), out.folders.end());
    return true;
}

std::int64_t whole_seconds(const struct timespec& time) {
    // Truncated towards zero, so 1.9 s before 1970 counts as -1 s.
    return time.tv_sec < 0 && time.tv_nsec > 0 ? time.tv_sec + 1 : time.tv_sec;
}

} // namespace

RelativePaths DifferenceResult::sync_paths() const { return concat(missing, changed); }
RelativePaths PreviewResult::sync_paths() const { return concat(source_only, changed); }

std::string posix_text(const fs::path& path) {
    const std::string& raw = path.native();
    std::string out = !raw.empty() && raw.front() == '/' ? std::string("/") : std::string();
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string::npos) end = raw.size();
        const std::string_view part(raw.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out != "/") out += '/';
            out.append(part);
        }
        start = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

QString posix_qstring(const fs::path& path) { return QString::fromStdString(posix_text(path)); }

bool path_order_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        if (ca == '/') return true;
        if (cb == '/') return false;
        return ca < cb;
    }
    return a.size() < b.size();
}

void sort_path_order(std::vector<std::string>& posix_paths) {
    std::sort(posix_paths.begin(), posix_paths.end(),
              [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
}

RelativePaths to_relative_paths(const std::vector<std::string>& posix_paths) {
    RelativePaths paths;
    paths.reserve(posix_paths.size());
    for (const std::string& text : posix_paths) paths.emplace_back(text);
    return paths;
}

void iter_source_files(const fs::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit) {
    const WalkFilter filter(patterns);
    const std::string root_text = root.native();
    // Folders still to visit, the next one last; relative paths, "" for the root.
    std::vector<std::string> pending{std::string()};
    Listing listing;
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        listing.files.clear();
        listing.folders.clear();
        const bool is_root = relative.empty();
        if (!list_folder(is_root ? root_text : detail::join_path(root_text, relative), is_root, listing)) continue;
        const std::string prefix = relative.empty() ? std::string() : relative + '/';
        for (const std::string& name : listing.files) {
            std::string path = prefix + name;
            if (!filter.excluded(path, name)) visit(path);
        }
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
            std::string path = prefix + *it;
            if (!filter.excluded(path, *it)) pending.push_back(std::move(path));
        }
    }
}

namespace detail {

std::string join_path(const std::string& root, std::string_view relative) {
    std::string full;
    full.reserve(root.size() + 1 + relative.size());
    full = root;
    if (!full.empty() && full.back() != '/') full += '/';
    full.append(relative);
    return full;
}

FileStamp stat_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw_errno(errno, path);
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

std::optional<FileStamp> regular_file_stamp(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return std::nullopt;
        throw_errno(errno, path);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

StatCursor::~StatCursor() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

int StatCursor::lookup(std::string_view relative, struct ::stat& out) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (!folder_open_ || folder != folder_) {
        if (folder_fd_ >= 0) ::close(folder_fd_);
        folder_.assign(folder);
        const std::string path = folder.empty() ? root_ : join_path(root_, folder);
        folder_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder_open_ = true;
    }
    if (folder_fd_ < 0) {
        // The folder cannot be opened: the whole path's own lookup gives the reason.
        const std::string full = join_path(root_, relative);
        return ::stat(full.c_str(), &out) == 0 ? 0 : errno;
    }
    return ::fstatat(folder_fd_, name.c_str(), &out, 0) == 0 ? 0 : errno;
}

FileStamp StatCursor::stat_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) throw_errno(error, join_path(root_, relative));
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

std::optional<FileStamp> StatCursor::regular_file_stamp(std::string_view relative) {
    struct stat st{};
    if (const int error = lookup(relative, st)) {
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) return std::nullopt;
        throw_errno(error, join_path(root_, relative));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), whole_seconds(st.st_mtim)};
}

bool stamps_differ(const FileStamp& a, const FileStamp& b) {
    return a.size != b.size || a.whole_seconds != b.whole_seconds;
}

} // namespace detail

bool files_differ(const fs::path& source_file, const fs::path& target_file) {
    const auto target = detail::regular_file_stamp(target_file.native());
    if (!target) return true;
    return detail::stamps_differ(detail::stat_stamp(source_file.native()), *target);
}

void raise_if_cancelled(const ShouldCancel& should_cancel) {
    if (cancel_requested(should_cancel)) throw SyncCancelled(QStringLiteral("Operation canceled by user."));
}

bool RelativeFileMap::contains(std::string_view relative) const {
    const auto it = std::lower_bound(paths_.begin(), paths_.end(), relative,
                                     [](const std::string& a, std::string_view b) { return path_order_less(a, b); });
    return it != paths_.end() && *it == relative;
}

} // namespace quillmere::folder_sync
