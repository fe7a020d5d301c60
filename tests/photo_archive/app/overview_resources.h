/*
 * Turns short table rows into PhotoResource values whose type number and flags agree with each
 * other, so that a test can state a whole library in a few lines. `file` converts one row, `files`
 * keeps the order of a list, and `stored_run` saves such a list under a new run and returns its
 * id.
 */
#pragma once

// Candidate files of a preview as the helper describes them, built by kind, for the overview and Files table
// tests; and a run store holding them.

#include "base/time_format.h"
#include "photo_archive/engine/model.h"
#include "photo_archive/engine/run_store.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::photo_archive::testing {

// `file` has a case for each of these and no default branch, so a new kind needs its own case
// there or its resource keeps the unset type number and flags.
enum class Kind { photo, video, raw, live_image, live_motion, photo_edit, video_edit, live_image_edit, live_motion_edit };

// Filled by position, with the trailing members optional: {"Q", "IMG_2_e.JPG", Kind::photo_edit,
// false} is an unselected edit of 1000 bytes. The strings are held as plain pointers, so pass
// literals.
struct FileSpec {
    const char* asset;
    const char* name;
    Kind kind = Kind::photo;
    bool selected = true;
    // An empty value stands for a size that is not known, which is different from zero bytes.
    std::optional<std::int64_t> bytes = 1000;
    std::optional<double> created = 1686830400.0;  // 2023-06-15 12:00:00 UTC
};

inline PhotoResource file(const FileSpec& spec) {
    PhotoResource r;
    r.asset_id = QString::fromUtf8(spec.asset);
    r.filename = QString::fromUtf8(spec.name);
    r.expected_bytes = spec.bytes;
    r.is_selected = spec.selected;
    if (spec.created) r.created_at = base::from_epoch_seconds(*spec.created);
    // Only the two plain video kinds set media_type. The motion part of a Live Photo is told apart
    // by its companion flag and keeps the default media type.
    switch (spec.kind) {
    case Kind::photo: r.photo_kit_resource_type = 1; break;
    case Kind::video: r.photo_kit_resource_type = 2; r.media_type = MediaType::video; break;
    case Kind::raw: r.photo_kit_resource_type = 4; r.is_raw = true; break;
    case Kind::live_image: r.photo_kit_resource_type = 1; r.is_live_photo_image = true; break;
    case Kind::live_motion: r.photo_kit_resource_type = 9; r.is_live_photo_companion = true; break;
    case Kind::photo_edit: r.photo_kit_resource_type = 5; r.is_current_edit = true; break;
    case Kind::video_edit:
        r.photo_kit_resource_type = 6;
        r.media_type = MediaType::video;
        r.is_current_edit = true;
        break;
    case Kind::live_image_edit:
        r.photo_kit_resource_type = 5;
        r.is_live_photo_image = true;
        r.is_current_edit = true;
        break;
    case Kind::live_motion_edit:
        r.photo_kit_resource_type = 10;
        r.is_live_photo_companion = true;
        r.is_current_edit = true;
        break;
    }
    // Built after the switch because it uses the type number set there, as in "L:9" for a motion
    // video of asset L. Two files of one asset with the same type number would share an id.
    r.resource_id = r.asset_id + QLatin1Char(':') + QString::number(r.photo_kit_resource_type);
    return r;
}

inline std::vector<PhotoResource> files(const std::vector<FileSpec>& specs) {
    std::vector<PhotoResource> out;
    for (const auto& spec : specs) out.push_back(file(spec));
    return out;
}

// A fresh run in the store at `database_path` holding `resources` as its preview candidates.
inline std::int64_t stored_run(const std::filesystem::path& database_path, const std::filesystem::path& destination,
                               const std::vector<PhotoResource>& resources) {
    PhotoArchiveRunStore store(database_path);
    // The cutoff lies after the default creation date in FileSpec. No status is set after this, so
    // the run stays as start_run left it.
    const auto run = store.start_run(QDate(2024, 1, 1), destination, RawPolicy::raw_and_jpeg);
    for (const auto& r : resources) store.record_candidate(run, r);
    return run;
}

} // namespace quillmere::photo_archive::testing
