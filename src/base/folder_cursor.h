#pragma once

// Opening many folders below one root, by descriptor. Each folder is opened from the one above it, one name
// at a time, and the folders on the way to the last one stay open, so that the next folder nearby (the next
// in path order, say) opens with the names that differ only. Depth is no limit; at most `held` descriptors
// are kept besides the root's, the ones nearest the last folder. One cursor per thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::base {

class FolderCursor {
public:
    enum class Links {
        refuse,  // a link on the way below the root fails (ENOTDIR or ELOOP), as the walks never enter one
        follow,  // links on the way are followed, as a lookup of the whole path would
    };

    explicit FolderCursor(std::string root, Links links = Links::refuse, std::size_t held = 32);
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;
    ~FolderCursor();

    // The folder at `relative` ("" for the root; names separated by "/"): a descriptor that the cursor owns,
    // valid until the next call, or -1 with errno set by the open that failed. The root is opened as given.
    int open(std::string_view relative);

    const std::string& root() const { return root_; }

private:
    struct Level {
        std::string name;
        int fd = -1;  // -1: let go to stay within the bound, opened again when needed
    };
    int reopen(std::size_t level);
    void let_go_beyond_bound();

    std::string root_;
    Links links_;
    std::size_t held_;
    int root_fd_ = -1;
    std::vector<Level> levels_;  // the folders below the root on the way to the last one opened
};

} // namespace quillmere::base
