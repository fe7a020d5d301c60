#include "folder_sync/engine/scan/walk.h"

#include "folder_sync/engine/scan/own_temporaries.h"
#include "folder_sync/engine/scan/path_order.h"
#include "folder_sync/engine/scan/relative_paths.h"

#include "base/ordered_walk.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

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

// One folder as a worker listed it: the relative paths of its files that no pattern excludes, in name
// order, and its own temporaries with the folder's descriptor, kept open only while such names wait.
struct Listing {
    int error = 0;  // the folder could not be listed
    PathList files;  // one block per folder rather than a string per file
    std::vector<std::string> temporaries;
    int fd = -1;

    Listing() = default;
    Listing(Listing&& other) noexcept
        : error(other.error), files(std::move(other.files)),
          temporaries(std::move(other.temporaries)), fd(std::exchange(other.fd, -1)) {}
    Listing& operator=(Listing&&) = delete;
    ~Listing() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder that is gone, or is no folder any more, was not there to be listed.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// Lists one folder without following links, on a worker thread. The root itself may be reached through a
// link; a subfolder that was swapped for a link since it was listed is not entered. A listing cut off by a
// read error counts as none.
Listing list_folder(const std::string& root, const std::string& relative, const WalkFilter& filter,
                    const WalkOptions& options, std::vector<std::string>& subfolders) {
    Listing out;
    const bool is_root = relative.empty();
    const std::string folder = is_root ? root : detail::join_path(root, relative);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
    const int fd = options.open_folder ? options.open_folder(folder, flags) : ::open(folder.c_str(), flags);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        out.error = errno;
        ::close(fd);
        return out;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                out.error = errno;
                return out;
            }
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            (options.own_temporary && own_temporary_token(name) ? out.temporaries : files).emplace_back(name);
        } else if (type == DT_DIR) {
            folders.emplace_back(name);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    const std::string prefix = is_root ? std::string() : relative + '/';
    std::string path;
    for (const std::string& name : files) {
        path.assign(prefix).append(name);
        if (!filter.excluded(path, name)) out.files.push_back(path);
    }
    for (const std::string& name : folders) {
        path.assign(prefix).append(name);
        if (!filter.excluded(path, name)) subfolders.push_back(path);
    }
    // Without a descriptor of their own (none left), the temporaries wait for a later run.
    if (options.own_temporary && !out.temporaries.empty()) out.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (out.fd < 0) out.temporaries.clear();
    return out;
}

} // namespace

void iter_source_files(const fs::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit, const WalkOptions& options) {
    const WalkFilter filter(patterns);
    const std::string root_text = root.native();
    std::string path;  // the visitor's, reused from file to file
    base::ordered_walk<Listing>(
        std::string(),
        [&](const std::string& relative, std::vector<std::string>& subfolders) {
            return list_folder(root_text, relative, filter, options, subfolders);
        },
        [&](const std::string& relative, Listing& listing) {
            if (listing.error != 0) {
                if (options.unlistable && !vanished(listing.error)) options.unlistable(relative, listing.error);
                return;
            }
            for (const std::string& name : listing.temporaries) options.own_temporary(listing.fd, name);
            for (std::size_t i = 0; i < listing.files.size(); ++i) {
                path.assign(listing.files[i]);
                visit(path);
            }
        },
        {.workers = std::max(1, options.workers)});
}

} // namespace quillmere::folder_sync
