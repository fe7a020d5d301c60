#pragma once

// A thread that swaps a folder with a symbolic link to a folder elsewhere, again and again
// (renameat2 RENAME_EXCHANGE), so that whatever is checked by path and then acted on by path sees two
// different folders. Tests run an operation against it and then compare what lies outside the root.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace quillmere::testing {

class FolderSwapRacer {
public:
    // `folder` is a real folder; a link to `elsewhere` is made beside it and the two change places until stop().
    FolderSwapRacer(std::filesystem::path folder, const std::filesystem::path& elsewhere);
    FolderSwapRacer(const FolderSwapRacer&) = delete;
    FolderSwapRacer& operator=(const FolderSwapRacer&) = delete;
    ~FolderSwapRacer();

    void start();
    // Stops the thread and leaves the real folder at its own name again.
    void stop();
    std::int64_t swaps() const { return swaps_.load(); }

private:
    void swap_once();

    std::filesystem::path folder_;
    std::filesystem::path link_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> swaps_{0};
};

// Everything under a folder, never following a link: relative path -> "dir", "link:<target>" or
// "file:<size>:<content>" (content cut at 64 KiB), for before-and-after comparisons.
std::map<std::string, std::string> tree_state(const std::filesystem::path& folder);

} // namespace quillmere::testing
