#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "duplicate_finder/engine/candidate_reads.h"
#include "duplicate_finder/engine/duplicate_candidates.h"
#include "duplicate_finder/engine/exclude_matcher.h"

#include "base/number_format.h"
#include "base/ordered_walk.h"
#include "base/paths.h"
#include "base/system_error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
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

QString errno_text(int error) { return QString::fromStdString(std::generic_category().message(error)); }

std::int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{
        .size = static_cast<std::int64_t>(st.st_size),
        .modified_time = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .change_time_ns = nanoseconds_of(st.st_ctim),
    };
}

std::string child_of(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    if (!folder.empty()) (out += folder) += '/';
    out += name;
    return out;
}

// One folder as a worker listed it: its files in name order with what their status said, excluded ones left
// out, and the folder's own identity.
struct FolderListing {
    struct File {
        enum class Kind { counted, link, failed } kind = Kind::counted;
        std::string name;
        FileStamp stamp;  // counted
        int error = 0;    // failed: errno of the status read
    };
    bool opened = false;
    int unread = 0;           // errno: the folder could not be read, or its listing broke off
    std::uint64_t device = 0;  // the folder's own identity, where fstat told it
    std::uint64_t inode = 0;
    std::vector<File> files;
};

// Listing, excluding and the status of each file run on the walk's worker threads; counting, cancel checks,
// progress and the records run on the calling thread, in the order of a sequential walk.
class Walker {
public:
    Walker(const DuplicateScanConfig& config, const QStringList& patterns, const DuplicateProgressCallback& progress,
           const ShouldCancel& should_cancel, const FolderLister& list_folder, GatheredFiles& out)
        : config_(config), matcher_(patterns), progress_(progress), should_cancel_(should_cancel),
          list_folder_(list_folder), out_(out), prefix_(config.root.native()) {
        if (!prefix_.ends_with('/')) prefix_ += '/';
    }

    void walk() {
        base::walk_folders<FolderListing>(
            {config_.root.native()},
            [this](const base::WalkedFolder& folder, std::vector<std::string>& subfolders) {
                return list(folder, subfolders);
            },
            [this](const std::string& relative, FolderListing& listing) { visit(relative, listing); });
    }

private:
    fs::path path_of(const std::string& relative) const {
        return relative.empty() ? config_.root : fs::path(prefix_ + relative);
    }

    FolderListing list(const base::WalkedFolder& folder, std::vector<std::string>& subfolders) const {
        FolderListing listing;
        const int fd = folder.fd();
        const std::string& relative = folder.relative;
        if (fd < 0) {
            // A folder swapped for a link since its parent was listed is a link: neither followed nor recorded.
            const int error = folder.error();
            if (error != ELOOP && error != ENOTDIR) listing.unread = error == 0 ? EIO : error;
            return listing;
        }
        FolderEntries entries = list_folder_ ? list_folder_(relative, fd) : list_folder_entries(fd);
        if (!entries.opened) {
            listing.unread = entries.error == 0 ? EIO : entries.error;
            return listing;
        }
        listing.opened = true;
        listing.unread = entries.error;
        struct stat self {};
        if (::fstat(fd, &self) == 0) {
            listing.device = static_cast<std::uint64_t>(self.st_dev);
            listing.inode = static_cast<std::uint64_t>(self.st_ino);
        }
        const auto by_name = [](const std::string& a, const std::string& b) { return base::name_less(a, b); };
        std::sort(entries.files.begin(), entries.files.end(), by_name);
        std::sort(entries.folders.begin(), entries.folders.end(), by_name);
        for (std::string& name : entries.files) {
            if (matcher_.excludes_entry(relative, name)) continue;
            struct stat st {};
            FolderListing::File file{.name = std::move(name)};
            if (::fstatat(fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                file.kind = FolderListing::File::Kind::failed;
                file.error = errno;
            } else if (S_ISLNK(st.st_mode)) {
                file.kind = FolderListing::File::Kind::link;
            } else if (!S_ISREG(st.st_mode) || st.st_size < config_.min_size) {
                continue;
            } else {
                file.stamp = stamp_of(st);
            }
            listing.files.push_back(std::move(file));
        }
        const int depth = relative.empty() ? 0 : static_cast<int>(std::count(relative.begin(), relative.end(), '/')) + 1;
        if (config_.max_depth && depth + 1 > *config_.max_depth) return listing;
        for (const std::string& name : entries.folders) {
            if (!matcher_.excludes_entry(relative, name)) subfolders.push_back(child_of(relative, name));
        }
        return listing;
    }

    void visit(const std::string& relative, FolderListing& listing) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel_);
        if (listing.unread != 0) {
            // What a listing that broke off named is still scanned, but the rest of the folder was never seen.
            out_.unprocessed.push_back({.path = path_of(relative), .reason = QStringLiteral("list failed: ") + errno_text(listing.unread)});
        }
        if (!listing.opened) return;
        // A folder met before by another path (mounted twice below the root) holds the entries taken then:
        // those that its first path did not exclude. Only a folder listed to its end stands for its entries.
        const std::string* first_path = nullptr;
        if (listing.inode != 0 && listing.unread == 0) {
            const auto [seen, added] = folders_seen_.try_emplace({listing.device, listing.inode}, relative);
            if (!added) first_path = &seen->second;
        }
        for (FolderListing::File& file : listing.files) {
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel_);
            if (first_path && !matcher_.excludes_entry(*first_path, file.name)) continue;
            fs::path path(prefix_ + child_of(relative, file.name));
            switch (file.kind) {
            case FolderListing::File::Kind::failed:
                out_.unprocessed.push_back({.path = std::move(path), .reason = QStringLiteral("stat failed: ") + errno_text(file.error)});
                break;
            case FolderListing::File::Kind::link:
                out_.skipped_symlinks.push_back({.path = std::move(path), .reason = QStringLiteral("skipped symlink")});
                break;
            case FolderListing::File::Kind::counted:
                add(std::move(path), file.stamp);
                break;
            }
        }
    }

    void add(fs::path path, const FileStamp& stamp) {
        auto [slot, inserted] = size_index_.try_emplace(stamp.size, out_.size_groups.size());
        if (inserted) {
            out_.size_groups.emplace_back(stamp.size, std::vector<fs::path>{});
            out_.stamps.emplace_back();
        }
        out_.size_groups[slot->second].second.push_back(std::move(path));
        out_.stamps[slot->second].push_back(stamp);
        ++out_.scanned_count;
        if (should_emit_incremental_progress(out_.scanned_count, std::nullopt)) {
            detail::report(progress_, GATHER, GATHER_LABEL,
                           base::group_digits(out_.scanned_count) + QStringLiteral(" files checked"), out_.scanned_count);
        }
    }

    struct FolderKeyHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const noexcept {
            return std::hash<std::uint64_t>{}(key.first * 0x9e3779b97f4a7c15ULL ^ key.second);
        }
    };

    const DuplicateScanConfig& config_;
    const ExcludeMatcher matcher_;  // only read, from every worker
    const DuplicateProgressCallback& progress_;
    const ShouldCancel& should_cancel_;
    const FolderLister& list_folder_;
    GatheredFiles& out_;
    std::string prefix_;  // the root and "/"
    std::unordered_map<std::int64_t, std::size_t> size_index_;
    // Each folder by device and inode, with the path it was first met by.
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::string, FolderKeyHash> folders_seen_;
};

DuplicateFileRecord record_from_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) base::throw_errno(errno, path);
    const FileStamp stamp = stamp_of(st);
    return DuplicateFileRecord{.path = path, .size = stamp.size, .modified_time = stamp.modified_time};
}

DuplicateFileRecord record_from_stamp(const fs::path& path, const FileStamp& stamp) {
    DuplicateFileRecord record{.path = path, .size = stamp.size, .modified_time = stamp.modified_time};
    record.device = stamp.device;
    record.inode = stamp.inode;
    record.change_time_ns = stamp.change_time_ns;
    return record;
}

DuplicateScanResult scan_local(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                               const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    GatheredFiles gathered = gather_files(config, progress, should_cancel, seams.list_folder);
    const auto workers = config.resolve_concurrency();
    // A confirmed file's record is what the walk saw of it, before its bytes were read.
    std::unordered_map<std::string, const FileStamp*> stamp_of_candidate;
    for (std::size_t g = 0; g < gathered.size_groups.size(); ++g) {
        const auto& paths = gathered.size_groups[g].second;
        if (paths.size() < 2) continue;
        for (std::size_t k = 0; k < paths.size(); ++k) stamp_of_candidate.emplace(paths[k].native(), &gathered.stamps[g][k]);
    }
    const RecordMaker make_record = [&stamp_of_candidate](const fs::path& path) {
        const auto found = stamp_of_candidate.find(path.native());
        return found == stamp_of_candidate.end() ? record_from_status(path) : record_from_stamp(path, *found->second);
    };
    const detail::ScanFileOpener opener(config.root);

    std::vector<DuplicateGroup> groups;
    std::int64_t hashed = 0;
    const bool own_reads = !seams.hash_file && !seams.compare_files &&
                           config.hash_algorithm.trimmed().toLower() == QLatin1String(DEFAULT_HASH_ALGORITHM);
    if (own_reads) {
        // One read of the candidates yields the digests and most byte comparisons; files ruled out by their
        // first block count as hashed, since they were settled by the hash step.
        const auto reads = detail::read_candidates(gathered.size_groups, workers.hash_workers, gathered.unprocessed,
                                                   progress, should_cancel, opener);
        hashed = static_cast<std::int64_t>(reads.digests.size()) + reads.ruled_out;
        groups = confirm_duplicate_groups(
            build_hash_groups(gathered.size_groups, reads.digests), gathered.unprocessed, workers.compare_workers,
            progress, should_cancel,
            [&reads, &opener](const fs::path& a, const fs::path& b) {
                if (const auto known = reads.known_comparison(a, b)) return *known;
                const base::UniqueFd fa = opener.open(a);
                const base::UniqueFd fb = opener.open(b);
                return detail::compare_open_files(fa.get(), fb.get(), a, b);
            },
            make_record);
    } else {
        const auto tasks = build_hash_tasks(gathered.size_groups);
        const HashResults digests = collect_hash_results(tasks, config.hash_algorithm, workers.hash_workers,
                                                         gathered.unprocessed, progress, should_cancel, seams.hash_file);
        hashed = static_cast<std::int64_t>(digests.size());
        groups = confirm_duplicate_groups(build_hash_groups(gathered.size_groups, digests), gathered.unprocessed,
                                          workers.compare_workers, progress, should_cancel, seams.compare_files,
                                          make_record);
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

DuplicateScanResult scan_local_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
    return scan_local(config, progress, should_cancel, seams);
}

FolderEntries list_folder_entries(int folder_fd) {
    FolderEntries out;
    out.error = base::read_folder_entries(folder_fd, [&](const char* name, unsigned char type, ino_t) {
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type == DT_DIR) {
            out.folders.emplace_back(name);
        } else if (type == DT_LNK) {
            // A link to a folder is never entered and not recorded; any other link is a file of the listing.
            struct stat target {};
            if (::fstatat(folder_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) return;
            out.files.emplace_back(name);
        } else {
            out.files.emplace_back(name);
        }
    });
    return out;
}

GatheredFiles gather_files(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                           const ShouldCancel& should_cancel, const FolderLister& list_folder) {
    GatheredFiles out;
    const QStringList patterns = compose_exclude_patterns(config, &out.unprocessed);
    detail::report(progress, GATHER, GATHER_LABEL, base::display_path(config.root));
    Walker(config, patterns, progress, should_cancel, list_folder, out).walk();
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
            unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + detail::message_of(failures[i], path)});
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
                                                     const FileComparator& comparator, const RecordMaker& record_of) {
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
        candidates,
        [&](std::size_t a, std::size_t b) {
            try {
                return compare(*items[a], *items[b]);
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::exception& error) {
                // The reason is the compared file's: a failure on that file does not name it again.
                throw std::runtime_error(error_message(error, *items[b]).toStdString());
            }
        },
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
        for (const std::size_t item : outcomes[c].members) {
            group.files.push_back(record_of ? record_of(*items[item]) : record_from_status(*items[item]));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace quillmere::duplicate_finder
