/*
 * Lists an archive request's files, sets aside the ones that cannot be exported, and exports each
 * selected one into a staging path to learn its true size and hash. Discovery sorts the provider's
 * listing into usable, refused and repeated files while it counts what is selected. Measurement
 * goes file by file: it reuses a staged copy that still matches its index row, otherwise exports
 * and verifies a new one, which stays in staging for later use. Trouble with a single file
 * excludes that file, while a cancel or a destination failure ends the pass.
 */
#include "photo_archive/engine/preview_pipeline.h"

#include "base/safe_file.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine/destination_failure.h"

#include <map>
#include <set>
#include <system_error>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// Thrown by measure_preview_resource and recognised again by its text in
// measure_preview_resources, so both must go on using this constant.
const char* kHashMismatch = "Preview source hash verification failed.";

// Built from the run token and the relative path alone, so a resource whose relative path changed
// no longer finds the copy made under the old one.
fs::path preview_path(DestinationWorkspace& workspace, const PhotoResource& resource) {
    return preview_staging_path(workspace.destination(), workspace.identity().run_token, resource.relative_path);
}

} // namespace

DiscoveredResources discover_preview_resources(PhotosProvider& provider, const ArchiveRequest& request,
                                               const ShouldCancel& should_cancel, const CountProgress& on_progress) {
    DiscoveredResources found;
    std::int64_t selected = 0;
    // After every file, selected or not, while the selected count is 1 or a multiple of 25 (0 included).
    const auto report = [&] {
        if (selected == 1 || selected % 25 == 0) {
            base::report(on_progress, {.done = selected, .bytes = found.known_bytes});
        }
    };
    // A new key starts at 0, so the first file of a key gets position 1 and a second one gets 2
    // and goes to `unexportable`. The count is taken before the refusal check: a refused first
    // file still uses up position 1, and the next file of its key is not promoted.
    std::map<StorageKey, std::int64_t> listed;
    provider.resources_for(request, should_cancel, [&](const DiscoveredFile& file) {
        base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Preview canceled by user."));
        const PhotoResource& resource = file.resource;
        if (const auto position = ++listed[storage_key(resource)]; position > 1) {
            PhotoResource excluded = resource;
            excluded.is_selected = false;
            found.unexportable.push_back({std::move(excluded), position});
            report();
            return true;
        }
        if (file.refusal) {
            PhotoResource excluded = resource;
            excluded.is_selected = false;
            found.refused.push_back({std::move(excluded), *file.refusal});
            report();
            return true;
        }
        // Unselected files are kept as well, since archive_preview counts them as excluded; only
        // the totals below are limited to selected files.
        found.resources.push_back(resource);
        if (resource.is_selected) {
            ++selected;
            // A file of unknown size adds 0 here and 1 to the unknown count, so known_bytes covers
            // only the files whose size was listed.
            found.known_bytes += resource.expected_bytes.value_or(0);
            if (!resource.expected_bytes) ++found.unknown_size_count;
        }
        report();
        return true;
    });
    // The count may stop between two steps: with 30 selected files the last report inside the
    // listing says 25, and this one says 30.
    base::report(on_progress, {.done = selected, .bytes = found.known_bytes});
    return found;
}

// Answers from the index row and the staged file together: the row must be 'planned' with the same
// relative path, and the file must be a regular one, not a link, with the row's size and hash. An
// index that cannot be read counts as nothing prepared, which costs a new export but does not stop
// the preview.
std::optional<PhotoResource> prepared_preview_resource(DestinationWorkspace& workspace, std::int64_t,
                                                       const PhotoResource& resource) {
    std::optional<IndexRow> row;
    try {
        row = workspace.index_row(workspace.resource_key(resource));
    } catch (const PhotoArchiveError&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!row || row->relative_path != resource.relative_path || row->state != QLatin1String("planned")) return std::nullopt;
    const fs::path copy = preview_path(workspace, resource);
    if (!base::is_regular_file_no_follow(copy)) return std::nullopt;
    if (matches_source(verify_file(copy), row->byte_count, row->source_sha256)) {
        PhotoResource measured = resource;
        measured.source_sha256 = row->source_sha256;
        measured.expected_bytes = row->byte_count;
        return measured;
    }
    // A copy that fails the check is removed so it cannot be taken for a prepared one; a failed
    // removal is ignored because the answer is the same.
    std::error_code ignored;
    fs::remove(copy, ignored);
    return std::nullopt;
}

std::optional<fs::path> prepared_preview_path(DestinationWorkspace& workspace, std::int64_t run_id,
                                              const PhotoResource& resource) {
    const auto prepared = prepared_preview_resource(workspace, run_id, resource);
    // The prepared resource carries the size and hash of the index row, so the caller must pass
    // one that was already measured; a resource that still differs from it gets no path.
    if (!prepared || !(*prepared == resource)) return std::nullopt;
    return preview_path(workspace, resource);
}

PhotoResource measure_preview_resource(PhotosProvider& provider, const PhotoResource& resource,
                                       DestinationWorkspace& workspace, std::int64_t run_id,
                                       const ShouldCancel& should_cancel) {
    if (!resource.is_selected) return resource;
    // A second preview pass over the same run gets its answer here, without asking Photos for the
    // file again.
    if (auto prepared = prepared_preview_resource(workspace, run_id, resource)) return *prepared;
    const fs::path part = preview_path(workspace, resource);
    // Checked before any folder is created, so a destination that has gone is noticed first.
    workspace.ensure_reachable();
    return writing_destination(workspace.destination(), [&] {
        fs::create_directories(part.parent_path());
        // Deletes the staged file on each way out by exception. Only the release() after a
        // matching hash keeps it, so a half-written or wrong copy does not stay behind for reuse.
        base::RemoveOnExit remove_part(part);
        try {
            const QString digest =
                provider.export_resource(resource, part, [](const base::Progress&) {}, should_cancel);
            // An empty digest can come from a cancelled export, so the cancel is checked first;
            // otherwise the user's cancel would be shown as a hash mismatch.
            if (digest.isEmpty()) {
                base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Preview canceled by user."));
            }
            const VerificationResult written = verify_file(part);
            if (written.sha256 != digest) throw ArchiveRuntimeError(QString::fromLatin1(kHashMismatch));
            PhotoResource measured = resource;
            measured.source_sha256 = written.sha256;
            measured.expected_bytes = written.byte_count;
            remove_part.release();
            return measured;
        } catch (const std::system_error& error) {
            // A cancelled export may leave no file for verify_file to read. With a cancel pending,
            // the missing file is reported as the cancel; without one, the error goes on
            // unchanged.
            if (error.code() == std::errc::no_such_file_or_directory) {
                base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Preview canceled by user."));
            }
            throw;
        }
    });
}

// Returns one result per input, in the same order, with failed files marked unselected instead of
// dropped.
std::vector<PhotoResource> measure_preview_resources(
    PhotosProvider& provider, const std::vector<PhotoResource>& resources, DestinationWorkspace& workspace,
    std::int64_t run_id, const ShouldCancel& should_cancel, const CountProgress& on_progress,
    const std::function<void(const PhotoResource&)>& on_measured,
    const std::function<void(const PreviewMeasurementIssue&)>& on_issue) {
    std::vector<PhotoResource> out;
    std::int64_t count = 0;
    std::int64_t total = 0;
    for (const auto& resource : resources) {
        std::optional<PreviewMeasurementIssue> issue;
        PhotoResource result;
        const auto exclude = [&](const QString& reason) {
            result = resource;
            result.is_selected = false;
            issue = PreviewMeasurementIssue{result, reason};
        };
        // Tested before the export, so a name the destination cannot hold does not cost a
        // download.
        if (resource.is_selected &&
            !name_fits_destination(workspace.destination(), resource.relative_path.filename().string())) {
            exclude(QString::fromUtf8(kNameUnwritable));
        } else {
            try {
                // The specific handlers below must stay ahead of the std::exception one, which
                // would turn a cancel or a lost destination into the exclusion of one file.
                result = measure_preview_resource(provider, resource, workspace, run_id, should_cancel);
            } catch (const OperationCanceled&) {
                throw;
            } catch (const ArchiveDestinationError&) {
                throw;  // every later file would meet the same disk
            } catch (const ArchiveDestinationUnavailable&) {
                throw;
            } catch (const std::exception& error) {
                workspace.ensure_reachable();  // a disk that left is no file's failure
                if (is_name_error(error)) {
                    exclude(QString::fromUtf8(kNameUnwritable));
                } else if (dynamic_cast<const std::system_error*>(&error)) {
                    // A system error that is not about the name is not put down to this file, so
                    // it ends the pass.
                    throw;
                } else {
                    const bool mismatch = std::string_view(error.what()) == kHashMismatch;
                    exclude(mismatch ? QStringLiteral("File couldn't be copied safely.")
                                     : QStringLiteral("File could not be downloaded from Photos."));
                }
            }
        }
        // Called for every file, excluded and unselected ones included, and before on_issue, so
        // the receiver has the result before its reason. Both calls must precede the move into
        // `out`.
        if (on_measured) on_measured(result);
        if (issue && on_issue) on_issue(*issue);
        if (result.is_selected) {
            ++count;
            total += result.expected_bytes.value_or(0);
            base::report(on_progress, {.done = count, .bytes = total});
        }
        out.push_back(std::move(result));
        engine_checkpoint("preview_file_measured");
    }
    return out;
}

// The byte totals are passed through as given; only the counts come from the list. An item with a
// selected photo and an excluded edit gives asset_count 1, resource_count 1,
// excluded_resource_count 1 and excluded_edit_count 1.
ArchivePreview archive_preview(std::int64_t run_id, const std::vector<PhotoResource>& resources,
                               std::int64_t known_bytes, std::int64_t unknown_size_count) {
    ArchivePreview preview{.run_id = run_id, .known_bytes = known_bytes, .unknown_size_count = unknown_size_count};
    std::set<QString> assets;
    for (const auto& r : resources) {
        assets.insert(r.asset_id);
        if (r.is_selected) {
            ++preview.resource_count;
            if (r.is_live_photo_companion) ++preview.live_photo_video_count;
            if (r.is_raw) ++preview.raw_companion_count;
        } else {
            ++preview.excluded_resource_count;
            if (r.is_current_edit) ++preview.excluded_edit_count;
        }
    }
    preview.asset_count = static_cast<std::int64_t>(assets.size());
    return preview;
}

// Swaps in the whole resource, not just its path, wherever the resource_id matches. The order and
// length of `resources` stay: an id found only in `selected` is ignored, and of two equal ids in
// `selected` the later one wins. The map points into `selected`, so nothing may change that vector
// meanwhile.
std::vector<PhotoResource> replace_selected_paths(const std::vector<PhotoResource>& resources,
                                                  const std::vector<PhotoResource>& selected) {
    std::map<QString, const PhotoResource*> by_id;
    for (const auto& r : selected) by_id[r.resource_id] = &r;
    std::vector<PhotoResource> out;
    for (const auto& r : resources) {
        const auto found = by_id.find(r.resource_id);
        out.push_back(found == by_id.end() ? r : *found->second);
    }
    return out;
}

} // namespace quillmere::photo_archive
