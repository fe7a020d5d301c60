/*
 * Notes which target files and folders the copies changed, then forces them to disk. Copy threads
 * report paths to WrittenFiles, which guards its sets with one mutex. Once they are done,
 * make_durable weighs that record against the system's unwritten bytes through durable_way. It
 * then either runs sync_one for each path on a worker pool or makes one syncfs call. A path that
 * cannot be synced alone leads from the first way into the second, while a real sync failure is
 * thrown.
 */
#include "folder_sync/engine/copy/durable_writes.h"

#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/output/fs_errors.h"

#include "base/safe_file.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// Below this much unwritten data beside the copies' own, one sync of the file system costs less than a sync of
// each file.
constexpr std::int64_t LITTLE_UNWRITTEN_BYTES = std::int64_t{16} << 20;
// Syncs waiting at once: the disk's journal takes concurrent ones in one commit.
constexpr int SYNC_THREADS = 32;

// "a/b.txt" gives "a"; "b.txt" gives "", which stands for the root.
std::string parent_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string name_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Adds the Dirty and Writeback lines, given in KiB: 100 kB and 20 kB make 122880 bytes.
// WritebackTmp does not match, since the colon must follow directly.
std::optional<std::int64_t> system_unwritten_bytes() {
    FILE* meminfo = std::fopen("/proc/meminfo", "re");
    if (!meminfo) return std::nullopt;
    char line[256];
    std::int64_t total = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, meminfo)) {
        long long kib = 0;
        if (std::sscanf(line, "Dirty: %lld kB", &kib) == 1 || std::sscanf(line, "Writeback: %lld kB", &kib) == 1) {
            total += static_cast<std::int64_t>(kib) * 1024;
            ++found;
        }
    }
    std::fclose(meminfo);
    // Half a total would look like little unwritten data and tip durable_way towards the whole
    // file system, so it counts as unknown.
    if (found < 2) return std::nullopt;
    return total;
}

int errno_of(int result) { return result == 0 ? 0 : errno; }

// not_ours needs no further work; a single cannot makes sync_each return false, and the whole file
// system is synced instead.
enum class Outcome { synced, not_ours, cannot };

// A sync that the file system refuses for this kind of file: the whole file system's sync still serves.
bool refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF; }

Outcome sync_one(const fs::path& target_root, const std::string& relative, bool is_folder, const DiskSync& disk) {
    std::optional<TargetFolder> folder;
    try {
        folder = TargetFolder::find(target_root, is_folder ? relative : parent_of(relative));
    } catch (const LocalFileError&) {
        return Outcome::cannot;  // a link on the way, or a linked root: only the file system's sync reaches it
    } catch (const std::system_error&) {
        return Outcome::cannot;
    }
    if (!folder) return Outcome::not_ours;
    int error = 0;
    if (is_folder) {
        error = disk.folder ? disk.folder(folder->held().fd(), relative) : errno_of(::fsync(folder->held().fd()));
    } else {
        const std::string name = name_of(relative);
        // The entry may have been swapped since the copy: O_NOFOLLOW turns a link into ELOOP, and
        // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then sorts out.
        const base::UniqueFd fd(::openat(folder->held().fd(), name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? Outcome::not_ours : Outcome::cannot;
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) return Outcome::cannot;
        if (!S_ISREG(st.st_mode)) return Outcome::not_ours;
        error = disk.file ? disk.file(fd.get(), relative) : errno_of(::fsync(fd.get()));
    }
    if (error == 0) return Outcome::synced;
    if (refused(error)) return Outcome::cannot;
    // Other errors, such as EIO, mean the data may not be on disk, so they are thrown and not
    // passed on to another kind of sync.
    throw_errno(error, is_folder ? folder->held().path() : folder->path_of(name_of(relative)));
}

// Syncs every file and folder written; false when one could not be synced on its own.
bool sync_each(const fs::path& target_root, const WrittenFiles& written, const DiskSync& disk) {
    struct Item {
        std::string relative;
        bool is_folder;
    };
    // Filled completely before the first submit, because the tasks hold references to its
    // elements; declared before the pool, so it also outlives the workers.
    std::vector<Item> items;
    for (auto& file : written.files()) items.push_back({std::move(file), false});
    for (auto& folder : written.folders()) items.push_back({std::move(folder), true});
    std::atomic<bool> cannot{false};
    base::WorkerPool pool({.workers = std::min<int>(SYNC_THREADS, static_cast<int>(items.size()))});
    for (const Item& item : items) {
        const auto queued = pool.submit([&](int) {
            if (sync_one(target_root, item.relative, item.is_folder, disk) == Outcome::cannot) cannot.store(true);
        });
        if (!queued) break;
    }
    pool.wait();
    return !cannot.load();
}

void sync_file_system(const fs::path& target_root, const DiskSync& disk) {
    // A target folder that cannot be opened holds no copy.
    const base::UniqueFd root(::open(target_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    const int error = disk.file_system ? disk.file_system(root.get()) : errno_of(::syncfs(root.get()));
    if (error != 0) throw_errno(error, target_root);
}

} // namespace

// The caller holds mutex_. Bytes are added before the bound is tested, so they go on counting
// after the lists are dropped; a file noted twice adds its bytes twice but its name once. With a
// bound of 1024, the 1025th distinct name drops both lists.
void WrittenFiles::add_file_locked(const std::string& relative, std::int64_t bytes) {
    bytes_ += std::max<std::int64_t>(bytes, 0);
    if (too_many_) return;
    files_.insert(relative);
    if (files_.size() > most_files_) {
        too_many_ = true;
        files_.clear();
        folders_.clear();
    }
}

void WrittenFiles::add_folder_locked(const std::string& relative) {
    if (!too_many_) folders_.insert(relative);
}

void WrittenFiles::file(const std::string& relative, std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    add_file_locked(relative, bytes);
    // An fsync of a file does not cover the entry that names it, so the folder needs its own.
    add_folder_locked(parent_of(relative));
}

void WrittenFiles::made_folder(const std::string& relative) {
    const std::lock_guard lock(mutex_);
    add_folder_locked(parent_of(relative));
}

void WrittenFiles::file_and_its_folders(const std::string& relative, std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    add_file_locked(relative, bytes);
    // "a/b/c.txt" notes "a/b", "a" and "". The test comes after the insert so that the root is
    // noted too.
    std::string folder = relative;
    do {
        folder = parent_of(folder);
        add_folder_locked(folder);
    } while (!folder.empty());
}

bool WrittenFiles::empty() const {
    const std::lock_guard lock(mutex_);
    // Past the bound both sets are empty although much was written, hence the test of too_many_.
    return !too_many_ && files_.empty() && folders_.empty();
}

bool WrittenFiles::too_many() const {
    const std::lock_guard lock(mutex_);
    return too_many_;
}

std::size_t WrittenFiles::file_count() const {
    const std::lock_guard lock(mutex_);
    return files_.size();
}

std::int64_t WrittenFiles::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<std::string> WrittenFiles::files() const {
    const std::lock_guard lock(mutex_);
    return {files_.begin(), files_.end()};
}

std::vector<std::string> WrittenFiles::folders() const {
    const std::lock_guard lock(mutex_);
    return {folders_.begin(), folders_.end()};
}

DurableWay durable_way(const WrittenFiles& written, std::optional<std::int64_t> unwritten_bytes) {
    if (written.too_many()) return DurableWay::whole_file_system;
    if (written.empty()) return DurableWay::nothing;
    // With 100 MiB unwritten and 90 MiB from the copies, 10 MiB is below the limit of 16 and one
    // sync serves; with 200 MiB the rest is 110 and each file is synced. An unknown amount also
    // means each file. The difference can be negative when the copies' pages are already on disk.
    if (unwritten_bytes && *unwritten_bytes - written.bytes() < LITTLE_UNWRITTEN_BYTES) {
        return DurableWay::whole_file_system;
    }
    return DurableWay::each_file;
}

void make_durable(const fs::path& target_root, const WrittenFiles& written, const DiskSync& disk) {
    const std::optional<std::int64_t> unwritten = disk.unwritten_bytes ? disk.unwritten_bytes() : system_unwritten_bytes();
    switch (durable_way(written, unwritten)) {
    case DurableWay::nothing: return;
    case DurableWay::each_file:
        // On false, control goes on to the sync of the whole file system, which also covers the
        // paths already synced here.
        if (sync_each(target_root, written, disk)) return;
        break;
    case DurableWay::whole_file_system: break;
    }
    sync_file_system(target_root, disk);
}

} // namespace quillmere::folder_sync
