/*
 * Exchanges a folder and a symbolic link beside it in a loop on a second thread, and reads a tree
 * into a map for comparison. Exchanges are counted, and an odd count means the link holds the
 * folder's name. One atomic flag starts and ends the loop, and the destructor stops it before
 * removing the link.
 */
#include "folder_swap_racer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>

namespace fs = std::filesystem;

namespace quillmere::testing {

FolderSwapRacer::FolderSwapRacer(fs::path folder, const fs::path& elsewhere)
    : folder_(std::move(folder)), link_(folder_.parent_path() / ("." + folder_.filename().string() + ".racer-link")) {
    fs::create_symlink(elsewhere, link_);
}

FolderSwapRacer::~FolderSwapRacer() {
    stop();
    std::error_code ignored;
    fs::remove(link_, ignored);
}

void FolderSwapRacer::swap_once() {
    // The exchange is one atomic step, so neither name is ever absent to a concurrent reader.
    if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
        throw std::system_error(errno, std::generic_category(), "RENAME_EXCHANGE " + folder_.string());
    }
    swaps_.fetch_add(1);
}

void FolderSwapRacer::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] {
        while (running_.load()) {
            swap_once();
            sched_yield();
        }
    });
}

void FolderSwapRacer::stop() {
    if (!running_.exchange(false)) return;
    thread_.join();
    // Read after the join, since the loop may swap once more after the flag falls: after 7 swaps
    // an eighth puts the folder back.
    if (swaps_.load() % 2 != 0) swap_once();
}

std::map<std::string, std::string> tree_state(const fs::path& folder) {
    std::map<std::string, std::string> state;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(folder);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            state[relative.string()] = "link:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            state[relative.string()] = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::string content(64 * 1024, '\0');
            in.read(content.data(), static_cast<std::streamsize>(content.size()));
            // A short file ends the read early, so gcount gives its length; of 100000 bytes the
            // first 65536 are kept, and a later change shows only through the size.
            content.resize(static_cast<std::size_t>(in.gcount()));
            state[relative.string()] = "file:" + std::to_string(fs::file_size(it->path())) + ":" + content;
        }
    }
    if (error) throw std::system_error(error, folder.string());
    return state;
}

} // namespace quillmere::testing
