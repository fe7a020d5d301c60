#pragma once

// FIFOs where listed files were, and the check that a reader never waits on one: a reader that blocks there
// (an open without O_NONBLOCK waits for a writer for ever) is set free by a writer and fails the test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::testing {

// Replaces whatever is at `path` with a FIFO that no one writes to.
inline void replace_with_fifo(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs `read` on another thread and returns what it returns (or rethrows what it throws). A correct reader
// returns at once; the deadline only ends a reader stuck on the FIFO, which then fails the test.
template <class Read>
auto without_waiting_on(const std::filesystem::path& fifo, Read&& read) {
    auto done = std::async(std::launch::async, std::forward<Read>(read));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waits on the FIFO " << fifo;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    return done.get();
}

} // namespace quillmere::testing
