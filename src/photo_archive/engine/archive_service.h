#pragma once

// The engine's front door: runs a preview or an archive of the saved run under the destination lock,
// records every file in both stores, reclaims in batches and sets the run's status.

#include "photo_archive/engine/archive_executor.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/preview_pipeline.h"
#include "photo_archive/engine/run_store.h"

#include <map>

namespace quillmere::photo_archive {

inline constexpr std::size_t kReclaimBatchSize = 100;

struct ArchiveServiceOptions {
    // Assets handed to Photos per move to Recently Deleted; the store records each batch as sent before it
    // goes and as moved once Photos confirms it, so a stopped reclaim resumes after the last confirmed one.
    std::size_t reclaim_batch_size = kReclaimBatchSize;
    // Forces one archived file to disk before it is recorded (fsync when empty); runs on several threads at once.
    std::function<void(int fd)> sync_archived_file;
};

class ArchiveService {
public:
    // A batch size of zero throws ArchiveValueError.
    ArchiveService(PhotosProvider& provider, PhotoArchiveRunStore& store, ArchiveServiceOptions options = {});

    ArchivePreview preview(const ArchiveRequest& request, std::int64_t run_id, const ShouldCancel& should_cancel = {},
                           const CountProgress& on_progress = {},
                           const std::function<void(const PhotoResource&, const QString&)>& on_issue = {},
                           bool resume = false);
    ArchiveOutcome archive(const ArchiveRequest& request, std::int64_t run_id,
                           const ArchiveProgressCallback& progress = {},
                           const ShouldCancel& should_cancel = {}, const ResultSink& on_result = {});
    std::int64_t estimate_archive_size(std::int64_t run_id, const ShouldCancel& should_cancel = {},
                                       const CountProgress& on_progress = {});
    void reclaim(std::int64_t run_id, const std::vector<QString>& asset_ids, const QString& confirmation);

private:
    // Returns how many items Photos now holds in Recently Deleted of those given. Throws
    // ArchiveDestinationUnavailable, before a batch goes, once the destination is no longer the one held.
    std::int64_t reclaim_in_batches(std::int64_t run_id, const DestinationWorkspace& workspace,
                                    const std::vector<QString>& ids, const ShouldCancel& should_cancel,
                                    const ResultSink& on_result);
    using ItemFiles = std::map<QString, std::vector<PhotoResource>>;
    // The items whose archived files are all still in place; each file that is not becomes "failed".
    std::vector<QString> items_still_archived(std::int64_t run_id, const DestinationWorkspace& workspace,
                                              const std::vector<QString>& ids, const ItemFiles& files,
                                              const ResultSink& on_result);
    void send_again(const std::vector<QString>& batch);

    PhotosProvider& provider_;
    PhotoArchiveRunStore& store_;
    std::size_t reclaim_batch_size_;
    std::function<void(int fd)> sync_archived_file_;
};

} // namespace quillmere::photo_archive
