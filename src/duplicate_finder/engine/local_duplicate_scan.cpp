#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "duplicate_finder/engine/candidate_reads.h"
#include "duplicate_finder/engine/cloud_duplicate_scan.h"
#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

namespace {

constexpr base::ProgressPhase GATHER = base::ProgressPhase::gather;
const QString GATHER_LABEL = QStringLiteral("Gathering files");
using detail::HASH_LABEL;
using detail::HASH_PHASE;

QString errno_message(int error, const fs::path& path) {
    return QString::fromStdString(std::system_error(error, std::generic_category(), path.string()).what());
}

struct Walker {
    const DuplicateScanConfig& config;
    const QStringList& patterns;
    const DuplicateProgressCallback& progress;
    const ShouldCancel& should_cancel;
    const FolderLister& list_folder;
    GatheredFiles& out;
    std::unordered_map<std::int64_t, std::size_t> size_index;

    void walk(const fs::path& folder, const QString& relative, int depth) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
        if (config.max_depth && depth > *config.max_depth) return;
        FolderEntries listing = list_folder ? list_folder(folder) : list_folder_entries(folder);
        if (!listing.opened) return;  // a folder that cannot be opened is passed over
        if (listing.error != 0) {
            // What was listed is still scanned, but the rest of the folder was never seen.
            out.unprocessed.push_back({.path = folder, .reason = QStringLiteral("list failed: ") + errno_message(listing.error, folder)});
        }
        std::vector<std::string>& files = listing.files;
        std::vector<std::string>& folders = listing.folders;
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        auto child_relative = [&relative](const std::string& name) {
            const QString text = QString::fromStdString(name);
            return relative.isEmpty() ? text : relative + QLatin1Char('/') + text;
        };
        for (const auto& name : files) {
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
            if (is_excluded_path(child_relative(name), patterns)) continue;
            const fs::path path = folder / name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                out.unprocessed.push_back({.path = path, .reason = QStringLiteral("stat failed: ") + errno_message(errno, path)});
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                out.skipped_symlinks.push_back({.path = path, .reason = QStringLiteral("skipped symlink")});
                continue;
            }
            if (!S_ISREG(st.st_mode) || st.st_size < config.min_size) continue;
            add(path, st.st_size);
        }
        for (const auto& name : folders) {
            const QString rel = child_relative(name);
            if (is_excluded_path(rel, patterns)) continue;
            walk(folder / name, rel, depth + 1);
        }
    }

    void add(const fs::path& path, std::int64_t size) {
        auto [slot, inserted] = size_index.try_emplace(size, out.size_groups.size());
        if (inserted) out.size_groups.emplace_back(size, std::vector<fs::path>{});
        out.size_groups[slot->second].second.push_back(path);
        ++out.scanned_count;
        if (should_emit_incremental_progress(out.scanned_count, std::nullopt)) {
            detail::report(progress, GATHER, GATHER_LABEL,
                           base::group_digits(out.scanned_count) + QStringLiteral(" files checked"), out.scanned_count);
        }
    }
};

DuplicateFileRecord record_from_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) base::throw_errno(errno, path);
    return DuplicateFileRecord{
        .path = path,
        .size = static_cast<std::int64_t>(st.st_size),
        .modified_time = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
    };
}

DuplicateScanResult scan_local(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                               const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
    GatheredFiles gathered = gather_files(config, progress, should_cancel, seams.list_folder);
    const auto workers = config.resolve_concurrency();
    std::vector<DuplicateGroup> groups;
    std::int64_t hashed = 0;
    const bool own_reads = !seams.hash_file && !seams.compare_files &&
                           config.hash_algorithm.trimmed().toLower() == QLatin1String(DEFAULT_HASH_ALGORITHM);
    if (own_reads) {
        // One read of the candidates yields the digests and most byte comparisons; files ruled out by their
        // first block count as hashed, since they were settled by the hash step.
        const auto reads = detail::read_candidates(gathered.size_groups, workers.hash_workers, gathered.unprocessed,
                                                   progress, should_cancel);
        hashed = static_cast<std::int64_t>(reads.digests.size()) + reads.ruled_out;
        groups = confirm_duplicate_groups(
            build_hash_groups(gathered.size_groups, reads.digests), gathered.unprocessed, workers.compare_workers,
            progress, should_cancel, [&reads](const fs::path& a, const fs::path& b) {
                const auto known = reads.known_comparison(a, b);
                return known ? *known : cmp_files(a, b);
            });
    } else {
        const auto tasks = build_hash_tasks(gathered.size_groups);
        const HashResults digests = collect_hash_results(tasks, config.hash_algorithm, workers.hash_workers,
                                                         gathered.unprocessed, progress, should_cancel, seams.hash_file);
        hashed = static_cast<std::int64_t>(digests.size());
        groups = confirm_duplicate_groups(build_hash_groups(gathered.size_groups, digests), gathered.unprocessed,
                                          workers.compare_workers, progress, should_cancel, seams.compare_files);
    }
    const auto count = static_cast<std::int64_t>(groups.size());
    detail::report(progress, base::ProgressPhase::complete, QStringLiteral("Duplicate scan complete"),
                   base::group_digits(count) + QStringLiteral(" duplicate groups found"), count, count);
    return DuplicateScanResult{
        .root = config.root,
        .hash_algorithm = config.hash_algorithm,
        .scanned_files = gathered.scanned_count,
        .hashed_files = hashed,
        .duplicate_groups = std::move(groups),
        .unprocessed_files = std::move(gathered.unprocessed),
        .skipped_symlinks = std::move(gathered.skipped_symlinks),
    };
}

} // namespace

DuplicateScanResult scan_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                    const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
    if (config.root_location && config.root_location->is_remote()) {
        return scan_cloud_duplicates(config, progress, should_cancel, seams);
    }
    return scan_local(config, progress, should_cancel, seams);
}

FolderEntries list_folder_entries(const fs::path& folder) {
    FolderEntries out;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        out.opened = false;
        return out;
    }
    // A failed step ends the iteration with the error kept in `ec`.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code type_ec;
        const auto status = entry.symlink_status(type_ec);
        std::string name = entry.path().filename().string();
        if (!type_ec && fs::is_directory(status)) {
            out.folders.push_back(std::move(name));
        } else if (!type_ec && fs::is_symlink(status)) {
            std::error_code target_ec;
            if (fs::is_directory(fs::status(entry.path(), target_ec))) continue;  // links to folders: never entered
            out.files.push_back(std::move(name));
        } else {
            out.files.push_back(std::move(name));
        }
    }
    if (ec) out.error = ec.value();
    return out;
}

GatheredFiles gather_files(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                           const ShouldCancel& should_cancel, const FolderLister& list_folder) {
    GatheredFiles out;
    const QStringList patterns = compose_exclude_patterns(config, &out.unprocessed);
    detail::report(progress, GATHER, GATHER_LABEL, base::display_path(config.root));
    Walker walker{config, patterns, progress, should_cancel, list_folder, out, {}};
    walker.walk(config.root, QString(), 0);
    return out;
}

std::vector<fs::path> build_hash_tasks(const SizeGroups& size_groups) {
    std::vector<fs::path> tasks;
    for (const auto& [size, paths] : size_groups) {
        if (paths.size() < 2) continue;
        std::vector<fs::path> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        tasks.insert(tasks.end(), sorted.begin(), sorted.end());
    }
    return tasks;
}

HashResults collect_hash_results(const std::vector<fs::path>& hash_tasks, const QString& algorithm, int jobs,
                                 std::vector<UnprocessedFile>& unprocessed, const DuplicateProgressCallback& progress,
                                 const ShouldCancel& should_cancel, const FileHasher& hasher) {
    detail::report(progress, HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
    HashResults results;
    if (hash_tasks.empty()) return results;
    const auto total = static_cast<std::int64_t>(hash_tasks.size());
    detail::report(progress, HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);

    const FileHasher hash = hasher ? hasher : FileHasher(hash_file);
    std::vector<std::string> digests(hash_tasks.size());
    std::vector<std::exception_ptr> failures(hash_tasks.size());
    std::int64_t done = 0;
    base::WorkerPool pool({.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t i) {
        const fs::path& path = hash_tasks[i];
        if (failures[i]) {
            unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + detail::message_of(failures[i])});
        } else {
            results[path] = std::move(digests[i]);
        }
        ++done;
        if (should_emit_incremental_progress(done, total)) {
            detail::report(progress, HASH_PHASE, HASH_LABEL,
                           base::group_digits(done) + QStringLiteral(" of ") + base::group_digits(total) +
                               QStringLiteral(" files hashed"),
                           done, total);
        }
    }});
    for (std::size_t i = 0; i < hash_tasks.size(); ++i) {
        pool.submit([&, i](int) {
            try {
                digests[i] = hash(hash_tasks[i], algorithm, should_cancel).second;
            } catch (const OperationCanceled&) {
                throw;
            } catch (...) {
                failures[i] = std::current_exception();  // this file's failure, not the scan's
            }
        });
    }
    detail::finish_pool(pool, should_cancel);
    return results;
}

HashGroups build_hash_groups(const SizeGroups& size_groups, const HashResults& hash_results) {
    HashGroups groups;
    for (const auto& [size, paths] : size_groups) {
        if (paths.size() < 2) continue;
        std::vector<fs::path> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        for (const auto& path : sorted) {
            const auto found = hash_results.find(path);
            if (found != hash_results.end()) groups[{size, found->second}].push_back(path);
        }
    }
    return groups;
}

std::vector<DuplicateGroup> confirm_duplicate_groups(const HashGroups& hash_groups,
                                                     std::vector<UnprocessedFile>& unprocessed, int compare_workers,
                                                     const DuplicateProgressCallback& progress,
                                                     const ShouldCancel& should_cancel,
                                                     const FileComparator& comparator) {
    std::vector<const fs::path*> items;
    std::vector<std::vector<std::size_t>> candidates;
    std::vector<const std::pair<const std::pair<std::int64_t, std::string>, std::vector<fs::path>>*> keys;
    for (const auto& entry : hash_groups) {
        if (entry.second.size() < 2) continue;
        std::vector<const fs::path*> sorted;
        for (const auto& p : entry.second) sorted.push_back(&p);
        std::sort(sorted.begin(), sorted.end(), [](const fs::path* a, const fs::path* b) { return *a < *b; });
        std::vector<std::size_t> candidate;
        for (const auto* p : sorted) {
            candidate.push_back(items.size());
            items.push_back(p);
        }
        candidates.push_back(std::move(candidate));
        keys.push_back(&entry);
    }
    const FileComparator compare = comparator ? comparator : FileComparator(cmp_files);
    const auto outcomes = detail::process_candidate_groups(
        candidates, [&](std::size_t a, std::size_t b) { return compare(*items[a], *items[b]); },
        [&](std::size_t item, const QString& reason) { return UnprocessedFile{.path = *items[item], .reason = reason}; },
        compare_workers,
        {.phase = base::ProgressPhase::confirm, .label = QStringLiteral("Confirming duplicate groups"),
         .step_suffix = QStringLiteral(" groups confirmed"), .error_prefix = QStringLiteral("cmp failed: ")},
        progress, should_cancel);

    std::vector<DuplicateGroup> groups;
    for (std::size_t c = 0; c < outcomes.size(); ++c) {
        unprocessed.insert(unprocessed.end(), outcomes[c].unprocessed.begin(), outcomes[c].unprocessed.end());
        if (outcomes[c].members.empty()) continue;
        DuplicateGroup group{.digest = keys[c]->first.second, .size = keys[c]->first.first, .files = {}};
        for (const std::size_t item : outcomes[c].members) group.files.push_back(record_from_status(*items[item]));
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace quillmere::duplicate_finder
