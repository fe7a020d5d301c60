#pragma once

// What the copies of one sync wrote into the target, and the wait that puts it on disk before the sync says it
// is done. A sync of the whole file system waits for every unwritten page there, another program's gigabytes
// too; so a sync that wrote few files waits for those files and the folders that name them, unless the file
// system holds so little else that one sync of it all costs less.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::folder_sync {

// The target files that the copies wrote and the target folders whose entries they changed, as relative POSIX
// paths ("" is the root). Past `most_files` files it keeps no list, and only a sync of the whole file system
// serves. Safe from any thread.
class WrittenFiles {
public:
    static constexpr std::size_t default_most_files = 1024;
    explicit WrittenFiles(std::size_t most_files = default_most_files) : most_files_(most_files) {}

    // A file of `bytes` bytes named at `relative`; its folder changed.
    void file(const std::string& relative, std::int64_t bytes);
    // A folder made at `relative`; its parent changed.
    void made_folder(const std::string& relative);
    // A file that another program may have written, making any folder on its way: every folder from the root
    // down to it counts as changed.
    void file_and_its_folders(const std::string& relative, std::int64_t bytes);

    bool empty() const;
    bool too_many() const;
    std::size_t file_count() const;
    std::int64_t bytes() const;  // of every file noted, past the bound too
    std::vector<std::string> files() const;
    std::vector<std::string> folders() const;

private:
    void add_file_locked(const std::string& relative, std::int64_t bytes);
    void add_folder_locked(const std::string& relative);

    mutable std::mutex mutex_;
    const std::size_t most_files_;
    bool too_many_ = false;
    std::int64_t bytes_ = 0;
    std::set<std::string> files_;
    std::set<std::string> folders_;
};

// The calls that put data on disk, each given an open descriptor (and the relative path it was opened by),
// returning 0 or an errno; tests watch them. Empty members do the real thing.
struct DiskSync {
    std::function<int(int fd, const std::string& relative)> file{};    // fsync
    std::function<int(int fd, const std::string& relative)> folder{};  // fsync
    std::function<int(int fd)> file_system{};                          // syncfs
    // The bytes the whole system holds that are not on disk yet (dirty or being written back); none when it
    // cannot tell. Default: from /proc/meminfo.
    std::function<std::optional<std::int64_t>()> unwritten_bytes{};
};

enum class DurableWay {
    nothing,            // nothing was written
    each_file,          // the files written and the folders changed, each on its own
    whole_file_system,  // one sync of the target's file system
};

// Each file when the copies wrote few and the system holds more unwritten data beside theirs than a sync of it
// all could wait for at little cost (another program's, most likely); the whole file system otherwise.
DurableWay durable_way(const WrittenFiles& written, std::optional<std::int64_t> unwritten_bytes);

// Puts on disk what the copies wrote below `target_root`, in the way durable_way chooses; files and folders are
// synced on a few threads at once. A file or folder that is gone, or that something else stands in for now, is
// no longer the sync's to keep; one that cannot be opened for its sync sends it to the whole file system.
// Throws std::system_error when a sync fails.
void make_durable(const std::filesystem::path& target_root, const WrittenFiles& written, const DiskSync& disk = {});

} // namespace quillmere::folder_sync
