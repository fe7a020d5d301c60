/*
 * Decides which files differ between a source and a target tree, by two routes that share progress
 * reporting and a worker pool. The first takes a finished scan in which shared files already have
 * a state: it looks at each shared folder again on both sides, keeps the states where nothing
 * moved, and corrects or rejects those whose file has gone. The second starts from a plain list of
 * source paths and stats each one on both sides. In both, threads write to separate positions of a
 * common array, while progress and cancellation are handled as finished tasks are counted.
 * Failures leave as exceptions, so a normal return means every path was settled.
 */
#include "folder_sync/engine/compare/comparison.h"

#include "folder_sync/engine/compare/file_stamp.h"
#include "folder_sync/engine/run/cancel.h"

#include "folder_sync/engine/output/fs_errors.h"

#include "base/folder_cursor.h"
#include "base/number_format.h"
#include "base/ordered_walk.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <vector>

#include <cstdint>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// What one path is found to be.
enum class Verdict : std::uint8_t { Unchanged, Changed, Missing };

// Each thread's cursors on the two roots, opened at its first file.
struct Cursors {
    std::optional<detail::StatCursor> source;
    std::optional<detail::StatCursor> target;

    // Called before each test; only the first call opens anything, so the roots must stay the same
    // for the life of the object.
    void open(const std::string& source_root, const std::string& target_root) {
        if (!source) source.emplace(source_root);
        if (!target) target.emplace(target_root);
    }
};

// Status tests are cheap: a thread takes this many consecutive paths at a time (sharing their folders).
constexpr std::size_t COMPARE_CHUNK = 64;

// The update cadence both comparisons share: the total first, then the first file, every interval and the last.
void emit_compare_start(const ProgressCallback& progress, const QString& label, std::int64_t total) {
    emit_progress(progress, label,
                  {.detail = base::group_digits(total) + QStringLiteral(" files to compare"), .done = 0, .total = total});
}

void emit_compared(const ProgressCallback& progress, const QString& label, std::int64_t done, std::int64_t total) {
    // With a total of 0 nothing is sent from here, since no file is ever counted; the start
    // message is then the only one.
    if (progress && (done == 1 || done % PROGRESS_EMIT_INTERVAL == 0 || done == total)) {
        emit_progress(progress, label,
                      {.detail = QStringLiteral("%1 of %2 files compared").arg(base::group_digits(done), base::group_digits(total)),
                       .done = done,
                       .total = total});
    }
}

// Runs the test of every path, serially or pooled, with the update cadence both comparisons share; returns
// the verdicts by position.
template <class Test>
std::vector<Verdict> compare_all(std::size_t n, int workers, const QString& label, const ProgressCallback& progress,
                                 const ShouldCancel& should_cancel, Test&& test) {
    const auto total = static_cast<std::int64_t>(n);
    emit_compare_start(progress, label, total);
    // Results are stored by position, so threads finishing in any order still give results in path
    // order, and no two tasks write the same element.
    std::vector<Verdict> verdicts(n, Verdict::Unchanged);
    // A plain integer without a lock: counted() must never run on two threads at once, which is
    // why the pooled branch calls it from on_finished and not from the task.
    std::int64_t done = 0;
    auto counted = [&] {
        emit_compared(progress, label, ++done, total);
    };
    // An empty list also ends here and returns an empty vector, so the chunk arithmetic below sees
    // at least two paths.
    if (workers <= 1 || n <= 1) {
        Cursors cursors;
        for (std::size_t i = 0; i < n; ++i) {
            raise_if_cancelled(should_cancel);
            verdicts[i] = test(i, cursors);
            counted();
        }
        return verdicts;
    }
    // One task per chunk; the owner counts a chunk's files once it is done, checking for a cancel first.
    const std::size_t chunks = (n + COMPARE_CHUNK - 1) / COMPARE_CHUNK;
    // No more cursor sets than chunks: 130 paths make (130 + 63) / 64 = 3 chunks, so 8 requested
    // workers become 3. Declared before the pool so that it is destroyed after it, as tasks hold
    // references to it.
    std::vector<Cursors> cursors(static_cast<std::size_t>(std::min<std::size_t>(chunks, std::max(1, workers))));
    base::WorkerPool pool({.workers = static_cast<int>(cursors.size()), .on_finished = [&](std::size_t chunk) {
        raise_if_cancelled(should_cancel);
        const std::size_t end = std::min(n, (chunk + 1) * COMPARE_CHUNK);
        for (std::size_t i = chunk * COMPARE_CHUNK; i < end; ++i) counted();
    }});
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        // The chunk number is captured by value because the loop variable moves on before the task
        // runs. The worker number picks the cursor set, so no set is used by two threads at once.
        const auto queued = pool.submit([&, chunk](int worker) {
            // The last chunk may be short: with 130 paths, chunk 2 covers positions 128 and 129.
            const std::size_t end = std::min(n, (chunk + 1) * COMPARE_CHUNK);
            for (std::size_t i = chunk * COMPARE_CHUNK; i < end; ++i) verdicts[i] = test(i, cursors[static_cast<std::size_t>(worker)]);
        });
        // Once the pool refuses a task, queueing more is pointless; wait() below still has to run
        // before the verdicts are used.
        if (!queued.has_value()) break;
    }
    pool.wait();
    return verdicts;
}

} // namespace

namespace {

// The names of an open folder with the digest of its listing; sorted on request, for lookups.
class FolderNames {
public:
    // False when the folder could not be read (errno set).
    bool read(int fd) {
        // Starts from nothing on each call, as one object serves many folders in turn. The
        // descriptor stays the caller's and is not closed here.
        names_ = base::NameList();
        sorted_.clear();
        base::EntryDigest digest;
        if (::lseek(fd, 0, SEEK_SET) != 0) return false;  // the cursor may have read this folder before
        const int error = base::read_folder_entries(fd, [&](const char* name, unsigned char, ino_t inode) {
            // The inode goes into the digest with the name, so a file replaced under the same name
            // also makes the listing count as changed.
            digest.add(name, inode);
            names_.add(name);
        });
        if (error != 0) {
            errno = error;
            return false;
        }
        digest_ = digest.value();
        return true;
    }
    std::uint64_t digest() const { return digest_; }
    void clear() {
        names_ = base::NameList();
        sorted_.clear();
    }
    void sort() { sorted_ = names_.sorted(); }
    // Needs sort() after the last read(); until then the sorted list is empty and every name is
    // reported absent.
    bool contains(std::string_view name) const {
        return std::binary_search(sorted_.begin(), sorted_.end(), name, base::name_less);
    }

private:
    base::NameList names_;
    std::vector<std::string_view> sorted_;
    std::uint64_t digest_ = 0;
};

// Each thread's cursors and name lists on the two roots.
struct Recheck {
    // Binds both cursors to their roots at construction, so there is no default state; the pooled
    // run therefore keeps these in optionals.
    Recheck(const std::string& source_root, const std::string& target_root)
        : source(source_root), target(target_root) {}
    base::FolderCursor source;
    base::FolderCursor target;
    FolderNames source_names;
    FolderNames target_names;
};

// The parent of a relative path: "a/b/c" gives "a/b", and "c" gives an empty view, which stands
// for the root. The view points into the argument and must not outlive it.
std::string_view folder_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view name_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// Lists a folder again: unchanged since the walk (same digest), or its names. A folder that is gone or no folder
// any more holds none of its files; other failures to read it return false with the errno.
enum class Relisted { unchanged, changed, unreadable };

// A folder that had settled before the walk listed it and still has the same stamp has the same entries, which
// spares reading them again.
bool stamp_unchanged(base::FolderCursor& cursor, std::string_view folder, const FolderStamp& walked) {
    if (!walked.settled) return false;
    struct stat st{};
    // The root has no parent within the tree to look it up from, so it is opened and examined
    // through its own descriptor.
    if (folder.empty()) {
        const int fd = cursor.open(folder);
        if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    } else {
        const int parent = cursor.open(folder_of(folder));
        // Looking the folder up from its parent without following links means a symbolic link put
        // in its place is examined itself, not the folder it points to. The name is copied because
        // a view need not end in a null byte, which fstatat requires.
        if (parent < 0 || ::fstatat(parent, std::string(name_of(folder)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return same_folder_stamp(folder_stamp_of(st, true), walked);
}

Relisted relist(base::FolderCursor& cursor, std::string_view folder, const FolderStamp& stamp, std::uint64_t digest,
                FolderNames& names, int& error) {
    // Any failure inside the stamp test just counts as "not proven unchanged"; the open and read
    // below then meet the problem again and supply the errno.
    if (stamp_unchanged(cursor, folder, stamp)) return Relisted::unchanged;
    const int fd = cursor.open(folder);
    if (fd >= 0 && names.read(fd)) return names.digest() == digest ? Relisted::unchanged : Relisted::changed;
    // Drops names left from an earlier folder or a partial read. For a vanished folder the result
    // is "changed" with an empty list, so every later lookup in it fails as it should.
    names.clear();
    error = errno;
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? Relisted::changed : Relisted::unreadable;
}

std::string child_of(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + '/' + std::string(name);
}

// Lists one shared folder again on both sides and settles its shared files.
void recheck_folder(PreviewScan& scan, const PreviewScan::SharedFolder& folder, Recheck& check) {
    const std::string relative = scan.folder_path(folder.folder);
    int error = 0;
    // The two name lists are filled only when the stamp test did not settle the matter, so they
    // are consulted below only for a side reported as changed.
    const Relisted target =
        relist(check.target, relative, folder.target_stamp, folder.target_digest, check.target_names, error);
    if (target == Relisted::unreadable) throw_errno(error, detail::join_path(scan.target_root.native(), relative));
    const Relisted source =
        relist(check.source, relative, folder.source_stamp, folder.source_digest, check.source_names, error);
    if (source == Relisted::unreadable) throw_errno(error, detail::join_path(scan.source_root.native(), relative));
    if (target == Relisted::changed) check.target_names.sort();
    if (source == Relisted::changed) check.source_names.sort();
    for (std::uint32_t i = folder.source_begin; i < folder.source_end; ++i) {
        PairState& state = scan.source_states[i];
        // Files without a counterpart take no part in the recheck and are not counted in the
        // progress either.
        if (state == PairState::one_side) continue;
        const std::string_view name = scan.source[i];
        // The target is tested first, and the continue skips the rest: a file gone from the target
        // becomes changed even if its comparison had failed or it is missing from the source too.
        if (target == Relisted::changed && !check.target_names.contains(name)) {
            state = PairState::changed;  // no longer a file there
            continue;
        }
        if (source == Relisted::changed && !check.source_names.contains(name)) {
            // A source file that has disappeared cannot be given a state, so the whole comparison
            // ends with ENOENT for its path.
            throw_errno(ENOENT, detail::join_path(scan.source_root.native(), child_of(relative, name)));
        }
        if (state == PairState::failed) {
            // The binary search relies on failures being ordered by source_index and on every
            // failed state having its entry there; the result is used without a check for the end.
            const auto failure = std::lower_bound(
                scan.failures.begin(), scan.failures.end(), i,
                [](const PreviewScan::Failure& f, std::uint32_t index) { return f.source_index < index; });
            const fs::path& root = failure->on_target ? scan.target_root : scan.source_root;
            throw_errno(failure->error, detail::join_path(root.native(), child_of(relative, name)));
        }
    }
}

} // namespace

void compare_common_paths(PreviewScan& scan, const ProgressCallback& progress, const ShouldCancel& should_cancel,
                          int compare_workers) {
    raise_if_cancelled(should_cancel);
    const QString label = QStringLiteral("Comparing files to find what changed");
    const auto total = static_cast<std::int64_t>(scan.shared_files);
    emit_compare_start(progress, label, total);
    // Ends at the total only if shared_files equals the number of states other than one_side in
    // the shared folders. The recheck never sets or clears one_side, so counting afterwards gives
    // the same number.
    std::int64_t done = 0;
    auto counted = [&](const PreviewScan::SharedFolder& folder) {
        for (std::uint32_t i = folder.source_begin; i < folder.source_end; ++i) {
            if (scan.source_states[i] == PairState::one_side) continue;
            raise_if_cancelled(should_cancel);
            emit_compared(progress, label, ++done, total);
        }
    };
    const std::string source_root = scan.source_root.native();
    const std::string target_root = scan.target_root.native();
    const std::size_t folders = scan.shared_folders.size();
    // A folder is the smallest unit of work, so a single one gains nothing from a pool.
    if (compare_workers <= 1 || folders <= 1) {
        Recheck check(source_root, target_root);
        for (const auto& folder : scan.shared_folders) {
            raise_if_cancelled(should_cancel);
            recheck_folder(scan, folder, check);
            counted(folder);
        }
    } else {
        // Consecutive folders share their way from the root; a task takes a few at a time.
        constexpr std::size_t FOLDERS_PER_TASK = 64;
        const std::size_t tasks = (folders + FOLDERS_PER_TASK - 1) / FOLDERS_PER_TASK;
        const int workers = static_cast<int>(std::min<std::size_t>(tasks, static_cast<std::size_t>(compare_workers)));
        std::vector<std::optional<Recheck>> checks(static_cast<std::size_t>(workers));
        base::WorkerPool pool({.workers = workers, .on_finished = [&](std::size_t task) {
            const std::size_t end = std::min(folders, (task + 1) * FOLDERS_PER_TASK);
            for (std::size_t f = task * FOLDERS_PER_TASK; f < end; ++f) counted(scan.shared_folders[f]);
        }});
        for (std::size_t task = 0; task < tasks; ++task) {
            const auto queued = pool.submit([&, task](int worker) {
                auto& check = checks[static_cast<std::size_t>(worker)];
                // Built by the worker at its first task and kept for its later ones, so its
                // cursors carry over from folder to folder.
                if (!check) check.emplace(source_root, target_root);
                const std::size_t end = std::min(folders, (task + 1) * FOLDERS_PER_TASK);
                // Each task changes only the states in its own folders' index ranges; these must
                // not overlap, as no lock guards the array.
                for (std::size_t f = task * FOLDERS_PER_TASK; f < end; ++f) recheck_folder(scan, scan.shared_folders[f], *check);
            });
            if (!queued.has_value()) break;
        }
        pool.wait();
    }
    // Reached only when no folder threw and no cancel was raised, so the completion message never
    // follows a failed comparison.
    emit_progress(progress, QStringLiteral("Preview complete"),
                  {.detail = QStringLiteral("Diff is ready; updating the preview table"), .done = total, .total = total});
}

SourceComparison compare_source_against_target(const RelativeFileMap& source_map, const fs::path& target_root,
                                               int compare_workers, const ProgressCallback& progress,
                                               const ShouldCancel& should_cancel) {
    const auto& paths = source_map.paths();
    const std::string source_text = source_map.root().native();
    const std::string target_text = target_root.native();
    const auto verdicts = compare_all(
        paths.size(), compare_workers, QStringLiteral("Comparing source against target"), progress, should_cancel,
        [&](std::size_t i, Cursors& cursors) {
            cursors.open(source_text, target_text);
            const auto target = cursors.target->regular_file_stamp(paths[i]);
            // Without a target stamp the answer is already known, and the source is not examined
            // at all.
            if (!target) return Verdict::Missing;
            const auto source = cursors.source->stat_stamp(paths[i]);
            return detail::stamps_differ(source, *target) ? Verdict::Changed : Verdict::Unchanged;
        });
    SourceComparison result;
    // Going through the verdicts in path order keeps both result lists in the order of the source
    // map, whatever order the threads finished in.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (verdicts[i] == Verdict::Missing) result.missing.push_back(paths[i]);
        if (verdicts[i] == Verdict::Changed) result.changed.push_back(paths[i]);
    }
    return result;
}

} // namespace quillmere::folder_sync
