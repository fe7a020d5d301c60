#pragma once

// The topics of the Folder Sync help dialog and the search over them. No widgets.

#include <QString>
#include <QStringList>

#include <vector>

namespace quillmere::folder_sync::ui {

struct HelpSection {
    QString title;
    QString summary;
    QStringList topics;     // one bullet line each
    QStringList keywords{}; // searched, never shown

    bool operator==(const HelpSection&) const = default;
};

// The seven sections in display order.
extern const std::vector<HelpSection> HELP_SECTIONS;

// Title, summary, topics and keywords joined by single blanks and lower-cased, so a query may
// run from the end of one part into the next.
QString help_search_text(const HelpSection& section);
// The trimmed, lower-cased search text.
QString help_query(const QString& typed);
// True for an empty needle, else when the lower-cased needle occurs in the search text.
bool help_section_matches(const HelpSection& section, const QString& needle);
// The line above the cards: the browse line without a query, else the count and the query as typed.
QString help_results_text(int shown, int total, const QString& typed);

} // namespace quillmere::folder_sync::ui
