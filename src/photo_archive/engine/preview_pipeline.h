#pragma once

// Discovery, measurement (export into staging, hash, compare) with reuse of prepared copies, and the counts.

#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/model.h"

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace quillmere::photo_archive {

struct PreviewMeasurementIssue {
    PhotoResource resource;
    QString reason;
    bool operator==(const PreviewMeasurementIssue&) const = default;
};

// The selected files counted so far in Progress::done and their known bytes in Progress::bytes.
using CountProgress = base::ProgressCallback;

// A file listed after another of the same type on the same item; `position` counts from 1 for the first.
struct UnexportableFile {
    PhotoResource resource;
    std::int64_t position = 0;
    bool operator==(const UnexportableFile&) const = default;
};

struct DiscoveredResources {
    std::vector<PhotoResource> resources;
    // Files the library described unusably: excluded, never planned or exported, each with its reason.
    std::vector<PreviewMeasurementIssue> refused;
    // Photos exports only the first file of a type of an item, so later ones are excluded and kept apart:
    // stored with the first, they would take over its row.
    std::vector<UnexportableFile> unexportable;
    std::int64_t known_bytes = 0;
    std::int64_t unknown_size_count = 0;
};

DiscoveredResources discover_preview_resources(PhotosProvider& provider, const ArchiveRequest& request,
                                               const ShouldCancel& should_cancel, const CountProgress& on_progress);

std::vector<PhotoResource> measure_preview_resources(
    PhotosProvider& provider, const std::vector<PhotoResource>& resources, DestinationWorkspace& workspace,
    std::int64_t run_id, const ShouldCancel& should_cancel, const CountProgress& on_progress,
    const std::function<void(const PhotoResource&)>& on_measured,
    const std::function<void(const PreviewMeasurementIssue&)>& on_issue);

PhotoResource measure_preview_resource(PhotosProvider& provider, const PhotoResource& resource,
                                       DestinationWorkspace& workspace, std::int64_t run_id,
                                       const ShouldCancel& should_cancel);

std::optional<PhotoResource> prepared_preview_resource(DestinationWorkspace& workspace, std::int64_t run_id,
                                                       const PhotoResource& resource);
std::optional<std::filesystem::path> prepared_preview_path(DestinationWorkspace& workspace, std::int64_t run_id,
                                                           const PhotoResource& resource);

ArchivePreview archive_preview(std::int64_t run_id, const std::vector<PhotoResource>& resources,
                               std::int64_t known_bytes, std::int64_t unknown_size_count);

std::vector<PhotoResource> replace_selected_paths(const std::vector<PhotoResource>& resources,
                                                  const std::vector<PhotoResource>& selected);

} // namespace quillmere::photo_archive
