#include "duplicate_finder/engine/candidate_reads.h"

#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/number_format.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace quillmere::duplicate_finder::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FIRST_BLOCK = 4096;
// Files read side by side at most: each holds one block in memory and one descriptor while it is read.
constexpr std::size_t MAX_SIDE_BY_SIDE = 32;
constexpr std::size_t SIDE_BY_SIDE_BLOCK = 256 * 1024;

base::UniqueFd open_for_reading(const fs::path& path) {
    base::UniqueFd fd = base::open_regular_for_reading(path);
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

FirstBlockKey read_first_block(const fs::path& path) {
    const base::UniqueFd fd = open_for_reading(path);
    char block[FIRST_BLOCK];
    const std::size_t length = read_block(fd.get(), block, sizeof block, path);
    return {.length = length, .hash = std::hash<std::string_view>{}(std::string_view(block, length))};
}

} // namespace

SideBySideOutcome read_side_by_side(const std::vector<fs::path>& paths, const ShouldCancel& should_cancel) {
    const std::size_t n = paths.size();
    SideBySideOutcome out{.digests = std::vector<std::string>(n), .classes = std::vector<std::uint32_t>(n, 0),
                          .failures = std::vector<std::exception_ptr>(n)};
    std::vector<base::UniqueFd> fds(n);
    std::vector<base::Sha256> hashes(n);
    std::vector<std::size_t> got(n, 0);
    std::vector<bool> live(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            fds[i] = open_for_reading(paths[i]);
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
                               const DuplicateProgressCallback& progress, const ShouldCancel& should_cancel) {
    report(progress, HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
    CandidateReads reads;
    const std::vector<fs::path> files = build_hash_tasks(size_groups);
    if (files.empty()) return reads;
    const auto total = static_cast<std::int64_t>(files.size());
    report(progress, HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);
    std::int64_t done = 0;
    auto count_done = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            ++done;
            if (should_emit_incremental_progress(done, total)) {
                report(progress, HASH_PHASE, HASH_LABEL,
                       base::group_digits(done) + QStringLiteral(" of ") + base::group_digits(total) +
                           QStringLiteral(" files hashed"),
                       done, total);
            }
        }
    };
    auto record_failure = [&](const fs::path& path, const std::exception_ptr& failure) {
        unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + message_of(failure)});
    };

    // First blocks, file by file.
    std::vector<FirstBlockKey> keys(files.size());
    std::vector<std::exception_ptr> first_failures(files.size());
    {
        base::WorkerPool pool({.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t i) {
                                   if (first_failures[i]) {
                                       record_failure(files[i], first_failures[i]);
                                       count_done(1);
                                   }
                               }});
        for (std::size_t i = 0; i < files.size(); ++i) {
            pool.submit([&, i](int) {
                try {
                    keys[i] = read_first_block(files[i]);
                } catch (...) {
                    first_failures[i] = std::current_exception();  // this file's failure, not the scan's
                }
            });
        }
        finish_pool(pool, should_cancel);
    }

    // Sets of one size and one first block; a file alone in its set is ruled out.
    struct Job {
        std::vector<fs::path> paths;
        std::int64_t bytes = 0;
        bool side_by_side = false;
    };
    std::vector<Job> work;
    std::size_t next_file = 0;
    for (const auto& [size, paths] : size_groups) {
        if (paths.size() < 2) continue;
        std::map<FirstBlockKey, std::vector<std::size_t>> sets;
        for (std::size_t k = 0; k < paths.size(); ++k, ++next_file) {
            if (!first_failures[next_file]) sets[keys[next_file]].push_back(next_file);
        }
        for (const auto& [key, members] : sets) {
            if (members.size() < 2) {
                ++reads.ruled_out;
                count_done(1);
                continue;
            }
            const bool side_by_side = members.size() <= MAX_SIDE_BY_SIDE;
            for (std::size_t start = 0; start < members.size(); start += side_by_side ? members.size() : 1) {
                Job job{.side_by_side = side_by_side};
                const std::size_t end = side_by_side ? members.size() : start + 1;
                for (std::size_t m = start; m < end; ++m) job.paths.push_back(files[members[m]]);
                job.bytes = size * static_cast<std::int64_t>(job.paths.size());
                work.push_back(std::move(job));
            }
        }
    }
    // Largest first, so that one big set does not start last and run alone.
    std::stable_sort(work.begin(), work.end(), [](const Job& a, const Job& b) { return a.bytes > b.bytes; });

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
                               count_done(job.paths.size());
                               outcome = {};
                           }});
    for (std::size_t j = 0; j < work.size(); ++j) {
        pool.submit([&, j](int) {
            const Job& job = work[j];
            if (job.side_by_side) {
                outcomes[j] = read_side_by_side(job.paths, should_cancel);
                return;
            }
            outcomes[j] = {.digests = {std::string()}, .classes = {0}, .failures = {nullptr}};
            try {
                outcomes[j].digests[0] = hash_file(job.paths[0], QString::fromLatin1(DEFAULT_HASH_ALGORITHM),
                                                   should_cancel).second;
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
