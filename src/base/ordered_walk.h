#pragma once

// A tree walk whose folders are listed on worker threads while the caller sees them in sequential preorder.
//
//   ordered_walk<Listing>(root, list, visit, options)
//
// `list(folder, subfolders)` runs on a worker thread, once per folder, and returns that folder's Listing (any
// movable type). It appends to `subfolders` the folders to enter, in the order they are to be visited; only
// those are entered, so filters belong here and must be safe to call from several threads at once. Folders are
// plain texts: the root is given, every other one is what a listing named (a path, a key, anything).
//
// `visit(folder, listing)` runs on the calling thread, in exactly the order of a sequential walk: a folder's
// own listing, then each of its subfolders with everything below it, in the order its listing gave. The
// listing may be moved from. `visit` may throw to stop the walk.
//
// What `list` throws is rethrown on the calling thread when the walk reaches that folder, after every folder
// before it was visited; its subfolders are not entered. Whatever leaves the walk, the workers have stopped
// and been joined, and every listing not yet visited is destroyed, before ordered_walk returns.
//
// Bounds: at most `workers` listings run at once, and at most `window` folders are listed ahead of the
// visitor (one more when the folder the visitor waits for is not listed yet), so a Listing that holds memory
// or a descriptor holds it for a bounded number of folders only.
//
//   walk_folders<Listing>(root, list, visit, options)
//
// The same walk over local folder trees in which every folder below a root is opened from an open folder
// above it (openat, one component at a time, O_NOFOLLOW | O_DIRECTORY), never by its whole path: depth is
// no limit, and a folder that was swapped for a link since its parent was listed is not entered. Folders are
// named by their path relative to the roots ("" for the roots, "a/b" below them); `list(folder, subfolders)`
// gets a `WalkedFolder` and appends the relative paths of the subfolders to enter, each one name below it.
// With several roots, a subfolder is opened below every root whose folder above it is open (absent there: its
// open fails). The roots themselves are opened as given, links and all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace quillmere::base {

struct OrderedWalkOptions {
    int workers = 0;          // listing threads; below 1: the processors the process may use, at most 8
    std::size_t window = 0;   // folders listed ahead of the visitor at most; 0: 4 per worker
};

// A folder of walk_folders as its listing gets it: open below each root that has it.
struct WalkedFolder {
    const std::string& relative;  // "" for the roots
    std::span<const int> fds;     // per root: open while the listing runs (the walk closes it), or -1
    std::span<const int> errors;  // per root: errno of the failed open, else 0 (also 0 where the folder above is not open)

    int fd() const { return fds[0]; }  // of a walk of one root
    int error() const { return errors[0]; }
};

// Inside a listing of ordered_walk or walk_folders: runs `job(i)` for every i below `count`, on this thread and on
// those of the walk's workers that have no folder to list meanwhile, and returns once every job has run. For the
// per-entry work of a large folder, which would hold up the walk on one thread otherwise. What a job throws is
// rethrown here once the jobs already started have ended (the first, when several throw); the jobs not started
// yet do not run then. Outside a listing the jobs run on this thread, one after the other.
void share_listing_work(std::size_t count, const std::function<void(std::size_t)>& job);

// Opens one folder of walk_folders: a root with AT_FDCWD and its path, every other folder with the descriptor
// of the folder above it and its name; `root` is the index of the root and `relative` names the folder for
// messages. Returns a descriptor, or -1 with errno set, as openat does. Tests put failing ones in.
using OpenFolderAt = std::function<int(int parent_fd, const std::string& name, std::size_t root,
                                       const std::string& relative, int flags)>;

struct FolderWalkOptions {
    int workers = 0;             // as OrderedWalkOptions
    std::size_t window = 0;      // as OrderedWalkOptions
    // Folders kept open at most so that their subfolders open with one call each; beyond it a subfolder is
    // reached from an open folder further up, one name at a time. Listings in progress hold one more each.
    std::size_t held_folders = 64;
    OpenFolderAt open_folder{};  // none: openat
};

// The entries of an open folder, read with getdents64 (the descriptor is left open, its position at the end).
// `entry(name, type, inode)` gets every entry but "." and ".."; `type` is the dirent type (DT_UNKNOWN on file
// systems that do not say); it must not read another folder itself (the buffer is the thread's). Returns 0, or
// the errno of a failed read.
template <class Entry>
int read_folder_entries(int fd, Entry&& entry);

class NameList;

// The entries of an open folder as the scans walk them: folders into `folders`, everything else into `files`,
// but a link to a folder, which is neither entered nor listed. Returns read_folder_entries' result.
int read_folders_and_files(int fd, NameList& folders, NameList& files);

// Byte order of two names, which for UTF-8 is code-point order; eight bytes at a time, since names of one folder
// often share long beginnings.
bool name_less(std::string_view a, std::string_view b) noexcept;

// The names of one folder in one buffer, each kept NUL-terminated for the *at calls.
class NameList {
public:
    void add(const char* name);
    // Keeps the room, for a list that is filled again folder after folder.
    void clear() noexcept {
        arena_.clear();
        spans_.clear();
    }
    std::size_t size() const noexcept { return spans_.size(); }
    // In name order; the views stay valid until the next add.
    std::vector<std::string_view> sorted() const;
    // In the order added.
    std::string_view operator[](std::size_t i) const noexcept {
        return {arena_.data() + spans_[i].first, spans_[i].second};
    }

private:
    std::string arena_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// A digest of a folder's entries in the order the system lists them: two listings with the same digest found the
// same names with the same inodes (a file system lists an unchanged folder in the same order).
class EntryDigest {
public:
    void add(std::string_view name, ino_t inode) noexcept;
    std::uint64_t value() const noexcept { return value_; }

private:
    std::uint64_t value_ = 0x9e3779b97f4a7c15ULL;
};

namespace detail {
using ErasedList = std::function<std::shared_ptr<void>(const std::string& folder, std::vector<std::string>& subfolders)>;
using ErasedVisit = std::function<void(const std::string& folder, void* listing)>;
void ordered_walk_erased(std::string root, const ErasedList& list, const ErasedVisit& visit,
                         const OrderedWalkOptions& options);

// A listing that may leave something to the listings of its subfolders (`bequest`, kept until each of them has
// been listed); `inherited` is the parent's (null for the root).
using ErasedInheritingList = std::function<std::shared_ptr<void>(
    const std::string& folder, const std::shared_ptr<void>& inherited, std::vector<std::string>& subfolders,
    std::shared_ptr<void>& bequest)>;
void ordered_walk_inheriting(std::string root, const ErasedInheritingList& list, const ErasedVisit& visit,
                             const OrderedWalkOptions& options);

using ErasedFolderList = std::function<std::shared_ptr<void>(const WalkedFolder& folder, std::vector<std::string>& subfolders)>;
void walk_folders_erased(const std::vector<std::string>& roots, const ErasedFolderList& list,
                         const ErasedVisit& visit, const FolderWalkOptions& options);

// One getdents64 buffer's worth of entries, for read_folder_entries.
struct EntryBuffer {
    static constexpr std::size_t SIZE = 32 * 1024;
    alignas(8) char bytes[SIZE];
};
// Fills the buffer; the byte count, 0 at the end, or -errno.
long read_entries(int fd, EntryBuffer& buffer);
struct RawEntry {
    ino_t inode;
    unsigned char type;
    const char* name;
};
// The entry at `offset` of a filled buffer and the offset of the next one.
std::pair<RawEntry, std::size_t> entry_at(const EntryBuffer& buffer, std::size_t offset);
EntryBuffer& thread_entry_buffer();
} // namespace detail

template <class Listing, class List, class Visit>
void ordered_walk(std::string root, List&& list, Visit&& visit, const OrderedWalkOptions& options = {}) {
    detail::ordered_walk_erased(
        std::move(root),
        [&list](const std::string& folder, std::vector<std::string>& subfolders) -> std::shared_ptr<void> {
            return std::make_shared<Listing>(list(folder, subfolders));
        },
        [&visit](const std::string& folder, void* listing) { visit(folder, *static_cast<Listing*>(listing)); },
        options);
}

// One or more roots walked as one tree: a folder is listed once for all the roots that have it.
template <class Listing, class List, class Visit>
void walk_folders(const std::vector<std::string>& roots, List&& list, Visit&& visit,
                  const FolderWalkOptions& options = {}) {
    detail::walk_folders_erased(
        roots,
        [&list](const WalkedFolder& folder, std::vector<std::string>& subfolders) -> std::shared_ptr<void> {
            return std::make_shared<Listing>(list(folder, subfolders));
        },
        [&visit](const std::string& folder, void* listing) { visit(folder, *static_cast<Listing*>(listing)); },
        options);
}

template <class Entry>
int read_folder_entries(int fd, Entry&& entry) {
    detail::EntryBuffer& buffer = detail::thread_entry_buffer();
    for (;;) {
        const long filled = detail::read_entries(fd, buffer);
        if (filled < 0) return static_cast<int>(-filled);
        if (filled == 0) return 0;
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(filled);) {
            const auto [raw, next] = detail::entry_at(buffer, offset);
            offset = next;
            const char* name = raw.name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            entry(name, raw.type, raw.inode);
        }
    }
}

} // namespace quillmere::base
