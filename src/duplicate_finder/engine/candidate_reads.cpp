#include "duplicate_finder/engine/candidate_reads.h"

#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/folder_cursor.h"
#include "base/number_format.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::duplicate_finder::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FIRST_BLOCK = 4096;
// Files read side by side at most: each holds one block in memory and one descriptor while it is read.
constexpr std::size_t MAX_SIDE_BY_SIDE = 32;
constexpr std::size_t SIDE_BY_SIDE_BLOCK = 256 * 1024;
// Folders a cursor keeps open on its way down; the candidates are read in path order, so neighbours share them.
constexpr std::size_t CURSOR_HELD_FOLDERS = 16;

base::UniqueFd open_for_reading(const fs::path& path, const ScanFileOpener* opener) {
    base::UniqueFd fd = opener ? opener->open(path) : base::open_regular_for_reading(path);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

// A first block stands for itself by its length and a hash of its bytes: blocks with different keys differ,
// and blocks with the same key are still compared byte for byte later.
struct FirstBlockKey {
    std::size_t length = 0;
    std::size_t hash = 0;
    auto operator<=>(const FirstBlockKey&) const = default;
};

FirstBlockKey read_first_block(const fs::path& path, const ScanFileOpener& opener) {
    const base::UniqueFd fd = open_for_reading(path, &opener);
    char block[FIRST_BLOCK];
    const std::size_t length = read_block(fd.get(), block, sizeof block, path);
    return {.length = length, .hash = std::hash<std::string_view>{}(std::string_view(block, length))};
}

} // namespace

ScanFileOpener::ScanFileOpener(const fs::path& root) : root_(root.native()), prefix_(root_) {
    if (!prefix_.ends_with('/')) prefix_ += '/';
}

ScanFileOpener::~ScanFileOpener() = default;

base::UniqueFd ScanFileOpener::open(const fs::path& path) const {
    const std::string& text = path.native();
    if (text.size() <= prefix_.size() || text.compare(0, prefix_.size(), prefix_) != 0) {
        return base::open_regular_for_reading(path);
    }
    const std::string_view relative = std::string_view(text).substr(prefix_.size());
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));

    std::unique_ptr<base::FolderCursor> cursor;
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            cursor = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!cursor) cursor = std::make_unique<base::FolderCursor>(root_, base::FolderCursor::Links::refuse, CURSOR_HELD_FOLDERS);
    struct GiveBack {
        const ScanFileOpener& opener;
        std::unique_ptr<base::FolderCursor>& cursor;
        ~GiveBack() {
            const std::lock_guard lock(opener.mutex_);
            opener.idle_.push_back(std::move(cursor));
        }
    } give_back{*this, cursor};

    const int folder_fd = cursor->open(folder);
    if (folder_fd < 0) base::throw_errno(errno, path);
    base::UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) base::throw_errno(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) base::throw_errno(errno, path);
    if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), text + ": not a regular file");
    return fd;
}

SideBySideOutcome read_side_by_side(const std::vector<fs::path>& paths, const ShouldCancel& should_cancel,
                                    const ScanFileOpener* opener) {
    const std::size_t n = paths.size();
    SideBySideOutcome out{.digests = std::vector<std::string>(n), .classes = std::vector<std::uint32_t>(n, 0),
                          .failures = std::vector<std::exception_ptr>(n)};
    std::vector<base::UniqueFd> fds(n);
    std::vector<base::Sha256> hashes(n);
    std::vector<std::size_t> got(n, 0);
    std::vector<bool> live(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            fds[i] = open_for_reading(paths[i], opener);
            live[i] = true;
        } catch (...) {
            out.failures[i] = std::current_exception();
        }
    }
    // Kept per thread: a fresh buffer per set costs more in page faults and clearing than its reads.
    thread_local std::vector<char> blocks;
    if (blocks.size() < n * SIDE_BY_SIDE_BLOCK) blocks.resize(n * SIDE_BY_SIDE_BLOCK);
    auto block_of = [&](std::size_t i) { return blocks.data() + i * SIDE_BY_SIDE_BLOCK; };
    std::uint32_t next_class = 1;
    for (bool reading = true; reading;) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
        reading = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            try {
                got[i] = read_block(fds[i].get(), block_of(i), SIDE_BY_SIDE_BLOCK, paths[i]);
            } catch (...) {
                out.failures[i] = std::current_exception();
                live[i] = false;
                continue;
            }
            hashes[i].update(block_of(i), got[i]);
            reading = reading || got[i] > 0;
        }
        // Split each class by this round's blocks: a file joins the earlier file of its class whose block
        // equals its own; the first file of a class keeps the number, any other that matches none gets a new one.
        std::vector<std::pair<std::uint32_t, std::size_t>> leaders;  // (class before the round, leading file)
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            const std::uint32_t before = out.classes[i];
            bool placed = false;
            bool class_seen = false;
            for (const auto& [leader_class, leader] : leaders) {
                if (leader_class != before) continue;
                class_seen = true;
                if (got[leader] == got[i] && std::memcmp(block_of(leader), block_of(i), got[i]) == 0) {
                    out.classes[i] = out.classes[leader];
                    placed = true;
                    break;
                }
            }
            if (placed) continue;
            leaders.emplace_back(before, i);
            if (class_seen) out.classes[i] = next_class++;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (live[i]) out.digests[i] = hashes[i].hex_digest();
    }
    return out;
}

std::optional<bool> CandidateReads::known_comparison(const fs::path& a, const fs::path& b) const {
    const auto ia = same_bytes.find(a.native());
    const auto ib = same_bytes.find(b.native());
    if (ia == same_bytes.end() || ib == same_bytes.end()) return std::nullopt;
    // Numbers are unique per set read side by side, so files from two different sets never look alike.
    return ia->second == ib->second;
}

CandidateReads read_candidates(const SizeGroups& size_groups, int jobs, std::vector<UnprocessedFile>& unprocessed,
                               const DuplicateProgressCallback& progress, const ShouldCancel& should_cancel,
                               const ScanFileOpener& opener) {
    report(progress, HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
    CandidateReads reads;
    const std::vector<fs::path> files = build_hash_tasks(size_groups);
    if (files.empty()) return reads;
    const auto total = static_cast<std::int64_t>(files.size());
    report(progress, HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);

    // The bar counts two steps of every file, its first block read and the file settled; the text counts the
    // files settled.
    std::int64_t first_read = 0;
    std::int64_t settled = 0;
    auto step = [&](std::int64_t first_blocks, std::int64_t files_settled) {
        for (std::int64_t k = 0; k < first_blocks + files_settled; ++k) {
            if (k < first_blocks) {
                ++first_read;
            } else {
                ++settled;
            }
            const std::int64_t units = first_read + settled;
            if (!should_emit_incremental_progress(units, 2 * total)) continue;
            const int permille = 250 + static_cast<int>(std::nearbyint(static_cast<double>(units) /
                                                                       static_cast<double>(2 * total) * 600));
            report(progress, HASH_PHASE, HASH_LABEL,
                   base::group_digits(settled) + QStringLiteral(" of ") + base::group_digits(total) +
                       QStringLiteral(" files hashed"),
                   settled, total, permille);
        }
    };
    auto record_failure = [&](const fs::path& path, const std::exception_ptr& failure) {
        unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + message_of(failure, path)});
    };

    // The size groups of two or more in the order of `files`, each a run of it.
    struct SizeRun {
        std::int64_t size = 0;
        std::size_t begin = 0;
        std::size_t count = 0;
        std::size_t pending = 0;  // first blocks still to read
    };
    std::vector<SizeRun> runs;
    std::vector<std::size_t> run_of(files.size());
    for (const auto& [size, paths] : size_groups) {
        if (paths.size() < 2) continue;
        const std::size_t begin = runs.empty() ? 0 : runs.back().begin + runs.back().count;
        runs.push_back({.size = size, .begin = begin, .count = paths.size(), .pending = paths.size()});
        for (std::size_t k = begin; k < begin + paths.size(); ++k) run_of[k] = runs.size() - 1;
    }

    // Sets of one size and one first block; a file alone in its set is ruled out.
    struct Job {
        std::vector<fs::path> paths;
        std::int64_t bytes = 0;
        std::size_t first = 0;  // index of its first file, for a stable order
        bool side_by_side = false;
    };
    std::vector<Job> work;
    std::vector<FirstBlockKey> keys(files.size());
    std::vector<std::exception_ptr> first_failures(files.size());
    // A size group whose first blocks are all read is split at once, so that the files it rules out count
    // while the other groups are still read.
    auto split = [&](const SizeRun& run) {
        std::map<FirstBlockKey, std::vector<std::size_t>> sets;
        for (std::size_t i = run.begin; i < run.begin + run.count; ++i) {
            if (!first_failures[i]) sets[keys[i]].push_back(i);
        }
        std::int64_t ruled_out = 0;
        for (const auto& [key, members] : sets) {
            if (members.size() < 2) {
                ++ruled_out;
                continue;
            }
            const bool side_by_side = members.size() <= MAX_SIDE_BY_SIDE;
            for (std::size_t start = 0; start < members.size(); start += side_by_side ? members.size() : 1) {
                Job job{.first = members[start], .side_by_side = side_by_side};
                const std::size_t end = side_by_side ? members.size() : start + 1;
                for (std::size_t m = start; m < end; ++m) job.paths.push_back(files[members[m]]);
                job.bytes = run.size * static_cast<std::int64_t>(job.paths.size());
                work.push_back(std::move(job));
            }
        }
        reads.ruled_out += ruled_out;
        step(0, ruled_out);
    };

    // First blocks, file by file.
    {
        base::WorkerPool pool({.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t i) {
                                   if (first_failures[i]) {
                                       record_failure(files[i], first_failures[i]);
                                       step(1, 1);
                                   } else {
                                       step(1, 0);
                                   }
                                   SizeRun& run = runs[run_of[i]];
                                   if (--run.pending == 0) split(run);
                               }});
        for (std::size_t i = 0; i < files.size(); ++i) {
            pool.submit([&, i](int) {
                try {
                    keys[i] = read_first_block(files[i], opener);
                } catch (...) {
                    first_failures[i] = std::current_exception();  // this file's failure, not the scan's
                }
            });
        }
        finish_pool(pool, should_cancel);
    }
    // Largest first, so that one big set does not start last and run alone.
    std::sort(work.begin(), work.end(), [](const Job& a, const Job& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.first < b.first;
    });

    std::vector<SideBySideOutcome> outcomes(work.size());
    base::WorkerPool pool({.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t j) {
                               const Job& job = work[j];
                               auto& outcome = outcomes[j];
                               for (std::size_t i = 0; i < job.paths.size(); ++i) {
                                   if (outcome.failures[i]) {
                                       record_failure(job.paths[i], outcome.failures[i]);
                                       continue;
                                   }
                                   reads.digests[job.paths[i]] = std::move(outcome.digests[i]);
                                   if (job.side_by_side) {
                                       reads.same_bytes[job.paths[i].native()] =
                                           (static_cast<std::uint64_t>(j) << 32) | outcome.classes[i];
                                   }
                               }
                               step(0, static_cast<std::int64_t>(job.paths.size()));
                               outcome = {};
                           }});
    for (std::size_t j = 0; j < work.size(); ++j) {
        pool.submit([&, j](int) {
            const Job& job = work[j];
            if (job.side_by_side) {
                outcomes[j] = read_side_by_side(job.paths, should_cancel, &opener);
                return;
            }
            outcomes[j] = {.digests = {std::string()}, .classes = {0}, .failures = {nullptr}};
            try {
                const base::UniqueFd fd = open_for_reading(job.paths[0], &opener);
                outcomes[j].digests[0] = hash_open_file(fd.get(), job.paths[0], should_cancel);
            } catch (const OperationCanceled&) {
                throw;
            } catch (...) {
                outcomes[j].failures[0] = std::current_exception();
            }
        });
    }
    finish_pool(pool, should_cancel);
    return reads;
}

} // namespace quillmere::duplicate_finder::detail
