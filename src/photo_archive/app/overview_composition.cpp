/*
 * Turns a run's candidate resources into counts by kind and into the preview summary. Both
 * builders work on a vector in memory, and the two load functions only read that vector from the
 * run store and pass it on. File counts rise by one per selected resource, while item counts are
 * sizes of sets of asset ids, so several files of one asset count once. The composition takes two
 * passes, because the group a file belongs to depends on the other resources of its asset.
 */
#include "photo_archive/app/overview_composition.h"

#include "photo_archive/engine/run_store.h"

#include <set>

namespace quillmere::photo_archive {
namespace {

using ItemSet = std::set<QString>;

bool is_video(const PhotoResource& r) { return r.media_type == MediaType::video; }

// The still original that can complete a RAW pair. An edit does not qualify, so a RAW file whose
// only other file is an edited photo forms no pair.
bool is_primary_photo(const PhotoResource& r) {
    return !is_video(r) && !r.is_raw && !r.is_live_photo_companion && !r.is_current_edit;
}

std::int64_t size_of(const ItemSet& items) { return static_cast<std::int64_t>(items.size()); }

// Both sets are filled before they are intersected, since a RAW file may come before or after its
// photo in the list.
ItemSet raw_pair_items(const std::vector<const PhotoResource*>& selected) {
    ItemSet with_raw;
    ItemSet with_primary;
    for (const auto* r : selected) {
        if (r->is_raw) with_raw.insert(r->asset_id);
        if (is_primary_photo(*r)) with_primary.insert(r->asset_id);
    }
    ItemSet pairs;
    for (const auto& id : with_raw) {
        if (with_primary.count(id)) pairs.insert(id);
    }
    return pairs;
}

} // namespace

PhotoArchivePreviewComposition build_preview_composition(const std::vector<PhotoResource>& resources) {
    PhotoArchivePreviewComposition c;
    ItemSet live_items;
    std::vector<const PhotoResource*> selected;
    for (const auto& r : resources) {
        // This comes before the selection test: a selected still whose motion video is excluded
        // gives live_photo_image_file_count 1 and adds nothing to the photo counts.
        if (r.is_live_photo_companion) live_items.insert(r.asset_id);
        if (r.is_selected) {
            // The pointers refer to elements of the caller's vector and are used only during this
            // call.
            selected.push_back(&r);
        } else {
            ++c.excluded_count;
            if (r.is_current_edit) ++c.excluded_edit_count;
        }
    }
    const ItemSet raw_items = raw_pair_items(selected);

    ItemSet photos, videos, live_images, live_videos;
    for (const auto* r : selected) {
        const bool live = live_items.count(r->asset_id) > 0;
        const bool raw_pair = raw_items.count(r->asset_id) > 0;
        // The chain puts each selected file into exactly one file count, so the order of the tests
        // matters: an edit is tested for live first, an original for a RAW pair first.
        if (r->is_current_edit) {
            ++c.current_edit_count;
            if (live) {
                ++c.live_photo_edit_file_count;
            } else if (raw_pair) {
                ++c.raw_edit_file_count;
            } else if (is_video(*r)) {
                ++c.video_edit_file_count;
            } else {
                ++c.photo_edit_file_count;
            }
        } else if (raw_pair) {
            ++c.raw_file_count;
        } else if (live) {
            ++(r->is_live_photo_companion ? c.live_photo_video_file_count : c.live_photo_image_file_count);
        } else if (is_video(*r)) {
            ++c.video_file_count;
        } else {
            ++c.photo_file_count;
        }

        // Item counts are kept apart from the chain above and can differ from it: a lone RAW file
        // adds 1 to photo_file_count but nothing to photo_count.
        if (!is_video(*r) && !r->is_raw && !r->is_live_photo_image && !r->is_live_photo_companion &&
            !r->is_current_edit && !raw_pair && !live) {
            photos.insert(r->asset_id);
        }
        if (is_video(*r) && !live) videos.insert(r->asset_id);
        if (live && !is_video(*r) && !r->is_raw && !r->is_current_edit) live_images.insert(r->asset_id);
        if (r->is_live_photo_companion && !r->is_current_edit) live_videos.insert(r->asset_id);
        if (r->filename.endsWith(QLatin1String(".heic"), Qt::CaseInsensitive)) ++c.heic_count;
    }
    c.photo_count = size_of(photos);
    c.video_count = size_of(videos);
    c.live_photo_image_count = size_of(live_images);
    c.live_photo_video_count = size_of(live_videos);
    c.raw_pair_count = size_of(raw_items);
    return c;
}

PhotoArchivePreviewComposition load_preview_composition(const std::filesystem::path& database_path,
                                                        std::int64_t run_id) {
    return build_preview_composition(PhotoArchiveRunStore(database_path).preview_candidates_for_run(run_id));
}

ArchivePreview load_completed_preview(const std::filesystem::path& database_path, std::int64_t run_id) {
    return completed_preview(PhotoArchiveRunStore(database_path).preview_candidates_for_run(run_id), run_id);
}

ArchivePreview completed_preview(const std::vector<PhotoResource>& candidates, std::int64_t run_id) {
    ArchivePreview preview{.run_id = run_id};
    ItemSet items;
    for (const auto& r : candidates) {
        if (!r.is_selected) {
            ++preview.excluded_resource_count;
            if (r.is_current_edit) ++preview.excluded_edit_count;
            continue;
        }
        ++preview.resource_count;
        items.insert(r.asset_id);
        // An unknown size adds nothing to the sum: sizes 100, 50 and none give known_bytes 150 and
        // unknown_size_count 1.
        if (r.expected_bytes) {
            preview.known_bytes += *r.expected_bytes;
        } else {
            ++preview.unknown_size_count;
        }
        if (r.is_live_photo_companion) ++preview.live_photo_video_count;
        if (r.is_raw) ++preview.raw_companion_count;
    }
    preview.asset_count = size_of(items);
    return preview;
}

} // namespace quillmere::photo_archive
