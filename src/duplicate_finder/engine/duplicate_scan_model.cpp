/*
 * Settles a scan's configuration and supplies the helpers it is built from. Construction fixes the
 * root location, from which the provider key and then the worker counts and request budget are
 * derived. Hashing and byte comparison share one block reader and per-thread buffers, so neither
 * may rely on a buffer's contents after the other has run on that thread. The remaining functions
 * work on finished records and errors: bytes to be gained, the newest file, progress throttling
 * and reason texts.
 */
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include "duplicate_finder/engine/exclude_matcher.h"

#include "base/paths.h"
#include "base/system_error.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/worker_pool.h"
#include "storage/exclude_file.h"
#include "errors/storage_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

// The count is taken on the first call and kept for the life of the process, so a later change to
// the processors it may use is not noticed.
int default_jobs() {
    static const int jobs = [] {
        // The processors this process may run on, not all the machine's: threads beyond them only take turns,
        // and a long read then ends last instead of beside the short ones.
        const int count = base::usable_processors();
        return count > 0 ? count : 4;
    }();
    return jobs;
}

DuplicateScanConfig::DuplicateScanConfig(fs::path root_, DuplicateScanOptions options)
    : root(std::move(root_)),
      hash_algorithm(std::move(options.hash_algorithm)),
      min_size(options.min_size),
      max_depth(options.max_depth),
      jobs(std::max(1, options.jobs)),
      default_excludes(options.default_excludes),
      exclude_patterns(std::move(options.exclude_patterns)),
      exclude_files(std::move(options.exclude_files)),
      root_location(std::move(options.root_location)),
      concurrency(std::move(options.concurrency)) {
    // Reads the member, because the parameter `root_` has already been moved from. A remote
    // location is kept as given.
    if (!root_location) {
        root_location = storage::local_folder_location(root);
    } else if (root_location->is_local()) {
        root_location = storage::ensure_local_location(*root_location, root);
    }
}

// Leaves out the patterns held in exclude_files, which compose_exclude_patterns reads.
QStringList DuplicateScanConfig::effective_exclude_patterns() const {
    QStringList patterns;
    if (default_excludes) {
        for (const char* p : DEFAULT_EXCLUDE_PATTERNS) patterns << QString::fromUtf8(p);
    }
    return patterns + exclude_patterns;
}

QString DuplicateScanConfig::provider_key() const {
    if (!root_location) return QString::fromLatin1(storage::LOCAL_PROVIDER_KEY);
    return storage::normalize_provider_key(root_location->provider());
}

ResolvedDuplicateScanConcurrency DuplicateScanConfig::resolve_concurrency() const {
    const QString key = provider_key();
    ResolvedDuplicateScanConcurrency resolved;
    int workers = 1;
    if (key == QLatin1String(storage::LOCAL_PROVIDER_KEY)) {
        workers = std::max(1, jobs);
    } else {
        // Cloud scans are capped whatever `jobs` says: with 8 jobs, google_drive gets 4 workers
        // and 8 requests per second, another provider 2 workers and 4 per second. With 1 job it is
        // 1 worker and 2 per second.
        workers = std::max(1, std::min(jobs, key == QLatin1String("google_drive") ? 4 : 2));
        resolved.request_budget = storage::VendorRequestBudgetConfig{
            .provider_key = key,
            .max_concurrent_requests = workers,
            .max_requests_per_second = std::max(2.0 * workers, 1.0),
        };
    }
    resolved.hash_workers = workers;
    resolved.compare_workers = workers;
    // Explicit settings come last and are not held to the provider cap; worker counts are only
    // raised to at least 1. Overriding a worker count leaves the derived request budget as it was.
    if (concurrency) {
        if (concurrency->hash_workers) resolved.hash_workers = std::max(1, *concurrency->hash_workers);
        if (concurrency->compare_workers) resolved.compare_workers = std::max(1, *concurrency->compare_workers);
        if (concurrency->request_budget) resolved.request_budget = concurrency->request_budget;
    }
    return resolved;
}

// An item id alone is enough, so a record without a location can still count as remote.
bool DuplicateFileRecord::is_remote() const {
    return (location() && location()->is_remote()) || item_id().has_value();
}

QString DuplicateFileRecord::identity_key() const {
    if (item_id()) return *item_id();
    return base::posix_qstring(path);
}

// Files with inode 0 cannot be told to be links and count as separate. For size 100 and inodes 7,
// 7, 9 and 0 on one device, three distinct files remain and 200 bytes are reclaimable.
std::int64_t DuplicateGroup::reclaimable_bytes() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> linked;
    std::size_t distinct = 0;
    for (const auto& file : files) {
        if (file.inode == 0) {
            ++distinct;
        } else {
            linked.emplace_back(file.device, file.inode);
        }
    }
    // std::unique drops only adjacent repeats, so links of one file must be sorted next to each
    // other first.
    std::sort(linked.begin(), linked.end());
    distinct += static_cast<std::size_t>(std::unique(linked.begin(), linked.end()) - linked.begin());
    // Also covers an empty group, where the unsigned `distinct - 1` would wrap round.
    if (distinct <= 1) return 0;
    return size * static_cast<std::int64_t>(distinct - 1);
}

UnprocessedFile unprocessed_for(const DuplicateFileRecord& record, const QString& reason) {
    return UnprocessedFile{
        .path = record.path,
        .reason = reason,
        .display_path = record.display_path(),
        .location = record.location(),
        .item_id = record.item_id(),
        .web_view_link = record.web_view_link(),
    };
}

QStringList compose_exclude_patterns(const DuplicateScanConfig& config, std::vector<UnprocessedFile>* unprocessed) {
    QStringList from_files;
    // An exclude file that fails contributes no patterns and the rest are still read. With a null
    // `unprocessed` the failure goes unreported.
    for (const auto& file : config.exclude_files) {
        try {
            from_files += storage::read_exclude_patterns(file);
        } catch (const storage::ExcludeFileError& error) {
            // The path leads, as in the system's own error texts.
            if (unprocessed) {
                unprocessed->push_back({.path = file,
                                        .reason = QStringLiteral("exclude file failed: ") + base::to_qstring(error.path()) +
                                                  QStringLiteral(": ") + error.message()});
            }
        }
    }
    // Without the defaults the two lists are simply joined, repeats included. With them, a pattern
    // from a file is dropped if the configuration already lists it.
    if (!config.default_excludes) return config.exclude_patterns + from_files;
    QStringList patterns;
    for (const char* p : DEFAULT_EXCLUDE_PATTERNS) patterns << QString::fromUtf8(p);
    patterns += config.exclude_patterns;
    for (const QString& p : from_files) {
        if (!config.exclude_patterns.contains(p)) patterns << p;
    }
    return patterns;
}

bool is_excluded_path(const QString& relative_path, const QStringList& patterns) {
    // Each call builds a new matcher from the whole pattern list, a cost to weigh when testing
    // many paths.
    return ExcludeMatcher(patterns).excludes(relative_path.toStdString());
}

std::pair<fs::path, std::string> hash_file(const fs::path& path, const QString& algorithm,
                                           const ShouldCancel& should_cancel) {
    // Case and surrounding blanks are ignored, so " SHA256 " is accepted.
    if (algorithm.trimmed().toLower() != QLatin1String(DEFAULT_HASH_ALGORITHM)) {
        throw std::invalid_argument("unsupported hash type " + algorithm.toStdString());
    }
    try {
        return {path, base::sha256_file(path, should_cancel).hex};
    } catch (const OperationCanceled&) {
        // Turns the general cancellation into the scan's own type, so callers can catch it as a
        // DuplicateScanError too.
        throw DuplicateScanCancelled();
    }
}

namespace detail {

std::size_t read_block(int fd, char* data, std::size_t size, const fs::path& path) {
    std::size_t filled = 0;
    // read() may return fewer bytes than asked before the end of the file, so it is repeated until
    // the block is full. A result below `size` therefore means the end was reached, and 0 that
    // nothing was left.
    while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, path);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

// Blocks of CHUNK_SIZE kept per thread: a fresh, cleared block per file costs more than reading a small file.
char* thread_block(int which) {
    // `which` must be 0 or 1. The memory is not cleared, so only the bytes counted by the latest
    // read_block are meaningful.
    thread_local std::unique_ptr<char[]> blocks[2];
    if (!blocks[which]) blocks[which] = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
    return blocks[which].get();
}

// Both descriptors are read from their current offsets, so they must be freshly opened or rewound
// to compare whole files. There is no cancel check in here.
bool compare_open_files(int fa, int fb, const fs::path& a, const fs::path& b) {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fa, 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(fb, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    char* const block_a = thread_block(0);
    char* const block_b = thread_block(1);
    for (;;) {
        const std::size_t na = read_block(fa, block_a, CHUNK_SIZE, a);
        const std::size_t nb = read_block(fb, block_b, CHUNK_SIZE, b);
        // The lengths are compared first, which keeps memcmp within the bytes both reads filled.
        // Files of 1 MiB and 1 MiB plus one byte match in the first round, then differ as 0
        // against 1.
        if (na != nb || std::memcmp(block_a, block_b, na) != 0) return false;
        // Both files ended together with no difference found; two empty files arrive here in the
        // first round.
        if (na == 0) return true;
    }
}

std::string hash_open_file(int fd, const fs::path& path, const ShouldCancel& should_cancel) {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    char* const block = thread_block(0);
    base::Sha256 hash;
    for (;;) {
        // Checked once per block, so a cancellation waits for at most the read in progress.
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
        const std::size_t n = read_block(fd, block, CHUNK_SIZE, path);
        if (n == 0) break;
        hash.update(block, n);
    }
    return hash.hex_digest();
}

} // namespace detail

bool cmp_files(const fs::path& a, const fs::path& b) {
    // The descriptors close themselves on every way out, including when opening `b` or a later
    // read throws.
    const base::UniqueFd fa = base::open_regular_for_reading(a);
    const base::UniqueFd fb = base::open_regular_for_reading(b);
    return detail::compare_open_files(fa.get(), fb.get(), a, b);
}

int index_of_newest(const std::vector<DuplicateFileRecord>& files) {
    int best = -1;
    std::string_view best_text;
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        const auto& f = files[static_cast<std::size_t>(i)];
        const std::string_view text = f.path.bytes();
        if (best < 0) {
            best = i;
            best_text = text;
            continue;
        }
        const double best_time = files[static_cast<std::size_t>(best)].modified_time;
        // UTF-8 bytes sort in code-point order.
        if (f.modified_time > best_time || (f.modified_time == best_time && text > best_text)) {
            best = i;
            best_text = text;
        }
    }
    return best;
}

fs::path choose_keep_newest(const DuplicateGroup& group) {
    const int index = index_of_newest(group.files);
    // The index is -1 only for an empty group, which must not reach the subscript below.
    if (index < 0) throw DuplicateScanError(std::string("A duplicate group without files has no file to keep."));
    return group.files[static_cast<std::size_t>(index)].path;
}

// With a known total, about fifty reports are spread over the run, but never more than 100 items
// apart: a total of 1000 reports every 20, 20000 every 100, and 30 every item. The first and last
// items are reported whatever the step.
bool should_emit_incremental_progress(std::int64_t current, std::optional<std::int64_t> total) {
    if (current <= 1) return true;
    if (total) {
        if (current >= *total) return true;
        const std::int64_t step = std::max<std::int64_t>(1, std::min<std::int64_t>(PROGRESS_EMIT_INTERVAL, *total / 50));
        return current % step == 0;
    }
    // Without a total there is no last item to recognise; the step works out at 10.
    const std::int64_t step = std::max<std::int64_t>(10, PROGRESS_EMIT_INTERVAL / 10);
    return current % step == 0;
}

QString error_message(const std::exception& error) {
    // The text is built from the error code and first path, because what() of a filesystem_error
    // carries the library's own wording as well.
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        QString text = QString::fromStdString(fs_error->code().message());
        if (!fs_error->path1().empty()) text = base::display_path(fs_error->path1()) + ": " + text;
        return text;
    }
    if (const auto* storage_error = dynamic_cast<const storage::StorageError*>(&error)) return storage_error->message();
    return QString::fromUtf8(error.what());
}

QString error_message(const std::exception& error, const fs::path& path) {
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        // The path is left out only if it is the item's own and no second path is involved;
        // otherwise the reader would not learn which file failed.
        if (fs_error->path1() == path && fs_error->path2().empty()) {
            return QString::fromStdString(fs_error->code().message());
        }
        return error_message(error);
    }
    if (dynamic_cast<const storage::StorageError*>(&error) != nullptr) return error_message(error);
    // The system's texts lead with the path they failed on; one that names another file keeps it.
    std::string_view text = error.what();
    const std::string& own = path.native();
    // The ": " must follow directly, so for "/a/b" the text "/a/b: Permission denied" is shortened
    // while "/a/bc: Permission denied" stays whole. The size test ensures some text is left over.
    if (!own.empty() && text.size() > own.size() + 2 && text.substr(0, own.size()) == own &&
        text.substr(own.size(), 2) == ": ") {
        text.remove_prefix(own.size() + 2);
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace quillmere::duplicate_finder
