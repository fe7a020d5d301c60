#pragma once

// What a preview selected, counted by kind for the Overview cards, and the preview summary rebuilt from the
// run store for a run whose preview finished earlier (a restored run).

#include "photo_archive/engine/model.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quillmere::photo_archive {

// Only the file counts and current_edit_count are shown; the item, HEIC and exclusion counts are kept for
// whoever reads the record.
struct PhotoArchivePreviewComposition {
    std::int64_t photo_count = 0;
    std::int64_t video_count = 0;
    std::int64_t live_photo_image_count = 0;
    std::int64_t live_photo_video_count = 0;
    std::int64_t raw_pair_count = 0;
    std::int64_t heic_count = 0;
    std::int64_t excluded_count = 0;
    std::int64_t excluded_edit_count = 0;
    std::int64_t current_edit_count = 0;
    std::int64_t photo_file_count = 0;
    std::int64_t video_file_count = 0;
    std::int64_t live_photo_image_file_count = 0;
    std::int64_t live_photo_video_file_count = 0;
    std::int64_t raw_file_count = 0;
    std::int64_t photo_edit_file_count = 0;
    std::int64_t video_edit_file_count = 0;
    std::int64_t live_photo_edit_file_count = 0;
    std::int64_t raw_edit_file_count = 0;
    bool operator==(const PhotoArchivePreviewComposition&) const = default;
};

// Over every candidate of a run, selected or not: an item counts as a Live Photo when any of its candidates
// is a motion video, even an excluded one; as a RAW pair when a RAW file and a primary photo are both selected.
PhotoArchivePreviewComposition build_preview_composition(const std::vector<PhotoResource>& resources);

// The preview summary of a run whose preview finished, from its candidates.
ArchivePreview completed_preview(const std::vector<PhotoResource>& candidates, std::int64_t run_id);

// Both read the run's preview candidates from the run store; they throw what the store throws.
PhotoArchivePreviewComposition load_preview_composition(const std::filesystem::path& database_path,
                                                        std::int64_t run_id);
ArchivePreview load_completed_preview(const std::filesystem::path& database_path, std::int64_t run_id);

} // namespace quillmere::photo_archive
