#include "folder_sync/engine/scan/walk.h"

#include "folder_sync/engine/compare/file_stamp.h"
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
#include <time.h>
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

    // An entry named `name` of the folder at `folder` (relative; "" for the root).
    bool excluded(const std::string& folder, std::string_view name) const {
        if (name_may_match(name) &&
            storage::is_excluded_path(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                      name_patterns_)) {
            return true;
        }
        if (path_patterns_.isEmpty()) return false;
        std::string relative = folder.empty() ? std::string() : folder + '/';
        relative.append(name);
        return storage::is_excluded_path(QString::fromStdString(relative), path_patterns_);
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

// The entries of one open folder that a walk keeps: regular files and folders that no pattern excludes, each in
// name order, and this program's temporaries apart when the walk takes them; the views point into the name
// lists, so the entries stay where they are made. A listing cut off by a read error counts as none. Each
// listing thread fills the same ones folder after folder, which spares allocations on trees of small folders.
struct FolderEntries {
    FolderEntries() = default;
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    void clear() noexcept {
        error = 0;
        files.clear();
        folders.clear();
        temporaries.clear();
        digest = 0;
        stamp = FolderStamp();
        file_names.clear();
        folder_names.clear();
    }

    int error = 0;
    std::vector<std::string_view> files;
    std::vector<std::string_view> folders;
    std::vector<std::string> temporaries;
    std::uint64_t digest = 0;  // of every entry, as listed
    FolderStamp stamp;
    base::NameList file_names;
    base::NameList folder_names;
};

// A listing thread's entries for the folder it lists (one per side).
FolderEntries& thread_entries(std::size_t side) {
    thread_local FolderEntries entries[2];
    FolderEntries& out = entries[side];
    out.clear();
    return out;
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The entries of an open folder as they are listed, neither filtered nor sorted yet.
void read_entries(int fd, bool take_temporaries, FolderEntries& out) {
    // The folder's own status before its entries are read, so that any change after it shows.
    struct stat st{};
    if (::fstat(fd, &st) == 0) {
        struct timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t changed = nanoseconds(st.st_ctim);
        out.stamp = folder_stamp_of(st, changed < nanoseconds(now) - std::int64_t{SETTLED_SECONDS} * 1'000'000'000);
    }
    base::EntryDigest digest;
    const int error = base::read_folder_entries(fd, [&](const char* name, unsigned char type, ino_t inode) {
        digest.add(name, inode);
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            if (take_temporaries && own_temporary_token(name)) {
                out.temporaries.emplace_back(name);
            } else {
                out.file_names.add(name);
            }
        } else if (type == DT_DIR) {
            out.folder_names.add(name);
        }
    });
    if (error != 0) {
        out.error = error;
        out.temporaries.clear();
        return;
    }
    out.digest = digest.value();
}

// The files and folders of a listing that no pattern excludes, each in name order.
void keep_sorted(const std::string& relative, const WalkFilter& filter, FolderEntries& out) {
    if (out.error != 0) return;
    const auto kept = [&](const base::NameList& names, std::vector<std::string_view>& into) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!filter.excluded(relative, names[i])) into.push_back(names[i]);
        }
        std::sort(into.begin(), into.end(), base::name_less);
    };
    kept(out.file_names, out.files);
    kept(out.folder_names, out.folders);
}

void read_folder(int fd, const std::string& relative, const WalkFilter& filter, bool take_temporaries,
                 FolderEntries& out) {
    read_entries(fd, take_temporaries, out);
    keep_sorted(relative, filter, out);
}

std::string child_path(const std::string& relative, std::string_view name) {
    std::string out;
    out.reserve(relative.size() + name.size() + 1);
    if (!relative.empty()) (out += relative) += '/';
    out += name;
    return out;
}

// The paths of a folder's files made below it, in one block of the size they need.
PathList children_of(const std::string& folder, const std::vector<std::string_view>& names) {
    std::size_t bytes = 0;
    for (const std::string_view name : names) bytes += name.size();
    PathList out;
    out.reserve(names.size(), bytes + names.size() * (folder.empty() ? 0 : folder.size() + 1));
    for (const std::string_view name : names) out.push_back_child(folder, name);
    return out;
}

// The walk's seam in the form of the folder sync's: whole paths for tests to match.
base::OpenFolderAt open_seam(const OpenFolder& open_folder, const std::vector<std::string>& roots) {
    if (!open_folder) return {};
    return [&open_folder, &roots](int parent, const std::string& name, std::size_t root, const std::string& relative,
                                  int flags) {
        return open_folder(parent, name, relative.empty() ? roots[root] : detail::join_path(roots[root], relative), flags);
    };
}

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

Listing list_folder(const base::WalkedFolder& folder, const WalkFilter& filter, const WalkOptions& options,
                    std::vector<std::string>& subfolders) {
    Listing out;
    if (folder.fd() < 0) {
        out.error = folder.error();
        return out;
    }
    FolderEntries& entries = thread_entries(0);
    read_folder(folder.fd(), folder.relative, filter, static_cast<bool>(options.own_temporary), entries);
    if (entries.error != 0) {
        out.error = entries.error;
        return out;
    }
    out.files = children_of(folder.relative, entries.files);
    for (const std::string_view name : entries.folders) subfolders.push_back(child_path(folder.relative, name));
    // Without a descriptor of their own (none left), the temporaries wait for a later run.
    if (options.own_temporary && !entries.temporaries.empty()) {
        out.fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        if (out.fd >= 0) out.temporaries = std::move(entries.temporaries);
    }
    return out;
}

// What the walk found of a file that both sides list.
struct Pairing {
    PairState state = PairState::unchanged;
    int error = 0;           // of a failed one
    bool on_target = false;  // of a failed one: the target's status failed
};

// The status of a file that both sides list, read through each side's folder; links are followed as a lookup
// of the path would.
Pairing pair_state(int source_fd, int target_fd, const char* name) {
    struct stat target{};
    if (::fstatat(target_fd, name, &target, 0) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG) {
            return {PairState::changed};  // no longer a file there
        }
        return {PairState::failed, error, true};
    }
    if (!S_ISREG(target.st_mode)) return {PairState::changed};
    struct stat source{};
    if (::fstatat(source_fd, name, &source, 0) != 0) return {PairState::failed, errno, false};
    return {detail::stamps_differ(detail::stamp_of(source), detail::stamp_of(target)) ? PairState::changed
                                                                                       : PairState::unchanged};
}

// A folder of this many files shares its listing with the walk's idle workers: its target is read while its source
// is sorted, and the status reads of its files on both sides go in runs of PAIRS_PER_JOB. One large folder would
// keep a worker busy while the others, the window full, wait for it.
constexpr std::size_t LARGE_FOLDER_FILES = 1024;
constexpr std::size_t PAIRS_PER_JOB = 256;

// A preview's listings hold names only, and a large folder takes one worker long enough for the others to list
// many small ones meanwhile: the folders of a real tree are mostly small, and a window of a few per worker left
// the workers waiting more than listing.
constexpr std::size_t PREVIEW_FOLDERS_AHEAD_PER_WORKER = 128;

// The names of a folder's files, in one block of the size they need.
PathList names_of(const std::vector<std::string_view>& names) {
    std::size_t bytes = 0;
    for (const std::string_view name : names) bytes += name.size();
    PathList out;
    out.reserve(names.size(), bytes);
    for (const std::string_view name : names) out.push_back(name);
    return out;
}

PairedFolder list_pair(const base::WalkedFolder& folder, const WalkFilter& filter,
                       std::vector<std::string>& subfolders) {
    PairedFolder out;
    FolderEntries& source = thread_entries(0);
    FolderEntries& target = thread_entries(1);
    if (folder.fds[0] < 0) {
        source.error = folder.errors[0];
    } else {
        read_entries(folder.fds[0], false, source);
    }
    const auto finish_source = [&] { keep_sorted(folder.relative, filter, source); };
    const auto read_target = [&] {
        if (folder.fds[1] < 0) {
            target.error = folder.errors[1];
        } else {
            read_folder(folder.fds[1], folder.relative, filter, false, target);
        }
    };
    // The target of a large folder is read while the source's names are sorted.
    if (source.file_names.size() >= LARGE_FOLDER_FILES) {
        base::share_listing_work(2, [&](std::size_t job) { job == 0 ? finish_source() : read_target(); });
    } else {
        finish_source();
        read_target();
    }
    out.source_error = source.error;
    out.target_error = target.error;
    out.source_digest = source.digest;
    out.target_digest = target.digest;
    out.source_stamp = source.stamp;
    out.target_stamp = target.stamp;
    // Both sides' subfolders, once each, in name order.
    std::size_t i = 0, j = 0;
    while (i < source.folders.size() || j < target.folders.size()) {
        if (j == target.folders.size() ||
            (i < source.folders.size() && base::name_less(source.folders[i], target.folders[j]))) {
            subfolders.push_back(child_path(folder.relative, source.folders[i++]));
        } else if (i == source.folders.size() || base::name_less(target.folders[j], source.folders[i])) {
            subfolders.push_back(child_path(folder.relative, target.folders[j++]));
        } else {
            subfolders.push_back(child_path(folder.relative, source.folders[i]));
            ++i;
            ++j;
        }
    }
    out.source_states.assign(source.files.size(), PairState::one_side);
    out.target_files = target.files.size();
    std::vector<std::string_view> target_only;
    std::vector<std::uint32_t> shared;  // the source files that the target lists too
    j = 0;
    for (std::size_t s = 0; s < source.files.size(); ++s) {
        const std::string_view name = source.files[s];
        while (j < target.files.size() && base::name_less(target.files[j], name)) target_only.push_back(target.files[j++]);
        if (j < target.files.size() && target.files[j] == name) {
            ++j;
            shared.push_back(static_cast<std::uint32_t>(s));
        }
    }
    target_only.insert(target_only.end(), target.files.begin() + static_cast<std::ptrdiff_t>(j), target.files.end());
    std::vector<Pairing> pairings(shared.size());
    const auto pair_run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            pairings[k] = pair_state(folder.fds[0], folder.fds[1], source.files[shared[k]].data());
        }
    };
    if (shared.size() < LARGE_FOLDER_FILES) {
        pair_run(0, shared.size());
    } else {
        base::share_listing_work((shared.size() + PAIRS_PER_JOB - 1) / PAIRS_PER_JOB, [&](std::size_t job) {
            pair_run(job * PAIRS_PER_JOB, std::min(shared.size(), (job + 1) * PAIRS_PER_JOB));
        });
    }
    for (std::size_t k = 0; k < shared.size(); ++k) {
        out.source_states[shared[k]] = pairings[k].state;
        if (pairings[k].state == PairState::failed) {
            out.errors.push_back(pairings[k].error);
            out.failed_on_target.push_back(pairings[k].on_target);
        }
    }
    out.source_files = names_of(source.files);
    out.target_only = names_of(target_only);
    return out;
}

} // namespace

FolderStamp folder_stamp_of(const struct ::stat& st, bool settled) {
    return FolderStamp{.device = st.st_dev,
                       .inode = st.st_ino,
                       .modified_ns = nanoseconds(st.st_mtim),
                       .changed_ns = nanoseconds(st.st_ctim),
                       .settled = settled};
}

bool same_folder_stamp(const FolderStamp& a, const FolderStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

void iter_source_files(const fs::path& root, const QStringList& patterns,
                       const std::function<void(const std::string& relative)>& visit, const WalkOptions& options) {
    const WalkFilter filter(patterns);
    const std::vector<std::string> roots{root.native()};
    std::string path;  // the visitor's, reused from file to file
    base::walk_folders<Listing>(
        roots,
        [&](const base::WalkedFolder& folder, std::vector<std::string>& subfolders) {
            return list_folder(folder, filter, options, subfolders);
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
        {.workers = std::max(1, options.workers), .open_folder = open_seam(options.open_folder, roots)});
}

void walk_both_sides(const fs::path& source, const fs::path& target, const QStringList& patterns,
                     const std::function<void(const std::string& relative, PairedFolder& folder)>& visit,
                     const PairedWalkOptions& options) {
    const WalkFilter filter(patterns);
    const std::vector<std::string> roots{source.native(), target.native()};
    base::walk_folders<PairedFolder>(
        roots,
        [&](const base::WalkedFolder& folder, std::vector<std::string>& subfolders) {
            return list_pair(folder, filter, subfolders);
        },
        [&](const std::string& relative, PairedFolder& folder) {
            if (folder.source_error != 0 && options.source_unlistable && !vanished(folder.source_error)) {
                options.source_unlistable(relative, folder.source_error);
            }
            visit(relative, folder);
        },
        {.workers = std::max(1, options.workers),
         .window = PREVIEW_FOLDERS_AHEAD_PER_WORKER * static_cast<std::size_t>(std::max(1, options.workers)),
         .open_folder = open_seam(options.open_folder, roots)});
}

} // namespace quillmere::folder_sync
