/*
 * Builds the Overview tab's texts from counts that are already made. A zero count becomes an empty
 * string in count_part, and join_non_empty drops empty strings, so a kind without files leaves
 * neither a "0" nor a stray separator. Card titles and card figures come from two arrays matched
 * by position, so a card must stand at the same index in both.
 */
#include "photo_archive/app/overview_texts.h"

#include "base/number_format.h"

#include <QStringList>

namespace quillmere::photo_archive {
namespace {

const QString kDot = QStringLiteral(" · ");

// Empty parts go before the join, so separators stand only between texts: "3 images", "" and "1
// edited file" give "3 images · 1 edited file". If all parts are empty, so is the result.
QString join_non_empty(const QStringList& parts, const QString& separator) {
    QStringList kept;
    for (const auto& part : parts) {
        if (!part.isEmpty()) kept << part;
    }
    return kept.join(separator);
}

QString edited_file(std::int64_t count) { return count_part(count, QStringLiteral("edited file")); }

// The originals and the current edits, "3 original files and 1 edited version".
QString file_details(const PhotoArchivePreviewComposition& c) {
    // These must be the file counts. The item counts, such as photo_count, count an asset once
    // however many files it has, and would not add up with the edits beside them.
    const std::int64_t originals = c.photo_file_count + c.video_file_count + c.live_photo_image_file_count +
                                   c.live_photo_video_file_count + c.raw_file_count;
    return join_non_empty({count_part(originals, QStringLiteral("original file")),
                           count_part(c.current_edit_count, QStringLiteral("edited version"))},
                          QStringLiteral(" and "));
}

} // namespace

// The plural is made by adding "s", so the label must be a singular that takes one: 1 gives "1
// edited file", 2 gives "2 edited files".
QString count_part(std::int64_t count, const QString& label) {
    if (count == 0) return {};
    return base::group_digits(count) + QLatin1Char(' ') + label + (count == 1 ? QString() : QStringLiteral("s"));
}

// The array is built on the first call and lives until the program ends, so callers may keep the
// reference. An entry too many fails to compile, but one too few compiles and leaves an empty card
// at the end.
const std::array<OverviewCardSpec, kOverviewCardCount>& overview_card_specs() {
    static const std::array<OverviewCardSpec, kOverviewCardCount> specs = {{
        {QStringLiteral("Photos"), QStringLiteral("image"),
         QStringLiteral("Standard photos and their edited versions. Live Photos and RAW+JPEG pairs are shown "
                        "separately.")},
        {QStringLiteral("Videos"), QStringLiteral("video"),
         QStringLiteral("Standalone videos and their edited versions. Live Photo motion videos are shown with Live "
                        "Photos.")},
        {QStringLiteral("Live Photos"), QStringLiteral("image"),
         QStringLiteral("Each Live Photo includes an image and a motion video, plus any edited versions.")},
        {QStringLiteral("RAW pairs"), QStringLiteral("file"),
         QStringLiteral("RAW+JPEG pairs include both capture files and any edited versions.")},
    }};
    return specs;
}

// Each value is the sum of the counts named in its detail: 3 originals and 1 edit show 4 above "3
// original photo files · 1 edited file". A kind without files shows 0 and an empty detail. As each
// selected file is in one file count, the four values add up to the number of selected files.
std::array<OverviewCardFigures, kOverviewCardCount> overview_card_figures(const PhotoArchivePreviewComposition& c) {
    return {{
        {c.photo_file_count + c.photo_edit_file_count,
         join_non_empty({count_part(c.photo_file_count, QStringLiteral("original photo file")),
                         edited_file(c.photo_edit_file_count)},
                        kDot)},
        {c.video_file_count + c.video_edit_file_count,
         join_non_empty({count_part(c.video_file_count, QStringLiteral("original video")),
                         edited_file(c.video_edit_file_count)},
                        kDot)},
        {c.live_photo_image_file_count + c.live_photo_video_file_count + c.live_photo_edit_file_count,
         join_non_empty({count_part(c.live_photo_image_file_count, QStringLiteral("image")),
                         count_part(c.live_photo_video_file_count, QStringLiteral("motion video")),
                         edited_file(c.live_photo_edit_file_count)},
                        kDot)},
        {c.raw_file_count + c.raw_edit_file_count,
         join_non_empty({count_part(c.raw_file_count, QStringLiteral("RAW-pair file")),
                         edited_file(c.raw_edit_file_count)},
                        kDot)},
    }};
}

QString archive_overview_summary(const ArchivePreview& preview, const PhotoArchivePreviewComposition& composition) {
    // The first two parts are built without count_part, so they appear even when the figure is 0;
    // only the file details can drop out.
    return join_non_empty({base::group_digits(preview.resource_count) + QStringLiteral(" files to archive"),
                           base::format_bytes(preview.known_bytes) + QStringLiteral(" total archive size"),
                           file_details(composition)},
                          kDot);
}

QString archive_completed_overview_summary(const ArchivePreview& preview,
                                           const PhotoArchivePreviewComposition& composition,
                                           const ArchiveOutcome& outcome) {
    // The number of files copied comes from the outcome, while the size and the details describe
    // what the preview selected.
    QStringList parts = {base::group_digits(outcome.verified_resource_count) + QStringLiteral(" files copied"),
                         base::format_bytes(preview.known_bytes) + QStringLiteral(" copied size"),
                         file_details(composition)};
    // The mode decides whether this part appears, not the count: a reclaiming run that moved
    // nothing still says 0.
    if (outcome.archive_mode == ArchiveMode::archive_and_reclaim) {
        parts << base::group_digits(outcome.reclaimed_asset_count) + QStringLiteral(" items moved to Recently Deleted");
    }
    return join_non_empty(parts, kDot);
}

} // namespace quillmere::photo_archive
