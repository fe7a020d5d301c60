/*
 * Opens folders by walking from a root descriptor one name at a time and remembers the chain of
 * levels. A new path first drops the levels it does not share with the last one, then opens the
 * rest from the deepest shared folder. Levels whose descriptors were closed to stay within the
 * bound keep their names, so they can be opened again on return.
 */
#include "base/folder_cursor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::base {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// At least one descriptor must be held, or let_go_beyond_bound would close the folder that open is
// about to return.
FolderCursor::FolderCursor(std::string root, Links links, std::size_t held)
    : root_(std::move(root)), links_(links), held_(held < 1 ? 1 : held) {}

FolderCursor::~FolderCursor() {
    for (Level& level : levels_) close_fd(level.fd);
    close_fd(root_fd_);
}

// Opens levels_[level] again from the nearest open folder above it.
int FolderCursor::reopen(std::size_t level) {
    const int flags = FOLDER_FLAGS | (links_ == Links::refuse ? O_NOFOLLOW : 0);
    std::size_t from = level;
    while (from > 0 && levels_[from - 1].fd < 0) --from;
    // With two held, opening "a/b/c/d" leaves only c and d open. A move to "a/b/x" drops both, so
    // a is opened from the root and b from a before x.
    for (std::size_t i = from; i <= level; ++i) {
        const int parent = i == 0 ? root_fd_ : levels_[i - 1].fd;
        levels_[i].fd = ::openat(parent, levels_[i].name.c_str(), flags);
        if (levels_[i].fd < 0) return -1;
    }
    return levels_[level].fd;
}

void FolderCursor::let_go_beyond_bound() {
    std::size_t open = 0;
    // Counts from the deepest level up, so the outermost folders are closed first.
    for (std::size_t i = levels_.size(); i-- > 0;) {
        if (levels_[i].fd < 0) continue;
        if (++open > held_) close_fd(levels_[i].fd);
    }
}

int FolderCursor::open(std::string_view relative) {
    if (root_fd_ < 0) {
        root_fd_ = ::open(root_.c_str(), FOLDER_FLAGS);
        if (root_fd_ < 0) return -1;
    }
    std::vector<std::string_view> names;
    for (std::size_t begin = 0; begin < relative.size();) {
        std::size_t slash = relative.find('/', begin);
        if (slash == std::string_view::npos) slash = relative.size();
        // Empty names are skipped: "a//b/" gives "a" and "b".
        if (slash > begin) names.push_back(relative.substr(begin, slash - begin));
        begin = slash + 1;
    }
    // The folders shared with the one opened last stay open.
    std::size_t shared = 0;
    while (shared < names.size() && shared < levels_.size() && levels_[shared].name == names[shared]) ++shared;
    while (levels_.size() > shared) {
        close_fd(levels_.back().fd);
        levels_.pop_back();
    }
    if (names.empty()) return root_fd_;
    // Only the deepest remaining level must be open, as openat needs just the direct parent.
    if (!levels_.empty() && levels_.back().fd < 0) {
        if (reopen(levels_.size() - 1) < 0) return -1;
        let_go_beyond_bound();
    }
    const int flags = FOLDER_FLAGS | (links_ == Links::refuse ? O_NOFOLLOW : 0);
    for (std::size_t i = levels_.size(); i < names.size(); ++i) {
        const int parent = levels_.empty() ? root_fd_ : levels_.back().fd;
        const int fd = ::openat(parent, std::string(names[i]).c_str(), flags);
        if (fd < 0) return -1;  // the folders above stay open for the next call
        levels_.push_back(Level{std::string(names[i]), fd});
        let_go_beyond_bound();
    }
    return levels_.back().fd;
}

} // namespace quillmere::base
