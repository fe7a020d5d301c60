/*
 * Finds duplicate files under a remote root by narrowing them down: same size, then same digest,
 * then same content. A CloudScan holds the state of one scan; gather fills the records and groups
 * their indices by size, and later steps name a file by that index. Dropbox roots use the
 * provider's content hashes and download what lacks one, while other roots download each file that
 * shares its size. Both paths leave digests and copies in one artifact map, from which confirm
 * compares the copies and builds the groups. A file that fails becomes an unprocessed entry,
 * whereas a cancel ends the scan.
 */
#include "duplicate_finder/engine/cloud_duplicate_scan.h"

#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/number_format.h"
#include "base/system_error.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace quillmere::duplicate_finder {

namespace fs = std::filesystem;

namespace {

using detail::HASH_LABEL;
using detail::HASH_PHASE;
// scan_permille has no case for this phase, so reports made under it carry their counts but no
// position on the overall bar.
constexpr base::ProgressPhase COMPARE = base::ProgressPhase::compare;
const QString COMPARE_LABEL = QStringLiteral("Confirming duplicate matches");

// The private folder that holds downloaded copies; removed with everything in it on every path.
class SpoolFolder {
public:
    // Uses the given parent, or the system's temporary folder when there is none. If this throws,
    // the destructor does not run and there is nothing to remove.
    explicit SpoolFolder(const std::optional<fs::path>& parent) {
        const fs::path base = parent ? *parent : fs::temp_directory_path();
        // mkdtemp needs a writable template ending in six X characters and overwrites them in
        // place, so the pattern holds the real folder name only after the call.
        std::string pattern = (base / (std::string(SPOOL_FOLDER_PREFIX) + "XXXXXX")).string();
        // mkdtemp makes the folder 0700 under a name nobody else can have taken.
        if (!::mkdtemp(pattern.data())) base::throw_errno(errno, pattern);
        path_ = pattern;
    }
    // A second owner would delete the folder while the first still uses its copies.
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;
    ~SpoolFolder() {
        // The destructor can run while an exception unwinds the scan, so a failed removal goes
        // into ec, which is dropped, instead of being thrown.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Tests a suffix without its dot against plain ASCII ranges, whatever the locale: "jpeg" passes,
// while "v1-2" and the bytes of an accented UTF-8 letter fail.
bool is_suffix_text(const std::string& text) {
    if (text.empty() || text.size() > 16) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A sort key that std::string compares byte by byte, so the order does not depend on the locale.
std::string path_text(const DuplicateFileRecord& record) { return std::string(record.path.bytes()); }

// The state and steps of one scan. Several members are references, so what the caller passed in
// must outlive it.
struct CloudScan {
    const DuplicateScanConfig& config;
    const DuplicateProgressCallback& progress;
    const ShouldCancel& should_cancel;
    const DuplicateScanSeams& seams;
    const ResolvedDuplicateScanConcurrency workers;
    const QString provider;
    FileHasher hasher;

    // Filled by gather and not reordered afterwards, because size_groups and artifacts name a file
    // by its index here.
    std::vector<DuplicateFileRecord> records;
    // Sizes stand in the order they were first seen, with members in listing order. Groups of one
    // stay in the list, and the loops over it pass them by.
    std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> size_groups;
    // An entry means the file has a digest; temp_path is empty while that digest comes from
    // provider metadata and no copy has been fetched. A file without an entry stays out of the
    // candidate sets.
    std::unordered_map<std::size_t, RemoteHashArtifact> artifacts;  // by record index (identities are unique)
    std::vector<UnprocessedFile> unprocessed;
    std::vector<UnprocessedFile> skipped;
    std::unique_ptr<storage::RemoteProviderClient> client;
    // Must be set before a download, since spool_path dereferences it. When an exception ends the
    // scan, its destructor removes the copies.
    std::unique_ptr<SpoolFolder> spool;

    void report(base::ProgressPhase phase, const QString& label, const QString& detail,
                std::optional<std::int64_t> current = std::nullopt, std::optional<std::int64_t> total = std::nullopt) {
        detail::report(progress, phase, label, detail, current, total);
    }

    std::unique_ptr<storage::RemoteProviderClient> new_client() const {
        return storage::remote_storage_client(provider, /*write_access=*/false, seams.registry);
    }

    fs::path spool_path(const DuplicateFileRecord& record) const { return spool->path() / spool_copy_name(record); }

    void gather() {
        client = new_client();
        storage::CollectOptions options;
        options.exclude_patterns = compose_exclude_patterns(config, nullptr);
        options.client = client.get();
        options.should_cancel = should_cancel;
        options.label = QStringLiteral("Gathering files");
        options.progress = progress;
        // The root location must hold a value by the time the scan gets here.
        const auto tree = storage::collect_remote_files(*config.root_location, options, seams.registry);
        for (const QString& display : tree.skipped) {
            skipped.push_back({.path = base::to_path(display), .reason = QStringLiteral("unsupported remote storage item skipped"),
                               .display_path = display});
        }
        std::unordered_map<std::int64_t, std::size_t> size_index;
        std::int64_t count = 0;
        for (const auto& file : tree.files) {
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
            // Files below the minimum leave no record, so they count neither as scanned files nor
            // in the progress figure.
            if (file.size < config.min_size) continue;
            DuplicateFileRecord record{
                .path = base::to_path(file.relative_path),
                .size = file.size,
                .modified_time = file.modified_epoch ? static_cast<double>(*file.modified_epoch) : 0.0,
                .cloud = CloudFileDetails{
                    .display_path = file.display_relative_path.isEmpty() ? file.relative_path : file.display_relative_path,
                    .location = file.location,
                    .item_id = file.item_id.isEmpty() ? std::nullopt : std::optional<QString>(file.item_id),
                    .web_view_link = file.web_view_link,
                    .content_hash = file.content_hash,
                    .revision = file.entry.version,
                },
            };
            const std::size_t index = records.size();
            records.push_back(std::move(record));
            // The map holds each size's position in size_groups. Sizes 10, 20, 10 give positions
            // 0, 1, 0, and so the groups 10 with records 0 and 2, and 20 with record 1.
            auto [slot, inserted] = size_index.try_emplace(file.size, size_groups.size());
            if (inserted) size_groups.emplace_back(file.size, std::vector<std::size_t>{});
            size_groups[slot->second].second.push_back(index);
            ++count;
            if (should_emit_incremental_progress(count, std::nullopt)) {
                report(base::ProgressPhase::gather, QStringLiteral("Gathering files"),
                       base::group_digits(count) + QStringLiteral(" files checked"), count);
            }
        }
    }

    // Works on its own copy, so the size group keeps its listing order, which decides the base of
    // each candidate set.
    std::vector<std::size_t> sorted_by_path(std::vector<std::size_t> indices) const {
        std::stable_sort(indices.begin(), indices.end(),
                         [this](std::size_t a, std::size_t b) { return path_text(records[a]) < path_text(records[b]); });
        return indices;
    }

    // Downloads and digests each task on the hash pool, every thread with a client of its own.
    void download_and_digest(const std::vector<std::size_t>& tasks) {
        const auto total = static_cast<std::int64_t>(tasks.size());
        report(HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);
        // One slot per task, in task order: workers write to separate elements and need no lock
        // for them.
        std::vector<RemoteHashArtifact> results(tasks.size());
        std::vector<std::exception_ptr> failures(tasks.size());
        // Indexed by worker number and filled on first use, so a thread that gets no task with an
        // item id builds no client.
        std::vector<std::unique_ptr<storage::RemoteProviderClient>> clients(static_cast<std::size_t>(workers.hash_workers));
        std::int64_t done = 0;
        // The pool is declared after the vectors and the counter that its callbacks capture by
        // reference, so it is destroyed before them. The finish callback turns a task's slots into
        // either an unprocessed entry or an artifact.
        base::WorkerPool pool({.workers = workers.hash_workers, .should_cancel = should_cancel,
                               .on_finished = [&](std::size_t i) {
            const std::size_t record_index = tasks[i];
            if (failures[i]) {
                unprocessed.push_back(
                    unprocessed_for(records[record_index], QStringLiteral("hash failed: ") + detail::message_of(failures[i])));
            } else {
                artifacts[record_index] = results[i];
            }
            ++done;
            // With 250 tasks this reports after 1, 100, 200 and 250.
            if (done == 1 || done % 100 == 0 || done == total) {
                report(HASH_PHASE, HASH_LABEL,
                       base::group_digits(done) + QStringLiteral(" of ") + base::group_digits(total) +
                           QStringLiteral(" files hashed"),
                       done, total);
            }
        }});
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            pool.submit([&, i](int worker) {
                const DuplicateFileRecord& record = records[tasks[i]];
                auto& own = clients[static_cast<std::size_t>(worker)];
                // A worker's client that cannot be built ends the scan, like the client of the calling thread.
                if (record.item_id() && !own) own = new_client();
                try {
                    // Thrown inside the try block so that a missing id is recorded as this one
                    // file's failure.
                    if (!record.item_id()) throw DuplicateScanError(std::string("Missing Google Drive item ID."));
                    const fs::path copy = spool_path(record);
                    // The guard deletes the copy unless it is released, which happens only once
                    // the digest is stored; a failed or cancelled attempt leaves no partial file
                    // behind.
                    base::RemoveOnExit partial(copy);
                    own->download_file(*record.item_id(), copy, should_cancel);
                    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
                    // The path is kept with the digest because confirm reads the same copy again
                    // for the comparison.
                    results[i] = {hasher(copy, config.hash_algorithm, should_cancel).second, copy};
                    partial.release();
                } catch (const OperationCanceled&) {
                    throw;
                } catch (const storage::StorageError& error) {
                    // A cancel can also arrive as a StorageError; without this test it would be
                    // filed as a failed download.
                    if (error.is_operation_canceled()) throw DuplicateScanCancelled();
                    failures[i] = std::current_exception();
                } catch (...) {
                    failures[i] = std::current_exception();  // this file's failure, not the scan's
                }
            });
        }
        // The tasks use this function's locals, so it must not return before they are finished.
        detail::finish_pool(pool, should_cancel);
    }

    // No digest is known beforehand, so each file that shares its size with another is downloaded.
    // Tasks are queued size by size, and by path within a size: with sizes 10, 20, 10 only records
    // 0 and 2 are fetched.
    void download_path() {
        report(HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
        spool = std::make_unique<SpoolFolder>(seams.temp_dir);
        std::vector<std::size_t> tasks;
        for (const auto& [size, members] : size_groups) {
            if (members.size() < 2) continue;
            const auto sorted = sorted_by_path(members);
            tasks.insert(tasks.end(), sorted.begin(), sorted.end());
        }
        // Without tasks confirm still runs: it reports zero groups and removes the spool folder.
        if (!tasks.empty()) download_and_digest(tasks);
        confirm();
    }

    // A missing hash and one made of blanks both come back empty, which sends the file to the
    // download fallback.
    static QString trimmed_hash(const DuplicateFileRecord& record) {
        return record.content_hash() ? record.content_hash()->trimmed() : QString();
    }

    // Four files of one size with the hashes A, A, B and none are split three ways: both A files
    // get an artifact without a copy, B matches nothing and gets no artifact, and the last is
    // downloaded and digested.
    void content_hash_path() {
        report(HASH_PHASE, HASH_LABEL, QStringLiteral("Using Dropbox content hashes where available..."));
        spool = std::make_unique<SpoolFolder>(seams.temp_dir);
        std::int64_t metadata_digests = 0;
        std::vector<std::size_t> fallback;
        for (const auto& [size, members] : size_groups) {
            if (members.size() < 2) continue;
            QHash<QString, std::vector<std::size_t>> by_hash;
            // QHash iterates in no useful order, so the order in which the hashes first appear is
            // kept here.
            std::vector<QString> order;
            std::vector<std::size_t> without;
            for (const std::size_t i : members) {
                const QString hash = trimmed_hash(records[i]);
                if (hash.isEmpty()) {
                    without.push_back(i);
                    continue;
                }
                if (!by_hash.contains(hash)) order.push_back(hash);
                by_hash[hash].push_back(i);
            }
            for (const QString& hash : order) {
                const auto& same = by_hash[hash];
                if (same.size() < 2) continue;
                for (const std::size_t i : same) {
                    // The empty path marks a copy that compare_downloads has yet to fetch.
                    artifacts[i] = {hash.toStdString(), std::nullopt};
                    ++metadata_digests;
                }
            }
            const auto sorted = sorted_by_path(without);
            fallback.insert(fallback.end(), sorted.begin(), sorted.end());
        }
        // With nothing to download, the metadata count serves as both done and total, so a count
        // above zero puts the bar at the end of the hash span, 250 + 600 = 850.
        if (fallback.empty()) {
            report(HASH_PHASE, HASH_LABEL,
                   base::group_digits(metadata_digests) + QStringLiteral(" files matched by Dropbox content hash"),
                   metadata_digests, metadata_digests);
        } else {
            download_and_digest(fallback);
        }
        // Must come before confirm, whose comparison answers false for a record without a copy and
        // would then list real matches as differing.
        compare_downloads();
        confirm();
    }

    // Every record of every candidate set gets its copy, one after another on this thread.
    void compare_downloads() {
        // A flat list of indices taken before the loop, so erasing artifacts inside it cannot
        // disturb the walk.
        std::vector<std::size_t> candidates;
        for (const auto& set : candidate_sets()) candidates.insert(candidates.end(), set.begin(), set.end());
        if (candidates.empty()) return;
        const auto total = static_cast<std::int64_t>(candidates.size());
        auto step = [&](std::int64_t done) {
            report(COMPARE, COMPARE_LABEL,
                   QStringLiteral("Downloading ") + base::group_digits(done) + QStringLiteral(" of ") +
                       base::group_digits(total) + QStringLiteral(" Dropbox candidates"),
                   done, total);
        };
        step(0);
        for (std::size_t n = 0; n < candidates.size(); ++n) {
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
            const std::size_t i = candidates[n];
            const auto found = artifacts.find(i);
            const DuplicateFileRecord& record = records[i];
            // Files from the download fallback already have a copy and only move the counter.
            if (found != artifacts.end() && !found->second.temp_path) {
                if (!record.item_id()) {
                    // Dropping the artifact takes the file out of the sets that confirm builds
                    // afresh. If only two files matched, the one left forms no group.
                    artifacts.erase(found);
                    unprocessed.push_back(
                        unprocessed_for(record, QStringLiteral("compare download failed: missing Dropbox item ID")));
                } else {
                    const fs::path copy = spool_path(record);
                    base::RemoveOnExit partial(copy);
                    try {
                        // This loop stays on the calling thread, so it can reuse the client that
                        // gathered the listing.
                        client->download_file(*record.item_id(), copy, should_cancel);
                        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
                        found->second.temp_path = copy;
                        partial.release();
                    } catch (const storage::StorageError& error) {
                        if (error.is_operation_canceled()) throw DuplicateScanCancelled();
                        artifacts.erase(found);
                        unprocessed.push_back(unprocessed_for(
                            record, QStringLiteral("compare download failed: ") + error_message(error)));
                    } catch (const OperationCanceled&) {
                        throw;
                    } catch (const std::exception& error) {
                        artifacts.erase(found);
                        unprocessed.push_back(unprocessed_for(
                            record, QStringLiteral("compare download failed: ") + error_message(error)));
                    }
                }
            }
            step(static_cast<std::int64_t>(n + 1));
        }
    }

    // Groups records that agree in both size and digest, in the order each digest first appears.
    // Members 4, 7 and 9 with digests x, y, x give the one set {4, 9}, with 4 as its base. The
    // sets are computed anew on each call because failed downloads change them.
    std::vector<std::vector<std::size_t>> candidate_sets() const {
        std::vector<std::vector<std::size_t>> sets;
        for (const auto& [size, members] : size_groups) {
            if (members.size() < 2) continue;
            std::vector<std::string> order;
            std::unordered_map<std::string, std::vector<std::size_t>> by_digest;
            for (const std::size_t i : members) {
                const auto found = artifacts.find(i);
                if (found == artifacts.end()) continue;
                const std::string& digest = found->second.digest;
                auto [slot, inserted] = by_digest.try_emplace(digest);
                if (inserted) order.push_back(digest);
                slot->second.push_back(i);
            }
            for (const auto& digest : order) {
                if (by_digest[digest].size() > 1) sets.push_back(std::move(by_digest[digest]));
            }
        }
        return sets;
    }

    std::vector<DuplicateGroup> groups;

    void confirm() {
        const auto sets = candidate_sets();
        // cmp_files serves unless the seams supply a comparator.
        const FileComparator compare_files = seams.compare_files ? seams.compare_files : FileComparator(cmp_files);
        const auto outcomes = detail::process_candidate_groups(
            sets,
            [&](std::size_t a, std::size_t b) {
                // This can run on several compare workers at once; they may share the map because
                // nothing changes it until the comparisons are over.
                const auto fa = artifacts.find(a);
                const auto fb = artifacts.find(b);
                if (fa == artifacts.end() || fb == artifacts.end() || !fa->second.temp_path || !fb->second.temp_path) {
                    return false;
                }
                return compare_files(*fa->second.temp_path, *fb->second.temp_path);
            },
            [&](std::size_t item, const QString& reason) { return unprocessed_for(records[item], reason); },
            workers.compare_workers,
            {.phase = COMPARE, .label = COMPARE_LABEL, .step_suffix = QStringLiteral(" groups checked"),
             .error_prefix = QStringLiteral("compare failed: ")},
            progress, should_cancel);
        for (const auto& outcome : outcomes) {
            // Taken before the test for empty members, since an outcome can have failures to
            // report even when no group is left.
            unprocessed.insert(unprocessed.end(), outcome.unprocessed.begin(), outcome.unprocessed.end());
            if (outcome.members.empty()) continue;
            const DuplicateFileRecord& base_record = records[outcome.members.front()];
            DuplicateGroup group{.digest = artifacts.at(outcome.members.front()).digest, .size = base_record.size, .files = {}};
            for (const std::size_t i : outcome.members) group.files.push_back(records[i]);
            // Newest first, ties by path: b at 300, c at 500 and a at 300 come out as c, a, b.
            std::stable_sort(group.files.begin(), group.files.end(), [](const auto& a, const auto& b) {
                if (a.modified_time != b.modified_time) return a.modified_time > b.modified_time;
                return path_text(a) < path_text(b);
            });
            groups.push_back(std::move(group));
        }
        // Needs the files sorted already, since groups with equal reclaimable bytes are ordered by
        // the path of their first file.
        std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
            if (a.reclaimable_bytes() != b.reclaimable_bytes()) return a.reclaimable_bytes() > b.reclaimable_bytes();
            return path_text(a.files.front()) < path_text(b.files.front());
        });
        // The copies go now, before completion is reported. The paths left in artifacts no longer
        // name files, and run uses only the map's size after this.
        spool.reset();
    }

    DuplicateScanResult run() {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
        gather();
        const bool dropbox = provider == QLatin1String("dropbox");
        if (dropbox) {
            content_hash_path();
        } else {
            download_path();
        }
        // Counted before groups is moved into the result.
        const auto count = static_cast<std::int64_t>(groups.size());
        report(base::ProgressPhase::complete, QStringLiteral("Duplicate scan complete"),
               base::group_digits(count) + QStringLiteral(" duplicate groups found"), count, count);
        // hashed_files counts the records that still hold a digest at the end: it includes digests
        // taken from metadata and leaves out files whose compare download failed.
        return DuplicateScanResult{
            .root = config.root,
            .hash_algorithm = dropbox ? QStringLiteral("dropbox_content_hash") : config.hash_algorithm,
            .scanned_files = static_cast<std::int64_t>(records.size()),
            .hashed_files = static_cast<std::int64_t>(artifacts.size()),
            .duplicate_groups = std::move(groups),
            .unprocessed_files = std::move(unprocessed),
            .skipped_symlinks = std::move(skipped),
        };
    }
};

} // namespace

// Hashing the key gives a name of fixed length without path separators, whatever the id contains.
// "photo.JPEG" keeps ".JPEG" and "a.tar.gz" keeps ".gz", while "README" and "notes.v1-2" get
// ".bin".
std::string spool_copy_name(const DuplicateFileRecord& record) {
    const QString key = record.item_id() ? *record.item_id() : record.identity_key();
    const std::string name = base::sha256_hex(key.toStdString());
    const std::string extension = record.path.path().extension().string();
    // A name ending in a bare dot has the extension ".", which the size test turns away before the
    // dot is cut off.
    if (extension.size() > 1 && is_suffix_text(extension.substr(1))) return name + extension;
    return name + ".bin";
}

DuplicateScanResult scan_cloud_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                          const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    // The initializer is positional: the empty braces stand for the members from records to
    // groups, so a new or moved member must be matched here.
    CloudScan scan{config, progress, should_cancel, seams, config.resolve_concurrency(), config.provider_key(),
                   seams.hash_file ? seams.hash_file : FileHasher(hash_file), {}, {}, {}, {}, {}, {}, {}, {}};
    try {
        return scan.run();
    } catch (const storage::StorageError& error) {
        // Covers storage calls outside the per-file handlers, such as the listing in gather, so a
        // cancel there also reaches the caller as DuplicateScanCancelled. Other storage errors
        // pass through unchanged.
        if (error.is_operation_canceled()) throw DuplicateScanCancelled();
        throw;
    }
}

} // namespace quillmere::duplicate_finder
