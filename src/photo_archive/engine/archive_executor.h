#pragma once

// The archive proper: for every selected file not yet proven, take the measured bytes, publish them at
// their final path without replacing anything, prove them, and checkpoint index first, run store second.

#include "photo_archive/engine/destination_files.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"

#include <functional>
#include <tuple>

namespace quillmere::photo_archive {

using ResultSink = std::function<void(const PhotoResource&, ResourceState, const QString& note)>;

struct ArchiveExecution {
    std::filesystem::path destination;
    std::int64_t run_id = 0;
    ArchiveProgressCallback progress;
    ShouldCancel should_cancel;
    ResultSink on_result;
    DestinationWorkspace* workspace = nullptr;
    // An earlier attempt of this archive ran: it may have published files whose index rows never committed.
    bool resumed = false;
    // Forces one archived file to disk before it is recorded (fsync when empty); runs on several threads at once.
    std::function<void(int fd)> sync_file;
    // What the index calls archived is taken only where its file is still in place; the rest is archived
    // again. Without it (archive and reclaim) such an item is reported failed before its batch and stays in
    // Photos.
    bool recheck_archived = true;
};

struct FinalizeResult {
    ResourceState state;
    QString note;
    std::int64_t size = 0;
    bool operator==(const FinalizeResult&) const = default;
};

void require_preview_hash(const PhotoResource& resource, const QString& exported_hash);

// True when the staged bytes now sit at the final path; false when the path was taken. With `sync_folder`
// false the caller forces the folder to disk before it records the file.
bool move_without_replacing(const std::filesystem::path& part_path, const std::filesystem::path& destination,
                            const std::filesystem::path& relative_path, const std::optional<base::UtcTime>& modified_at,
                            bool sync_folder = true);

// With `staged` given, a verified copy is handed over unpublished and not yet on disk: the caller forces it to
// disk, publishes it and removes the part file before it records the file.
FinalizeResult finalize_resource(const std::filesystem::path& part_path, const std::filesystem::path& destination,
                                 const PhotoResource& resource, bool sync_folder = true,
                                 StagedFile* staged = nullptr);

class ArchiveExecutor {
public:
    ArchiveExecutor(PhotosProvider& provider, PhotoArchiveRunStore& store) : provider_(provider), store_(store) {}
    void run(const ArchiveExecution& execution);

private:
    std::vector<PhotoResource> unfinished(const ArchiveExecution& execution);
    // The run store's rows of a file, written once the index rows before them are on disk.
    struct Outcome {
        PhotoResource resource;
        FinalizeResult result;
        // A verified file whose data still has to reach the disk: a copy to publish, or one found published.
        StagedFile staged;
        std::filesystem::path part;  // removed once the copy is published
        base::UniqueFd adopted;
    };
    Outcome archive_one(const ArchiveExecution& execution, const PhotoResource& resource, std::int64_t index,
                        std::int64_t total, std::int64_t completed_bytes);
    // Records a verified file in the index (uncommitted until its batch settles) and reports the outcome.
    void finish_one(const ArchiveExecution& execution, const Outcome& outcome, std::int64_t index, std::int64_t total,
                    std::int64_t completed_bytes);
    // Forces the data of the batch's verified files to disk, several at once, then publishes the new copies.
    // A file that cannot be synced or published becomes "failed" and its index row goes back to "planned".
    // Gives the errno of the first failure of the destination's disk among them.
    std::optional<int> settle_batch(const ArchiveExecution& execution, std::vector<Outcome>& outcomes);
    void store_outcomes(const ArchiveExecution& execution, std::vector<Outcome>& outcomes);

    PhotosProvider& provider_;
    PhotoArchiveRunStore& store_;
};

} // namespace quillmere::photo_archive
