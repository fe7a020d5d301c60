#pragma once

#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/safe_file.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quillmere::base {
class FolderCursor;
}

namespace quillmere::duplicate_finder::detail {

// Opens the files of one local scan for reading: a file below the root by its path from the root in one lookup
// that follows no link and cannot leave the root (openat2), or, where that lookup is refused or the path is too
// long for it, from the folder that holds it, reached from the root one name at a time (no path is too long, and
// no link on the way is followed); the file itself must be a regular file and no link. A path outside the root is
// opened by its path. Safe from several threads, also from threads with descriptor tables of their own.
class ScanFileOpener {
public:
    explicit ScanFileOpener(const std::filesystem::path& root);
    ~ScanFileOpener();
    ScanFileOpener(const ScanFileOpener&) = delete;
    ScanFileOpener& operator=(const ScanFileOpener&) = delete;

    // Throws std::system_error naming the path (EINVAL "not a regular file" for anything else).
    base::UniqueFd open(const std::filesystem::path& path) const;
    // The file at `relative` below the root.
    base::UniqueFd open_below(std::string_view relative) const;

    // The folder at `relative` below the root, in one lookup that follows no link and cannot leave the root; an
    // invalid descriptor where that fails or is not available (open_below then says why for its files).
    base::UniqueFd open_folder_below(const std::string& relative) const;
    // The descriptor that every open below the root starts from (-1: none), for pools whose threads keep only
    // the descriptors they are given.
    int root_descriptor() const noexcept { return root_fd_ ? root_fd_.get() : -1; }
    // The file `name` (one component) of a folder that open_folder_below opened, checked as open_below checks
    // it; `path` names it in errors.
    template <class PathOf>
    base::UniqueFd open_in_folder(int folder_fd, const char* name, const PathOf& path) const {
        const int fd = ::openat(folder_fd, name, FILE_FLAGS);
        if (fd < 0) throw_errno_for(errno, path());
        return checked_regular(base::UniqueFd(fd), path);
    }

private:
    // A file is read as it is, never through a link, and opening it never waits (a fifo put in its place).
    static constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    int open_by_folders(std::string_view relative) const;
    [[noreturn]] static void throw_errno_for(int error, const std::filesystem::path& path);
    template <class PathOf>
    static base::UniqueFd checked_regular(base::UniqueFd fd, const PathOf& path) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw_errno_for(errno, path());
        if (!S_ISREG(st.st_mode)) throw_errno_for(NOT_REGULAR, path());
        return fd;
    }
    static constexpr int NOT_REGULAR = -1;

    std::string root_;
    std::string prefix_;  // root_ and "/"
    base::UniqueFd root_fd_;
    mutable std::atomic<bool> one_lookup_{true};  // false once the system refused openat2
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<base::FolderCursor>> idle_;
};

using Digest = std::array<unsigned char, 32>;
std::string hex_of(const Digest& digest);

// What one read of the same-size candidates learns, per candidate (an index of SizeRuns::files): its SHA-256
// where it has one, and which candidates were seen to hold identical bytes.
struct CandidateReads {
    std::vector<Digest> digests;
    std::vector<std::uint8_t> digested;  // 1: digests[i] holds its digest
    // Candidates with the same number here were compared byte for byte and hold the same bytes; 0: not known.
    std::vector<std::uint64_t> same_bytes;
    std::int64_t digest_count = 0;
    // Candidates no other file of their size shares their first block (or, for a small file, its bytes) with:
    // they cannot be duplicates.
    std::int64_t ruled_out = 0;

    // The known answer of a byte comparison, when both files were compared with each other's bytes.
    std::optional<bool> known_comparison(std::size_t a, std::size_t b) const;
};

struct SideBySideOutcome {
    std::vector<std::string> digests;          // SHA-256 of each file read to its end
    std::vector<std::uint32_t> classes;        // equal numbers: identical bytes
    std::vector<std::exception_ptr> failures;  // a file that could not be opened or read
    std::vector<std::uint8_t> alone;           // 1: let go once its bytes equalled no other's, undigested
};

// Hashes every file while it splits them into classes of identical bytes, one block of each file per round.
// Without an opener, files are opened by their paths.
SideBySideOutcome read_side_by_side(const std::vector<std::filesystem::path>& paths, const ShouldCancel& should_cancel,
                                    const ScanFileOpener* opener = nullptr);

// Reads every candidate once where it can. Sets of small files (no larger than one first block) are read whole,
// file after file, and split by their bytes in memory. A size group of few enough larger files is read side by
// side from its first byte, hashing each with SHA-256 and comparing their blocks as it goes, so that no byte is
// read twice; of larger groups the first block is read first, and each set of files that share size and first
// block is then read so. A file whose bytes so far equal no other's is let go and ruled out. Very large sets are
// hashed file by file and left to the byte comparison. The larger files are read first, the largest first, so
// that no long set is left running alone at the end. Progress and failures ("hash failed: ...", in candidate
// order) are those of the hash step, counting ruled-out files as done: a file counts once it is settled (ruled
// out, failed or read to its end), and the bar moves with the first blocks read as well, so that it moves all
// through the step.
CandidateReads read_candidates(const GatheredTree& tree, const SizeRuns& candidates, int jobs,
                               std::vector<UnprocessedFile>& unprocessed, const DuplicateProgressCallback& progress,
                               const ShouldCancel& should_cancel, const ScanFileOpener& opener);

} // namespace quillmere::duplicate_finder::detail
