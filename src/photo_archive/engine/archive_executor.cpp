#include "photo_archive/engine/archive_executor.h"

#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/destination_files.h"
#include "photo_archive/engine/preview_pipeline.h"

#include "base/safe_file.h"
#include "base/system_error.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {
const QString kExists = QStringLiteral("Archive destination already exists.");
const QString kProofFailed = QStringLiteral("SHA-256 or byte count verification failed.");
const QString kVerified = QStringLiteral("Verified source and archive SHA-256 match.");

constexpr int kSyncThreads = 8;

struct ProvenCopy {
    std::int64_t size = 0;
    base::UniqueFd file;
};

// The file at the resource's final path when it is a regular file, reached without links, that proves
// against the preview's size and digest; absent otherwise.
std::optional<ProvenCopy> proven_copy_at(const fs::path& destination, const PhotoResource& resource) {
    try {
        validate_relative_path(resource.relative_path);
        const auto folder = open_destination_folder(destination, resource.relative_path.parent_path(), false);
        const std::string name = resource.relative_path.filename().string();
        if (!entry_exists_at(folder.get(), name)) return std::nullopt;
        auto file = open_file_at(folder.get(), name);
        struct stat status {};
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        const VerificationResult proof = verify_descriptor(file.get(), name);
        if (!matches_source(proof, resource.expected_bytes, resource.source_sha256)) return std::nullopt;
        return ProvenCopy{proof.byte_count, std::move(file)};
    } catch (const UnsafeDestinationError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The archived file of an index row is still at its path, a regular file reached without links, with the
// byte count proven then. Its capture time, given to it when it was published, vouches for the content; where
// that moved too, the digest decides.
bool still_in_place(const fs::path& destination, const PhotoResource& resource, std::int64_t byte_count,
                    std::map<fs::path, base::UniqueFd>& folders) {
    try {
        validate_relative_path(resource.relative_path);
        const int folder = destination_folder_in(destination, resource.relative_path.parent_path(), folders);
        const std::string name = resource.relative_path.filename().string();
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISREG(status.st_mode) || status.st_size != byte_count) return false;
        if (resource.created_at) {
            const auto micros = resource.created_at->time_since_epoch().count();
            const auto seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
            if (status.st_mtim.tv_sec == seconds && status.st_mtim.tv_nsec == (micros - seconds * 1000000) * 1000) {
                return true;
            }
        }
        auto file = open_file_at(folder, name);
        return matches_source(verify_descriptor(file.get(), name), byte_count, resource.source_sha256);
    } catch (const UnsafeDestinationError&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}
} // namespace

void require_preview_hash(const PhotoResource& resource, const QString& exported_hash) {
    if (!resource.source_sha256.isEmpty() && resource.source_sha256 != exported_hash) {
        throw SourceChangedError(QStringLiteral("Source changed after preview; run a new preview."));
    }
}

bool move_without_replacing(const fs::path& part_path, const fs::path& destination, const fs::path& relative_path,
                            const std::optional<base::UtcTime>& modified_at, bool sync_folder) {
    auto folder = open_destination_folder(destination, relative_path.parent_path(), true);
    if (!publish_without_replacing(part_path, folder.get(), relative_path.filename().string(), modified_at,
                                   sync_folder)) {
        return false;
    }
    std::error_code ignored;
    fs::remove(part_path, ignored);
    return true;
}

FinalizeResult finalize_resource(const fs::path& part_path, const fs::path& destination, const PhotoResource& resource,
                                 bool sync_folder, StagedFile* staged) {
    validate_relative_path(resource.relative_path);
    auto folder = open_destination_folder(destination, resource.relative_path.parent_path(), true);
    const std::string name = resource.relative_path.filename().string();
    if (entry_exists_at(folder.get(), name)) return {ResourceState::failed, kExists, 0};
    StagedFile copy;
    // A part on the destination's file system is moved into place, not written again.
    if (auto moved = staged ? stage_by_moving(part_path, folder.get(), name, resource.created_at) : std::nullopt) {
        copy = std::move(*moved);
    } else if (!publish_without_replacing(part_path, folder.get(), name, resource.created_at, sync_folder,
                                          staged ? &copy : nullptr)) {
        return {ResourceState::failed, kExists, 0};
    }
    base::UniqueFd file;
    if (staged) {
        if (::lseek(copy.fd(), 0, SEEK_SET) < 0) base::throw_errno(errno, name);
    } else {
        std::error_code ignored;
        fs::remove(part_path, ignored);
        file = open_file_at(folder.get(), name);
    }
    const VerificationResult proof = verify_descriptor(staged ? copy.fd() : file.get(), name);
    if (!matches_source(proof, resource.expected_bytes, resource.source_sha256)) {
        // Like any final file that does not prove, it stays at its path.
        if (staged) {
            if (!copy.publish(name, sync_folder)) return {ResourceState::failed, kExists, 0};
            std::error_code ignored;
            fs::remove(part_path, ignored);
        }
        return {ResourceState::failed, kProofFailed, proof.byte_count};
    }
    if (staged) *staged = std::move(copy);
    return {ResourceState::verified, kVerified, proof.byte_count};
}

std::vector<PhotoResource> ArchiveExecutor::unfinished(const ArchiveExecution& execution) {
    auto candidates = store_.candidates_for_run(execution.run_id);
    if (candidates.empty()) throw ArchiveValueError(QStringLiteral("A successful preview is required before archiving."));
    const auto store_verified = store_.verified_resource_keys(execution.run_id);
    const auto index_verified = execution.workspace->verified_byte_counts();
    std::vector<PhotoResource> left;
    std::map<fs::path, base::UniqueFd> folders;
    for (const auto& resource : candidates) {
        const IndexKey key = execution.workspace->resource_key(resource);
        const auto in_index = index_verified.find(key);
        const bool in_store = store_verified.count(storage_key(resource)) > 0;
        // What either store calls archived counts only when its file is still there: a Start over stopped
        // part-way, or a person, may have removed it since.
        if (in_index != index_verified.end() &&
            (!execution.recheck_archived || still_in_place(execution.destination, resource, in_index->second, folders))) {
            if (!in_store) {
                store_.set_resource_state(execution.run_id, resource, ResourceState::verified, QStringLiteral("archive"));
                store_.set_verified_byte_count(execution.run_id, resource, in_index->second);
            }
            continue;
        }
        // Index first: from here on nothing may delete a file on the strength of this row.
        if (in_index != index_verified.end()) execution.workspace->record_planned(resource);
        if (in_store) store_.set_resource_state(execution.run_id, resource, ResourceState::pending, QStringLiteral("archive"));
        left.push_back(resource);
    }
    return left;
}

void ArchiveExecutor::run(const ArchiveExecution& execution) {
    const auto files = unfinished(execution);
    const auto total = static_cast<std::int64_t>(files.size());
    std::int64_t bytes = 0;
    // Index first, run store second: a batch's index rows commit only here, once its files and their names
    // are on disk, and its store rows follow, so the store never claims what the index could not prove.
    auto batch = execution.workspace->batched(std::numeric_limits<std::size_t>::max());
    std::vector<Outcome> pending;
    auto store_batch = [&] {
        std::optional<int> disk_error;
        try {
            execution.workspace->ensure_reachable();
            disk_error = settle_batch(execution, pending);
            engine_checkpoint("archive_batch_published");
            // The names of the batch's new files reach the disk before the index records them.
            std::set<fs::path> folders;
            for (const auto& outcome : pending) {
                if (outcome.result.state == ResourceState::verified) folders.insert(outcome.resource.relative_path.parent_path());
            }
            writing_destination(execution.destination, [&] {
                for (const auto& folder : folders) {
                    base::fsync_fd(open_destination_folder(execution.destination, folder, false).get());
                }
            });
            batch.commit();
            engine_checkpoint("archive_batch_indexed");
        } catch (...) {
            // Rows of files that may not be on disk under their names never commit; a resume proves and
            // takes what did get its name.
            try {
                batch.rollback();
            } catch (const std::exception&) {
                // Closing the connection rolls back what stays open.
            }
            pending.clear();
            throw;
        }
        store_outcomes(execution, pending);
        // What did reach the disk stays recorded; the rest waits for a resume.
        if (disk_error) throw ArchiveDestinationError(execution.destination, *disk_error);
    };
    try {
        for (std::int64_t i = 0; i < total; ++i) {
            base::raise_if_cancelled<ArchiveCancelled>(execution.should_cancel,
                                                       QStringLiteral("Archive canceled by user."));
            pending.push_back(archive_one(execution, files[static_cast<std::size_t>(i)], i + 1, total, bytes));
            engine_checkpoint("archive_file_staged");
            // Settled with its batch even when recording or reporting it fails: its index row may be written.
            finish_one(execution, pending.back(), i + 1, total, bytes);
            bytes += pending.back().result.size;
            if (pending.size() >= kIndexBatchRows) store_batch();
        }
    } catch (...) {
        try {
            store_batch();  // what was proven stays recorded
        } catch (const std::exception&) {
            // The first error is the one to report; a resume adopts from the index what the store lacks.
        }
        throw;
    }
    store_batch();
}

std::optional<int> ArchiveExecutor::settle_batch(const ArchiveExecution& execution, std::vector<Outcome>& outcomes) {
    std::optional<int> disk_error;
    const auto unclaim = [&](Outcome& outcome, const QString& note) {
        // Not known to be on disk under its name, so not archived: the index must not claim it.
        outcome.staged.discard();
        outcome.result = {ResourceState::failed, note, 0};
        execution.workspace->record_planned(outcome.resource);
        if (execution.on_result) execution.on_result(outcome.resource, ResourceState::failed, note);
    };
    std::vector<Outcome*> waiting;
    for (auto& outcome : outcomes) {
        if (outcome.staged || outcome.adopted) waiting.push_back(&outcome);
    }
    if (waiting.empty()) return std::nullopt;
    std::vector<std::optional<QString>> errors(waiting.size());
    std::vector<std::optional<int>> disk_errors(waiting.size());
    {
        base::WorkerPool pool({.workers = std::min(kSyncThreads, static_cast<int>(waiting.size()))});
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            pool.submit([&, i](int) {
                const Outcome& outcome = *waiting[i];
                const int fd = outcome.staged ? outcome.staged.fd() : outcome.adopted.get();
                try {
                    if (execution.sync_file) {
                        execution.sync_file(fd);
                    } else {
                        base::fsync_fd(fd);
                    }
                } catch (const std::exception& error) {
                    errors[i] = QString::fromUtf8(error.what());
                    disk_errors[i] = destination_write_error(error);
                } catch (...) {
                    errors[i] = QStringLiteral("The archived file could not be forced to disk.");
                }
            });
        }
        pool.wait();
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        Outcome& outcome = *waiting[i];
        outcome.adopted = base::UniqueFd();
        if (errors[i]) {
            if (disk_errors[i] && !disk_error) disk_error = disk_errors[i];
            unclaim(outcome, *errors[i]);
            continue;
        }
        if (!outcome.staged) continue;
        try {
            if (!outcome.staged.publish(outcome.resource.relative_path.filename().string(), false)) {
                unclaim(outcome, kExists);
                continue;
            }
        } catch (const std::exception& error) {
            if (!disk_error) disk_error = destination_write_error(error);
            unclaim(outcome, QString::fromUtf8(error.what()));
            continue;
        }
        std::error_code ignored;
        fs::remove(outcome.part, ignored);
    }
    return disk_error;
}

void ArchiveExecutor::store_outcomes(const ArchiveExecution& execution, std::vector<Outcome>& outcomes) {
    for (const auto& [resource, result, staged, part, adopted] : outcomes) {
        store_.set_resource_state(execution.run_id, resource, result.state, QStringLiteral("archive"), result.note);
        if (result.state == ResourceState::verified) {
            store_.set_verified_byte_count(execution.run_id, resource, result.size);
        }
    }
    outcomes.clear();
}

ArchiveExecutor::Outcome ArchiveExecutor::archive_one(const ArchiveExecution& execution, const PhotoResource& resource,
                                                      std::int64_t index, std::int64_t total,
                                                      std::int64_t completed_bytes) {
    DestinationWorkspace& workspace = *execution.workspace;
    // A crash between publishing a file and committing its index row leaves the copy at its final path:
    // when it proves, it is this item's archived file. Anything else there is refused below, never replaced.
    if (execution.resumed && !resource.source_sha256.isEmpty()) {
        if (auto copy = proven_copy_at(execution.destination, resource)) {
            // Its data may not have reached the disk before the crash: it is synced with the batch.
            Outcome adopted{resource, {ResourceState::verified, kVerified, copy->size}};
            adopted.adopted = std::move(copy->file);
            return adopted;
        }
    }
    // A prepared preview copy is proven once here; the final proof below catches any later change.
    const auto prepared = prepared_preview_path(workspace, execution.run_id, resource);
    // Exported where a preview copy would be, so that a resume after a kill proves and takes it from there.
    const fs::path part = prepared ? *prepared
                                   : preview_staging_path(execution.destination, workspace.identity().run_token,
                                                          resource.relative_path);
    workspace.ensure_reachable();
    writing_destination(execution.destination, [&] { fs::create_directories(part.parent_path()); });
    store_.set_resource_state(execution.run_id, resource, ResourceState::staging);

    Outcome outcome{resource, {}};
    outcome.part = part;
    FinalizeResult& result = outcome.result;
    try {
        PhotoResource source = resource;
        if (!prepared) {
            const QString digest = provider_.export_resource(
                resource, part,
                [&](const base::Progress& exported) {
                    if (execution.progress) {
                        execution.progress({.done = index - 1, .total = total,
                                            .phase = base::ProgressPhase::archiving,
                                            .bytes = completed_bytes + exported.bytes.value_or(0)});
                    }
                },
                execution.should_cancel);
            base::raise_if_cancelled<ArchiveCancelled>(execution.should_cancel,
                                                       QStringLiteral("Archive canceled by user."));
            require_preview_hash(resource, digest);
            source.source_sha256 = digest;
        }
        workspace.ensure_reachable();
        result = finalize_resource(part, execution.destination, source, false, &outcome.staged);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const SourceChangedError&) {
        throw;
    } catch (const ArchiveDestinationError& error) {
        // Not this file's failure: the run stops, and resumes once the disk has room.
        throw ArchiveDestinationError(execution.destination, error.error_number());
    } catch (const ArchiveDestinationUnavailable&) {
        throw;
    } catch (const std::exception& error) {
        workspace.ensure_reachable();  // a disk that left is no file's failure
        if (const auto number = destination_write_error(error)) throw ArchiveDestinationError(execution.destination, *number);
        result = {ResourceState::failed,
                  is_name_error(error) ? QString::fromUtf8(kNameUnwritable) : QString::fromUtf8(error.what()), 0};
    }
    return outcome;
}

void ArchiveExecutor::finish_one(const ArchiveExecution& execution, const Outcome& outcome, std::int64_t index,
                                 std::int64_t total, std::int64_t completed_bytes) {
    DestinationWorkspace& workspace = *execution.workspace;
    const PhotoResource& resource = outcome.resource;
    const FinalizeResult& result = outcome.result;
    const bool verified = result.state == ResourceState::verified;
    if (verified) {
        workspace.record_verified(resource, result.size);
        if (execution.progress) {
            execution.progress({.done = index, .total = total, .phase = base::ProgressPhase::verified,
                                .bytes = completed_bytes + result.size});
        }
    }
    if (execution.on_result) execution.on_result(resource, result.state, result.note);
}

} // namespace quillmere::photo_archive
