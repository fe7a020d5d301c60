#pragma once

#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/safe_file.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere::base {
class FolderCursor;
}

namespace quillmere::duplicate_finder::detail {

// Opens the files of one local scan for reading: a file below the root from the folder that holds it, reached
// from the root one name at a time (no path is too long, and no link on the way is followed); the file itself
// must be a regular file and no link. A path outside the root is opened by its path. The folders on the way stay
// open between calls, a few per thread at most, until the opener is destroyed. Safe from several threads.
class ScanFileOpener {
public:
    explicit ScanFileOpener(const std::filesystem::path& root);
    ~ScanFileOpener();
    ScanFileOpener(const ScanFileOpener&) = delete;
    ScanFileOpener& operator=(const ScanFileOpener&) = delete;

    // Throws std::system_error naming the path (EINVAL "not a regular file" for anything else).
    base::UniqueFd open(const std::filesystem::path& path) const;

private:
    std::string root_;
    std::string prefix_;  // root_ and "/"
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<base::FolderCursor>> idle_;
};

// What one read of the same-size candidates learns: every digest the confirmation needs and, for files read
// side by side with the others of their first block, which of them hold identical bytes.
struct CandidateReads {
    HashResults digests;
    // Files with the same number here were compared byte for byte and hold the same bytes.
    std::unordered_map<std::string, std::uint64_t> same_bytes;
    // Files no other file of their size shares the first block with: they cannot be duplicates.
    std::int64_t ruled_out = 0;

    // The known answer of a byte comparison, when both files were read side by side.
    std::optional<bool> known_comparison(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

struct SideBySideOutcome {
    std::vector<std::string> digests;          // SHA-256 of each file read to its end
    std::vector<std::uint32_t> classes;        // equal numbers: identical bytes
    std::vector<std::exception_ptr> failures;  // a file that could not be opened or read
};

// Hashes every file while it splits them into classes of identical bytes, one block of each file per round.
// Without an opener, files are opened by their paths.
SideBySideOutcome read_side_by_side(const std::vector<std::filesystem::path>& paths, const ShouldCancel& should_cancel,
                                    const ScanFileOpener* opener = nullptr);

// Reads the first block of every file of a size shared by two or more, then reads each set of files that
// share size and first block side by side, hashing each with SHA-256 and comparing their blocks as it goes,
// so that no byte is read twice. Very large sets are hashed file by file and left to the byte comparison.
// Progress and failures ("hash failed: ...") are those of the hash step, counting ruled-out files as done: a
// file counts once it is settled (ruled out, failed or read to its end), and the bar moves with the first blocks
// read as well, so that it moves all through the step.
CandidateReads read_candidates(const SizeGroups& size_groups, int jobs, std::vector<UnprocessedFile>& unprocessed,
                               const DuplicateProgressCallback& progress, const ShouldCancel& should_cancel,
                               const ScanFileOpener& opener);

} // namespace quillmere::duplicate_finder::detail
