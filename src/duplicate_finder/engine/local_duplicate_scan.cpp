/*
 * Finds groups of identical files below a local root and lists what could not be read on the way.
 * gather_tree walks the folders into a compact tree, from which scan_local takes one of two
 * routes: scan_by_reads works on the tree itself, while scan_by_paths turns it into path lists for
 * a supplied hasher or comparator or another hash algorithm. Both narrow the files by size, then
 * by digest, then by comparison. A file's failure goes to the unprocessed list and the scan goes
 * on; a cancel leaves it as an exception.
 */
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
#include <climits>
#include <cstring>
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
// Status reads of one job when a large folder's are shared among the walk's workers.
constexpr std::size_t STATUSES_PER_JOB = 256;
// A listing holds names and statuses only, and the folders of a real tree are mostly small: a window of a few
// per worker left the workers waiting for the visitor, and each other, more than listing.
constexpr std::size_t FOLDERS_AHEAD = 1024;
using detail::HASH_LABEL;
using detail::HASH_PHASE;

QString errno_text(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// An integer keeps each nanosecond, which a double of seconds could not: 3 s and 5 ns give
// 3,000,000,005. 64 bits reach about 292 years to either side of the epoch.
std::int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// modified_time is a double of seconds, which at present-day times is exact to about a quarter of
// a microsecond; change_time_ns is not rounded.
FileStamp stamp_of(const struct stat& st) {
    return FileStamp{
        .size = static_cast<std::int64_t>(st.st_size),
        .modified_time = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .change_time_ns = nanoseconds_of(st.st_ctim),
    };
}

// An entry of the root gets its bare name, so a relative path never begins with "/" and can be put
// straight behind prefix_.
std::string child_of(const std::string& folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    if (!folder.empty()) (out += folder) += '/';
    out += name;
    return out;
}

// Lists one open folder into `files` and `folders` (names of the thread's buffers): as list_folder_entries, or
// through the lister a test put in. The folder's listing error, or -1 when it could not be read at all.
int list_names(int fd, const std::string& relative, const FolderLister& lister, base::NameList& files,
               base::NameList& folders) {
    // The buffers belong to the thread and still hold the names of the folder it listed before.
    files.clear();
    folders.clear();
    if (lister) {
        FolderEntries entries = lister(relative, fd);
        for (const std::string& name : entries.files) files.add(name.c_str());
        for (const std::string& name : entries.folders) folders.add(name.c_str());
        // A folder that was not opened must come back below zero with its errno still readable: 2
        // becomes -3, and list gets it back as 3 - 1 = 2. An error of 0 is replaced by EIO, so the
        // failure always has a reason to show.
        if (!entries.opened) return -(entries.error == 0 ? EIO : entries.error) - 1;
        return entries.error;
    }
    return base::read_folders_and_files(fd, folders, files);
}

// One folder as a worker listed it: its files in name order with what their status said, excluded ones left
// out, and the folder's own identity. The names lie back to back in one text.
struct FolderListing {
    // A name is held as offset and length into the listing's one text. That needs no allocation
    // per file, and unlike a view it stays right when the text grows or the listing is moved.
    struct File {
        enum class Kind : std::uint8_t { counted, link, failed } kind = Kind::counted;
        std::uint32_t name_at = 0;
        std::uint32_t name_size = 0;
        int error = 0;    // failed: errno of the status read
        FileStamp stamp;  // counted
    };
    // False with unread at 0 is a folder that turned out to be a link or no folder: visit passes
    // it over without a record.
    bool opened = false;
    int unread = 0;           // errno: the folder could not be read, or its listing broke off
    std::uint64_t device = 0;  // the folder's own identity, where fstat told it
    std::uint64_t inode = 0;
    std::string names;
    std::vector<File> files;

    // The view points into names, so it lasts only while this listing lives and its text is
    // unchanged.
    std::string_view name(const File& file) const { return std::string_view(names).substr(file.name_at, file.name_size); }
};

// Listing, excluding and the status of each file run on the walk's worker threads; counting, cancel checks,
// progress and the records run on the calling thread, in the order of a sequential walk.
class Walker {
public:
    // Keeps the config, the callbacks, the lister and out by reference, so all of them must
    // outlive the walk. The patterns are compiled here, once for all folders.
    Walker(const DuplicateScanConfig& config, const QStringList& patterns, const DuplicateProgressCallback& progress,
           const ShouldCancel& should_cancel, const FolderLister& list_folder, detail::GatheredTreeFiles& out)
        : config_(config), matcher_(patterns), progress_(progress), should_cancel_(should_cancel),
          list_folder_(list_folder), out_(out), prefix_(config.root.native()) {
        // A root of "/" ends in a slash already; a second one would give paths such as "//etc".
        if (!prefix_.ends_with('/')) prefix_ += '/';
    }

    // visit alone writes out_, open_folders_ and folders_seen_, and it runs on the calling thread,
    // so none of them has a lock. Work moved from visit into list would need one.
    void walk() {
        base::walk_folders<FolderListing>(
            {config_.root.native()},
            [this](const base::WalkedFolder& folder, std::vector<std::string>& subfolders) {
                return list(folder, subfolders);
            },
            [this](const std::string& relative, FolderListing& listing) { visit(relative, listing); },
            {.window = FOLDERS_AHEAD});
    }

private:
    fs::path path_of(const std::string& relative) const {
        // The root is given as configured, since prefix_ would put a slash at its end.
        return relative.empty() ? config_.root : fs::path(prefix_ + relative);
    }

    // Runs on several workers at once. It may write only to the listing it returns, to subfolders
    // and to its own thread's buffers; the members it reads do not change during the walk.
    FolderListing list(const base::WalkedFolder& folder, std::vector<std::string>& subfolders) const {
        FolderListing listing;
        const int fd = folder.fd();
        const std::string& relative = folder.relative;
        if (fd < 0) {
            // A folder swapped for a link since its parent was listed is a link: neither followed nor recorded.
            const int error = folder.error();
            // Any other error is kept for visit to record, with EIO standing in where no errno was
            // given, since an unread of 0 would pass for no failure.
            if (error != ELOOP && error != ENOTDIR) listing.unread = error == 0 ? EIO : error;
            return listing;
        }
        thread_local base::NameList file_names;
        thread_local base::NameList folder_names;
        const int listed = list_names(fd, relative, list_folder_, file_names, folder_names);
        if (listed < 0) {
            listing.unread = -listed - 1;
            return listing;
        }
        listing.opened = true;
        // Above 0 when the listing broke off: the names read until then are still handled below,
        // and visit records the error beside them.
        listing.unread = listed;
        struct stat self {};
        // When this fails the inode stays 0, which visit takes as unknown, so the folder is not
        // compared with those met before.
        if (::fstat(fd, &self) == 0) {
            listing.device = static_cast<std::uint64_t>(self.st_dev);
            listing.inode = static_cast<std::uint64_t>(self.st_ino);
        }
        // The views point into this thread's buffer, which must not be refilled before this call
        // ends. Other workers reach the names through this vector, not through buffers of their
        // own.
        const std::vector<std::string_view> files = file_names.sorted();
        std::vector<FolderListing::File> statuses(files.size());
        // Both vectors have their full size before the jobs start, so each job writes to its own
        // slots without a lock. The marks are bytes because vector<bool> packs neighbours
        // together, and two workers could not write those at once.
        std::vector<std::uint8_t> kept(files.size(), 0);
        // The status of each file; a large folder's are read by the walk's idle workers too, since its listing
        // holds up every folder after it.
        auto read_statuses = [&](std::size_t chunk) {
            // With 600 names there are (600 + 255) / 256 = 3 jobs: 0 to 255, 256 to 511, and 512
            // to 599, where the minimum cuts the last one short.
            const std::size_t end = std::min(files.size(), (chunk + 1) * STATUSES_PER_JOB);
            for (std::size_t i = chunk * STATUSES_PER_JOB; i < end; ++i) {
                const std::string_view name = files[i];
                // Tested before the status read, so an excluded file costs no system call and
                // cannot turn up as a failure.
                if (matcher_.excludes_entry(relative, name)) continue;
                struct stat st {};
                FolderListing::File& file = statuses[i];
                // The names of a NameList end in NUL.
                if (::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    // A failed file is kept as an entry, so that visit can record it in its place
                    // among the others.
                    file.kind = FolderListing::File::Kind::failed;
                    file.error = errno;
                } else if (S_ISLNK(st.st_mode)) {
                    file.kind = FolderListing::File::Kind::link;
                } else if (!S_ISREG(st.st_mode) || st.st_size < config_.min_size) {
                    // Devices, sockets and the like, and files below the size limit, leave no
                    // trace: kept stays 0. Links never get this far, so they are listed whatever
                    // their size.
                    continue;
                } else {
                    file.stamp = stamp_of(st);
                }
                kept[i] = 1;
            }
        };
        const std::size_t chunks = (files.size() + STATUSES_PER_JOB - 1) / STATUSES_PER_JOB;
        if (chunks > 1) {
            // The slots are read right after this call, so it must not return before each chunk
            // has run.
            base::share_listing_work(chunks, read_statuses);
        } else if (chunks == 1) {
            read_statuses(0);
        }
        listing.files.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!kept[i]) continue;
            FolderListing::File& file = statuses[i];
            // The offset is taken before the name is appended. Being 32 bits wide, it limits the
            // kept names of one folder to 4 GiB together.
            file.name_at = static_cast<std::uint32_t>(listing.names.size());
            file.name_size = static_cast<std::uint32_t>(files[i].size());
            listing.names += files[i];
            listing.files.push_back(file);
        }
        // The root has depth 0, "a" has 1 and "a/b" has 2. With max_depth 2 the subfolders of "a"
        // are still entered, as 1 + 1 is not above 2, but those of "a/b" are not. The files of
        // this folder are in the listing either way.
        const int depth = relative.empty() ? 0 : static_cast<int>(std::count(relative.begin(), relative.end(), '/')) + 1;
        if (config_.max_depth && depth + 1 > *config_.max_depth) return listing;
        for (const std::string_view name : folder_names.sorted()) {
            // Handed on in name order, so that the same tree gives the same walk each time.
            if (!matcher_.excludes_entry(relative, name)) subfolders.push_back(child_of(relative, name));
        }
        return listing;
    }

    // The tree's folder for `relative`, which the walk visits after the folder above it.
    std::uint32_t folder_id(const std::string& relative) {
        if (relative.empty()) return detail::GatheredTree::ROOT;
        // open_folders_ is a stack of the folders leading to the last one visited. After "a/b/c",
        // a visit to "a/d" drops "a/b/c" and "a/b" and finds "a" on top. This needs a walk that
        // goes depth first: a parent dropped too early would leave its child hanging from the
        // root.
        const std::size_t slash = relative.rfind('/');
        const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
        while (!open_folders_.empty() && open_folders_.back().first != parent) open_folders_.pop_back();
        // The root is never pushed, so an empty stack means that the parent is the root.
        const std::uint32_t above = open_folders_.empty() ? detail::GatheredTree::ROOT : open_folders_.back().second;
        const std::string_view name = slash == std::string::npos ? std::string_view(relative) : std::string_view(relative).substr(slash + 1);
        const std::uint32_t id = out_.tree.add_folder(above, name);
        open_folders_.emplace_back(relative, id);
        return id;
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
            // try_emplace leaves the path of the first meeting in place. The pointer taken from it
            // stays valid, since elements of an unordered_map do not move and nothing is added
            // while this folder is handled.
            const auto [seen, added] = folders_seen_.try_emplace({listing.device, listing.inode}, relative);
            if (!added) first_path = &seen->second;
        }
        // Done even when each file below is passed over, because the folder's subfolders will look
        // for it on the stack.
        const std::uint32_t folder = folder_id(relative);
        for (const FolderListing::File& file : listing.files) {
            // Asked for each file too, so that a cancel does not wait for the end of a very large
            // folder.
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel_);
            const std::string_view name = listing.name(file);
            if (first_path && !matcher_.excludes_entry(*first_path, name)) continue;
            switch (file.kind) {
            case FolderListing::File::Kind::failed:
                out_.unprocessed.push_back({.path = fs::path(prefix_ + child_of(relative, name)),
                                            .reason = QStringLiteral("stat failed: ") + errno_text(file.error)});
                break;
            case FolderListing::File::Kind::link:
                out_.skipped_symlinks.push_back({.path = fs::path(prefix_ + child_of(relative, name)),
                                                 .reason = QStringLiteral("skipped symlink")});
                break;
            case FolderListing::File::Kind::counted:
                out_.tree.add_file(folder, name, file.stamp);
                // The count includes the file just added. There is no total to give, as the walk
                // does not know how many files are still to come.
                if (const auto count = static_cast<std::int64_t>(out_.tree.file_count());
                    should_emit_incremental_progress(count, std::nullopt)) {
                    detail::report(progress_, GATHER, GATHER_LABEL,
                                   base::group_digits(count) + QStringLiteral(" files checked"), count);
                }
                break;
            }
        }
    }

    // The standard library has no hash for a pair. The device is multiplied by a large odd number
    // before the inode is mixed in, so that equal inode numbers on two devices do not fall
    // together.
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
    detail::GatheredTreeFiles& out_;
    std::string prefix_;  // the root and "/"
    // The tree's folders on the way to the one visited last, by relative path.
    std::vector<std::pair<std::string, std::uint32_t>> open_folders_;
    // Each folder by device and inode, with the path it was first met by.
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::string, FolderKeyHash> folders_seen_;
};

// Unlike the walk's status reads this one follows a link, and it throws when the status cannot be
// read. The record carries size and modified time only; device, inode and change time are not
// filled in.
DuplicateFileRecord record_from_status(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) base::throw_errno(errno, path);
    const FileStamp stamp = stamp_of(st);
    return DuplicateFileRecord{.path = path, .size = stamp.size, .modified_time = stamp.modified_time};
}

// Adds device, inode and change time to the record, all from the one status read of the walk, so
// that they describe the same moment.
DuplicateFileRecord record_from_stamp(base::PackedPath path, const FileStamp& stamp) {
    DuplicateFileRecord record{.path = std::move(path), .size = stamp.size, .modified_time = stamp.modified_time};
    record.device = stamp.device;
    record.inode = stamp.inode;
    record.change_time_ns = stamp.change_time_ns;
    return record;
}

// Spreads the tree into full paths by size, for the steps that work on paths. Sizes come in the
// order they were first met, and those held by a single file are kept. stamps runs parallel to
// size_groups: stamps[g][k] belongs to path k of group g.
GatheredFiles gathered_files_of(detail::GatheredTreeFiles gathered) {
    GatheredFiles out{.unprocessed = std::move(gathered.unprocessed), .skipped_symlinks = std::move(gathered.skipped_symlinks)};
    const detail::GatheredTree& tree = gathered.tree;
    std::unordered_map<std::int64_t, std::size_t> size_index;
    for (std::size_t f = 0; f < tree.file_count(); ++f) {
        const FileStamp& stamp = tree.stamp(f);
        // The index offered is the one a new group would get; for a size already known it is
        // ignored and slot gives the existing group.
        const auto [slot, inserted] = size_index.try_emplace(stamp.size, out.size_groups.size());
        if (inserted) {
            out.size_groups.emplace_back(stamp.size, std::vector<fs::path>{});
            out.stamps.emplace_back();
        }
        out.size_groups[slot->second].second.push_back(tree.path(f));
        out.stamps[slot->second].push_back(stamp);
    }
    out.scanned_count = static_cast<std::int64_t>(tree.file_count());
    return out;
}

// The scan with digests or comparisons that a test put in: each step by its path-based function.
std::vector<DuplicateGroup> scan_by_paths(GatheredFiles& gathered, const DuplicateScanConfig& config,
                                          const DuplicateProgressCallback& progress, const ShouldCancel& should_cancel,
                                          const DuplicateScanSeams& seams, std::int64_t& hashed) {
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
    const auto tasks = build_hash_tasks(gathered.size_groups);
    const HashResults digests = collect_hash_results(tasks, config.hash_algorithm, workers.hash_workers,
                                                     gathered.unprocessed, progress, should_cancel, seams.hash_file);
    // Files whose hashing failed have no digest and are not counted here; they stand in
    // unprocessed.
    hashed = static_cast<std::int64_t>(digests.size());
    return confirm_duplicate_groups(build_hash_groups(gathered.size_groups, digests), gathered.unprocessed,
                                    workers.compare_workers, progress, should_cancel, seams.compare_files, make_record);
}

// The scan that reads each candidate once itself, working on the compact tree. Files ruled out by their first
// block count as hashed, since they were settled by the hash step.
std::vector<DuplicateGroup> scan_by_reads(const detail::GatheredTree& tree, std::vector<UnprocessedFile>& unprocessed,
                                          const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, std::int64_t& hashed) {
    const auto workers = config.resolve_concurrency();
    const detail::SizeRuns candidates = detail::size_runs(tree);
    const detail::ScanFileOpener opener(config.root);
    // The results are indexed by a candidate's place in candidates.files, not by its number in the
    // tree. The loops below keep to that index until a path or stamp is needed.
    detail::CandidateReads reads = detail::read_candidates(tree, candidates, workers.hash_workers, unprocessed,
                                                                 progress, should_cancel, opener);
    hashed = reads.digest_count + reads.ruled_out;

    // Candidate sets in ascending order of size, then digest; each set in path order, as the runs are.
    struct Member {
        std::int64_t size;
        const detail::Digest* digest;
        std::uint32_t candidate;
    };
    std::vector<Member> members;
    members.reserve(static_cast<std::size_t>(reads.digest_count));
    for (const auto& run : candidates.runs) {
        for (std::size_t c = run.begin; c < run.begin + run.count; ++c) {
            if (reads.digested[c]) members.push_back({run.size, &reads.digests[c], static_cast<std::uint32_t>(c)});
        }
    }
    // The sort must be stable: members of equal size and digest keep the path order of their run,
    // which then becomes the order within each set.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        if (a.size != b.size) return a.size < b.size;
        return *a.digest < *b.digest;
    });
    std::vector<std::vector<std::size_t>> sets;
    std::vector<std::size_t> set_begin;
    std::vector<std::uint32_t> items;  // candidates, by item
    for (std::size_t i = 0; i < members.size();) {
        std::size_t j = i + 1;
        while (j < members.size() && members[j].size == members[i].size && *members[j].digest == *members[i].digest) ++j;
        // Digests A, A, B, C, C of one size give the sets {0, 1} and {2, 3}, with set_begin 0 and
        // 3: items are numbered without gaps, while set_begin counts in members. B stands alone
        // and gets no item.
        if (j - i >= 2) {
            std::vector<std::size_t> set;
            set_begin.push_back(i);
            for (std::size_t k = i; k < j; ++k) {
                set.push_back(items.size());
                items.push_back(members[k].candidate);
            }
            sets.push_back(std::move(set));
        }
        i = j;
    }
    // Leads from the item to the candidate and on to the tree's file. The path is built at each
    // call, so no list of full paths is held during the comparisons.
    const auto path_of = [&](std::size_t item) { return tree.path(candidates.files[items[item]]); };
    auto outcomes = detail::process_candidate_groups(
        sets,
        [&](std::size_t a, std::size_t b) {
            const fs::path pa = path_of(a);
            const fs::path pb = path_of(b);
            try {
                const base::UniqueFd fa = opener.open(pa);
                const base::UniqueFd fb = opener.open(pb);
                return detail::compare_open_files(fa.get(), fb.get(), pa, pb);
            } catch (const OperationCanceled&) {
                // Passed on as it is: a cancel must not be turned by the handler below into a
                // failure of one file.
                throw;
            } catch (const std::exception& error) {
                // The reason is the compared file's: a failure on that file does not name it again.
                throw std::runtime_error(error_message(error, pb).toStdString());
            }
        },
        [&](std::size_t item, const QString& reason) { return UnprocessedFile{.path = path_of(item), .reason = reason}; },
        workers.compare_workers,
        {.phase = base::ProgressPhase::confirm, .label = QStringLiteral("Confirming duplicate groups"),
         .step_suffix = QStringLiteral(" groups confirmed"), .error_prefix = QStringLiteral("cmp failed: ")},
        progress, should_cancel, [&](std::size_t a, std::size_t b) { return reads.known_comparison(items[a], items[b]); });

    // The groups' records are the scan's largest part on a tree of copies: what the reads kept goes first, and
    // each set's members as its records are made.
    std::vector<DuplicateGroup> groups;
    // Counted first, so that the list is allocated once for its final length.
    groups.reserve(static_cast<std::size_t>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return !outcome.members.empty(); })));
    for (std::size_t s = 0; s < outcomes.size(); ++s) {
        if (outcomes[s].members.empty()) continue;
        // Outcome s belongs to set s. Digest and size are copied now, as members and the digests
        // it points to are emptied before the files are filled in.
        const Member& first = members[set_begin[s]];
        groups.push_back({.digest = detail::hex_of(*first.digest), .size = first.size, .files = {}});
    }
    // From here on only items, candidates and the tree may be used to find a file; the digest
    // pointers lead nowhere.
    reads = {};
    members = {};
    sets = {};

    // Moves on only after an outcome that has members, the same test by which the groups were made
    // above. The two loops must keep that test alike, or files would land under another group's
    // digest.
    auto group = groups.begin();
    for (auto& outcome : outcomes) {
        // Taken over before the test for members, so that failures are kept even when no group
        // came out of the set.
        unprocessed.insert(unprocessed.end(), outcome.unprocessed.begin(), outcome.unprocessed.end());
        if (outcome.members.empty()) continue;
        group->files.reserve(outcome.members.size());
        for (const std::size_t item : outcome.members) {
            const std::size_t file = candidates.files[items[item]];
            group->files.push_back(record_from_stamp(tree.native_path(file), tree.stamp(file)));
        }
        outcome = {};
        ++group;
    }
    return groups;
}

DuplicateScanResult scan_local(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                               const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    detail::GatheredTreeFiles gathered = detail::gather_tree(config, progress, should_cancel, seams.list_folder);
    // Read now, because the route by paths moves the tree away.
    const auto scanned = static_cast<std::int64_t>(gathered.tree.file_count());
    std::vector<UnprocessedFile> unprocessed;
    std::vector<UnprocessedFile> skipped_symlinks;
    std::vector<DuplicateGroup> groups;
    std::int64_t hashed = 0;
    // The scan's own reads serve the default algorithm only, whose name may differ in case or in
    // spaces around it. A supplied hasher or comparator leads to the other route, as it would
    // never be called on this one.
    const bool own_reads = !seams.hash_file && !seams.compare_files &&
                           config.hash_algorithm.trimmed().toLower() == QLatin1String(DEFAULT_HASH_ALGORITHM);
    if (own_reads) {
        unprocessed = std::move(gathered.unprocessed);
        skipped_symlinks = std::move(gathered.skipped_symlinks);
        groups = scan_by_reads(gathered.tree, unprocessed, config, progress, should_cancel, hashed);
    } else {
        GatheredFiles files = gathered_files_of(std::move(gathered));
        groups = scan_by_paths(files, config, progress, should_cancel, seams, hashed);
        // Moved out only after the scan, which adds its hash and comparison failures to this list.
        unprocessed = std::move(files.unprocessed);
        skipped_symlinks = std::move(files.skipped_symlinks);
    }
    // Taken before groups is moved into the result, where it would no longer tell the number.
    const auto count = static_cast<std::int64_t>(groups.size());
    detail::report(progress, base::ProgressPhase::complete, QStringLiteral("Duplicate scan complete"),
                   base::group_digits(count) + QStringLiteral(" duplicate groups found"), count, count);
    return DuplicateScanResult{
        .root = config.root,
        .hash_algorithm = config.hash_algorithm,
        .scanned_files = scanned,
        .hashed_files = hashed,
        .duplicate_groups = std::move(groups),
        .unprocessed_files = std::move(unprocessed),
        .skipped_symlinks = std::move(skipped_symlinks),
    };
}

} // namespace

DuplicateScanResult scan_local_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    // Asked before any folder is opened, so a scan cancelled beforehand raises
    // DuplicateScanCancelled without a walk.
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
    return scan_local(config, progress, should_cancel, seams);
}

FolderEntries list_folder_entries(int folder_fd) {
    FolderEntries out;
    base::NameList folders;
    base::NameList files;
    // The names are copied below whatever the error is, so a listing that broke off still gives
    // what it had read. They are not sorted here.
    out.error = base::read_folders_and_files(folder_fd, folders, files);
    for (std::size_t i = 0; i < folders.size(); ++i) out.folders.emplace_back(folders[i]);
    for (std::size_t i = 0; i < files.size(); ++i) out.files.emplace_back(files[i]);
    return out;
}

// Runs the walk alone and gives its files as path lists by size, without reading any file's
// content.
GatheredFiles gather_files(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                           const ShouldCancel& should_cancel, const FolderLister& list_folder) {
    return gathered_files_of(detail::gather_tree(config, progress, should_cancel, list_folder));
}

namespace detail {

GatheredTree::GatheredTree(const fs::path& root) : prefix_(root.native()), root_(root) {
    if (!prefix_.ends_with('/')) prefix_ += '/';
    // The root is entered first, with no name, depth 0 and itself as parent. The climbs in
    // append_folder and path_less end at it.
    folders_.push_back(Folder{.name = "", .name_size = 0, .parent = ROOT, .depth = 0});
}

// Copies a name into the current block and returns its address there. The blocks stay where they
// are when more are added, so the address holds as long as the tree keeps them. No NUL is written
// after a name: its length must be stored beside it.
const char* GatheredTree::keep(std::string_view name) {
    constexpr std::size_t BLOCK = 64 * 1024;
    // An empty name never asks for a block, so without this line back() could be called while
    // there is none.
    if (name.empty()) return "";
    if (name.size() > block_left_) {
        // What is left of the block before is given up. With 10 bytes left, a name of 12 starts a
        // new block of 65,536 and leaves 65,524; a name longer than that gets a block of just its
        // own length.
        block_size_ = std::max(BLOCK, name.size());
        name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
        block_left_ = block_size_;
    }
    // Size less what is left is the number of bytes used so far, which is where the next name
    // begins.
    char* const at = name_blocks_.back().get() + (block_size_ - block_left_);
    std::memcpy(at, name.data(), name.size());
    block_left_ -= name.size();
    return at;
}

std::uint32_t GatheredTree::add_folder(std::uint32_t parent, std::string_view name) {
    // The id is the place the folder is about to take. The parent must be in the tree already,
    // since its depth is read to set this one's.
    const auto id = static_cast<std::uint32_t>(folders_.size());
    folders_.push_back(Folder{.name = keep(name), .name_size = static_cast<std::uint32_t>(name.size()), .parent = parent,
                              .depth = folders_[parent].depth + 1});
    return id;
}

void GatheredTree::add_file(std::uint32_t folder, std::string_view name, const FileStamp& stamp) {
    // A file's number is its place in this list, so files are numbered in the order the walk met
    // them.
    files_.push_back(File{.name = keep(name), .name_size = static_cast<std::uint32_t>(name.size()), .folder = folder, .stamp = stamp});
}

// Writes the path from its end to its start, as a folder knows only its parent. For "a/bb/c" the
// depth is 3, so 2 slashes and 4 bytes of names make room for 6 bytes. Then "c", "bb" and "a" are
// put in, each ahead of the one before.
void GatheredTree::append_folder(std::string& out, std::uint32_t folder) const {
    // The root adds nothing, and its depth of 0 would make the number of slashes below wrap
    // around.
    if (folder == ROOT) return;
    const std::size_t depth = folders_[folder].depth;
    std::size_t length = depth - 1;  // the slashes
    for (std::uint32_t f = folder; f != ROOT; f = folders_[f].parent) length += folders_[f].name_size;
    const std::size_t start = out.size();
    out.resize(start + length);
    std::size_t end = start + length;
    for (std::uint32_t f = folder; f != ROOT; f = folders_[f].parent) {
        const std::string_view name = folder_name(f);
        end -= name.size();
        std::memcpy(out.data() + end, name.data(), name.size());
        // end meets start only once the topmost name is written, so no slash is put before it.
        if (end > start) out[--end] = '/';
    }
}

std::string GatheredTree::relative_path(std::size_t file) const {
    std::string out;
    append_folder(out, files_[file].folder);
    // A file of the root has an empty folder path and gets no slash before its name.
    if (!out.empty()) out += '/';
    out += name(file);
    return out;
}

std::string GatheredTree::native_path(std::size_t file) const {
    std::string out = prefix_;
    append_folder(out, files_[file].folder);
    // prefix_ ends in "/" already, so a file of the root needs no further one. A test for an empty
    // text, as in relative_path, would not tell here.
    if (files_[file].folder != ROOT) out += '/';
    out += name(file);
    return out;
}

// Compares two paths without building them: both sides climb to the deepest folder they share, and
// the components just below it decide. For "a/b/x" and "a/c" the first climbs from "a/b" to "a",
// and "b" is compared with "c".
bool GatheredTree::path_less(std::size_t a, std::size_t b) const {
    std::uint32_t x = files_[a].folder;
    std::uint32_t y = files_[b].folder;
    std::string_view below_x = name(a);  // the component of a's path just below x
    std::string_view below_y = name(b);
    const std::uint32_t folder_a = x;
    while (folders_[x].depth > folders_[y].depth) below_x = folder_name(x), x = folders_[x].parent;
    while (folders_[y].depth > folders_[x].depth) below_y = folder_name(y), y = folders_[y].parent;
    // Both sides have the same depth now, so climbing in step they meet at the root at the latest.
    while (x != y) {
        below_x = folder_name(x), x = folders_[x].parent;
        below_y = folder_name(y), y = folders_[y].parent;
    }
    if (below_x != below_y) return base::name_less(below_x, below_y);
    // A file's name equals that of a folder on the other's way: the file's path is the shorter, so the first.
    return folder_a == x && files_[b].folder != x;
}

GatheredTreeFiles gather_tree(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                              const ShouldCancel& should_cancel, const FolderLister& list_folder) {
    GatheredTreeFiles out{.tree = GatheredTree(config.root), .unprocessed = {}, .skipped_symlinks = {}};
    // Gets the list of failures as well, so whatever it adds there stands ahead of the walk's own
    // entries.
    const QStringList patterns = compose_exclude_patterns(config, &out.unprocessed);
    report(progress, GATHER, GATHER_LABEL, base::display_path(config.root));
    // The walker writes into out by reference, so out must stay in place until walk returns.
    Walker(config, patterns, progress, should_cancel, list_folder, out).walk();
    return out;
}

// The first pass counts the files of each size and the second puts them in their places, so no
// list per size is needed. Sizes 5, 7, 5, 9, 7 count 2, 2 and 1; the runs begin at 0 and 2, and
// files holds 0, 2, 1, 4 before each run is sorted by path. Runs follow the order in which sizes
// were first met.
SizeRuns size_runs(const GatheredTree& tree) {
    // Each file's size by the order its size was first met, then the files of each shared size in path order.
    std::unordered_map<std::int64_t, std::uint32_t> group_of_size;
    std::vector<std::uint32_t> group_of_file(tree.file_count());
    std::vector<std::size_t> members;
    for (std::size_t f = 0; f < tree.file_count(); ++f) {
        const auto [slot, added] = group_of_size.try_emplace(tree.stamp(f).size, static_cast<std::uint32_t>(members.size()));
        if (added) members.push_back(0);
        group_of_file[f] = slot->second;
        ++members[slot->second];
    }
    SizeRuns out;
    // SIZE_MAX stays for a size that only one file has: it gets no run, and the second pass leaves
    // its file out.
    std::vector<std::size_t> begin_of_group(members.size(), SIZE_MAX);
    std::size_t at = 0;
    for (std::size_t g = 0; g < members.size(); ++g) {
        if (members[g] < 2) continue;
        begin_of_group[g] = at;
        out.runs.push_back({.size = 0, .begin = at, .count = members[g]});
        at += members[g];
    }
    out.files.resize(at);
    // The places to fill move on in this copy, while begin_of_group keeps the marks that the loop
    // tests.
    std::vector<std::size_t> next = begin_of_group;
    for (std::size_t f = 0; f < tree.file_count(); ++f) {
        const std::uint32_t g = group_of_file[f];
        if (begin_of_group[g] == SIZE_MAX) continue;
        out.files[next[g]++] = static_cast<std::uint32_t>(f);
    }
    for (SizeRuns::Run& run : out.runs) {
        const auto first = out.files.begin() + static_cast<std::ptrdiff_t>(run.begin);
        std::sort(first, first + static_cast<std::ptrdiff_t>(run.count),
                  [&tree](std::uint32_t a, std::uint32_t b) { return tree.path_less(a, b); });
        // The size was not at hand when the run was made, so it is read from the run's first file;
        // the others share it.
        run.size = tree.stamp(*first).size;
    }
    return out;
}

} // namespace detail

std::vector<fs::path> build_hash_tasks(const SizeGroups& size_groups) {
    std::vector<fs::path> tasks;
    for (const auto& [size, paths] : size_groups) {
        if (paths.size() < 2) continue;
        // Sorts a copy, because the order of the given group must not change: the stamps of
        // gathered files are matched to it by position.
        std::vector<fs::path> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        tasks.insert(tasks.end(), sorted.begin(), sorted.end());
    }
    return tasks;
}

HashResults collect_hash_results(const std::vector<fs::path>& hash_tasks, const QString& algorithm, int jobs,
                                 std::vector<UnprocessedFile>& unprocessed, const DuplicateProgressCallback& progress,
                                 const ShouldCancel& should_cancel, const FileHasher& hasher) {
    // Reported before the test for an empty list, so the step shows even when there is nothing to
    // hash.
    detail::report(progress, HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
    HashResults results;
    if (hash_tasks.empty()) return results;
    const auto total = static_cast<std::int64_t>(hash_tasks.size());
    detail::report(progress, HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);

    const FileHasher hash = hasher ? hasher : FileHasher(hash_file);
    // Each job writes only to its own slot of these two vectors, which are never resized. Shared
    // results, the unprocessed list and the count are changed in on_finished alone.
    std::vector<std::string> digests(hash_tasks.size());
    std::vector<std::exception_ptr> failures(hash_tasks.size());
    std::int64_t done = 0;
    base::WorkerPool pool({.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t i) {
        const fs::path& path = hash_tasks[i];
        if (failures[i]) {
            // The file gets no entry in results, and build_hash_groups then leaves it out of every
            // group.
            unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + detail::message_of(failures[i], path)});
        } else {
            results[path] = std::move(digests[i]);
        }
        // Failed files count too, so that the progress can reach the total.
        ++done;
        if (should_emit_incremental_progress(done, total)) {
            detail::report(progress, HASH_PHASE, HASH_LABEL,
                           base::group_digits(done) + QStringLiteral(" of ") + base::group_digits(total) +
                               QStringLiteral(" files hashed"),
                           done, total);
        }
    }});
    for (std::size_t i = 0; i < hash_tasks.size(); ++i) {
        // i is copied, since the loop has moved on by the time a job runs. The rest is taken by
        // reference and must live until the pool is finished.
        pool.submit([&, i](int) {
            try {
                digests[i] = hash(hash_tasks[i], algorithm, should_cancel).second;
            } catch (const OperationCanceled&) {
                // Leaves the job as an exception, so that a cancel is not noted as a failure of
                // this file.
                throw;
            } catch (...) {
                failures[i] = std::current_exception();  // this file's failure, not the scan's
            }
        });
    }
    // Must come before the return: the jobs still refer to local variables of this function.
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
            // The size is part of the key, so files of different sizes never share a group,
            // whatever their digests. A path without a digest is passed over.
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
    // Holds the address of each entry used, parallel to candidates, to get digest and size back
    // later. hash_groups must therefore stay unchanged during this call.
    std::vector<const std::pair<const std::pair<std::int64_t, std::string>, std::vector<fs::path>>*> keys;
    for (const auto& entry : hash_groups) {
        if (entry.second.size() < 2) continue;
        std::vector<const fs::path*> sorted;
        for (const auto& p : entry.second) sorted.push_back(&p);
        std::sort(sorted.begin(), sorted.end(), [](const fs::path* a, const fs::path* b) { return *a < *b; });
        std::vector<std::size_t> candidate;
        for (const auto* p : sorted) {
            // The number is the place the path takes in items on the next line. Groups of 2 and 3
            // paths give {0, 1} and {2, 3, 4}.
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
                // Kept apart from the handler below, which would make a cancel look like a failed
                // comparison.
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
        // Failures are taken over even from a set in which no duplicates were confirmed.
        unprocessed.insert(unprocessed.end(), outcomes[c].unprocessed.begin(), outcomes[c].unprocessed.end());
        if (outcomes[c].members.empty()) continue;
        // Outcome c belongs to candidate set c, and so to the key kept at c: its first part is the
        // size, its second the digest.
        DuplicateGroup group{.digest = keys[c]->first.second, .size = keys[c]->first.first, .files = {}};
        for (const std::size_t item : outcomes[c].members) {
            // Without a record maker the status is read now, so size and time are those after the
            // comparison, not those seen by a walk.
            group.files.push_back(record_of ? record_of(*items[item]) : record_from_status(*items[item]));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace quillmere::duplicate_finder
