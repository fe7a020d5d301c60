#pragma once

// What the review tabs show of a run, from one read of its preview candidates: the Files rows with their
// orders and filters, the Overview composition and the preview summary. Read off the GUI thread.

#include "photo_archive/app/files_table_rows.h"
#include "photo_archive/app/overview_composition.h"
#include "photo_archive/engine/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quillmere::photo_archive {

struct PhotoArchiveRunReview {
    std::int64_t run_id = 0;
    ArchivePreview preview;
    PhotoArchivePreviewComposition composition;
    std::shared_ptr<const PreviewRowSet> rows;
};

// The summary is the given one, or rebuilt from the same read (a restored run). Throws what the run store
// throws; a cancellation seen after the read throws ArchiveCancelled.
PhotoArchiveRunReview load_run_review(const std::filesystem::path& database_path, std::int64_t run_id,
                                      const std::optional<ArchivePreview>& preview = std::nullopt,
                                      const ShouldCancel& should_cancel = {});

} // namespace quillmere::photo_archive
