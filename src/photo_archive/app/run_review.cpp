/*
 * Builds the review tabs' data from a single read of the run's candidates, so the rows, the
 * composition and a rebuilt summary agree with one another.
 */
#include "photo_archive/app/run_review.h"

#include "photo_archive/engine/run_store.h"

namespace quillmere::photo_archive {

PhotoArchiveRunReview load_run_review(const std::filesystem::path& database_path, std::int64_t run_id,
                                      const std::optional<ArchivePreview>& preview, const ShouldCancel& should_cancel) {
    const std::vector<PhotoResource> candidates = PhotoArchiveRunStore(database_path).preview_candidates_for_run(run_id);
    // The only cancel check: a request made during the read takes effect here, and a later one
    // goes unnoticed by this function.
    base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Review canceled."));
    PhotoArchiveRunReview review{.run_id = run_id,
                                 .preview = preview ? *preview : completed_preview(candidates, run_id),
                                 .composition = build_preview_composition(candidates)};
    review.rows = std::make_shared<const PreviewRowSet>(preview_rows(candidates));
    return review;
}

} // namespace quillmere::photo_archive
