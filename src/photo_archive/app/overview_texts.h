#pragma once

// The texts of the Overview tab: the four cards' figures and the one-line summaries after a preview and after an
// archive. No widgets.

#include "photo_archive/app/overview_composition.h"
#include "photo_archive/engine/model.h"

#include <QString>

#include <array>
#include <cstdint>

namespace quillmere::photo_archive {

// "1,234 original photo files": empty for 0, the label in the plural for anything but 1.
QString count_part(std::int64_t count, const QString& label);

struct OverviewCardSpec {
    QString title;
    QString icon;
    QString info;
};

struct OverviewCardFigures {
    std::int64_t value = 0;
    QString detail;
    bool operator==(const OverviewCardFigures&) const = default;
};

inline constexpr int kOverviewCardCount = 4;

// Photos, Videos, Live Photos, RAW pairs: the order of the cards on the tab.
const std::array<OverviewCardSpec, kOverviewCardCount>& overview_card_specs();
std::array<OverviewCardFigures, kOverviewCardCount> overview_card_figures(const PhotoArchivePreviewComposition& c);

QString archive_overview_summary(const ArchivePreview& preview, const PhotoArchivePreviewComposition& composition);
QString archive_completed_overview_summary(const ArchivePreview& preview,
                                           const PhotoArchivePreviewComposition& composition,
                                           const ArchiveOutcome& outcome);

} // namespace quillmere::photo_archive
