/*
 * Holds the help texts as plain data and answers searches over them by substring, with no index or
 * ranking. Typed text is normalised by help_query, tested against one section at a time by
 * help_section_matches, and the number of hits is then worded by help_results_text. The functions
 * keep no state and change nothing, so they can be called in any order and as often as the text
 * changes.
 */
#include "folder_sync/ui/help_sections.h"

namespace quillmere::folder_sync::ui {

// The header's extern declaration gives this const vector external linkage; without that include
// it would be private to this source file. It is filled during static initialisation, so
// initialisers of globals in other source files must not read it. Each entry lists title, summary,
// topics and keywords in that order. Some rules are told more than once: that Mirror deletes
// target-only files stands under both Sync Modes and Mode Semantics, and Workflow Tips builds on
// it, so a change in sync behaviour has to be carried through all of these texts.
const std::vector<HelpSection> HELP_SECTIONS = {
    {QStringLiteral("Preview First"),
     QStringLiteral("Start with Preview before every sync. It compares source and target, shows what will copy or "
                    "update, and calls out files that exist only in target."),
     {QStringLiteral("Preview is read-only. It does not copy, update, or delete anything."),
      QStringLiteral("Use Preview to confirm counts for new files, changed files, unchanged files, and target-only "
                     "files."),
      QStringLiteral("Right-click one or more Preview rows to open those files directly or reveal them in Finder "
                     "before you sync."),
      QStringLiteral("Run Sync only after the latest Preview still matches your current folders, excludes, and sync "
                     "mode.")},
     {QStringLiteral("compare"), QStringLiteral("review"), QStringLiteral("safe"), QStringLiteral("before sync")}},
    {QStringLiteral("Sync Modes"),
     QStringLiteral("Folder Sync supports a safe default mode and a target-cleanup mode. Choose the mode based on "
                    "whether target-only files should remain or be removed."),
     {QStringLiteral("Copy / Update only copies new files from source and updates changed files already present in "
                     "target."),
      QStringLiteral("Mirror source to target first copies and updates, then deletes files that exist only in target "
                     "so the target matches the source."),
      QStringLiteral("Mirror mode is best when the target is meant to be an exact working copy or backup of the "
                     "source.")},
     {QStringLiteral("copy"), QStringLiteral("update"), QStringLiteral("mirror"), QStringLiteral("delete"),
      QStringLiteral("mode")}},
    {QStringLiteral("Mode Semantics"),
     QStringLiteral("Each mode has clear file-handling rules so you can predict the result before running Sync."),
     {QStringLiteral("New file in source: copied in both modes."),
      QStringLiteral("Changed file in source: updated in both modes."),
      QStringLiteral("Unchanged file: left as-is in both modes."),
      QStringLiteral("File only in target: preserved in Copy / Update only, deleted in Mirror source to target.")},
     {QStringLiteral("semantics"), QStringLiteral("behavior"), QStringLiteral("target-only"),
      QStringLiteral("unchanged")}},
    {QStringLiteral("Exclude Patterns And Exclude File"),
     QStringLiteral("Use excludes to leave out files or folders from both Preview and Sync when they should not be "
                    "copied or compared."),
     {QStringLiteral("Add one custom pattern per line for names or paths you want Quillmere to skip."),
      QStringLiteral("Use the Exclude file option when you already maintain a reusable ignore list outside the app."),
      QStringLiteral("Default OS excludes skip common metadata and trash files such as .DS_Store, Thumbs.db, and "
                     "recycle-bin artifacts.")},
     {QStringLiteral("ignore"), QStringLiteral("patterns"), QStringLiteral("exclude file"), QStringLiteral("skip")}},
    {QStringLiteral("Workflow Tips"),
     QStringLiteral("A simple routine helps avoid mistakes and keeps larger sync jobs predictable."),
     {QStringLiteral("Pick source and target folders first, then review excludes and sync mode."),
      QStringLiteral("Run Preview again after changing folders, excludes, or mode so the counts stay current."),
      QStringLiteral("Use Mirror only after you have reviewed the target-only file count and expect cleanup on the "
                     "target side.")},
     {QStringLiteral("steps"), QStringLiteral("routine"), QStringLiteral("how to use")}},
    {QStringLiteral("Managed Networks And Certificates"),
     QStringLiteral("Google Drive uses HTTPS certificate validation. Quillmere trusts the bundled public CA set by "
                    "default, but some business networks add their own inspection or enterprise CA."),
     {QStringLiteral("Use Help > Managed network settings to review the active CA bundle and save a "
                     "Quillmere-specific CA bundle override for this device."),
      QStringLiteral("If your business network uses an enterprise CA, IT can provide a PEM CA bundle and set "
                     "QUILLMERE_CA_BUNDLE to that file in Quillmere's launch environment."),
      QStringLiteral("SSL_CERT_FILE is also supported, but QUILLMERE_CA_BUNDLE takes precedence when both are "
                     "present."),
      QStringLiteral("Packaged app builds inherit environment settings from how the app is launched, so managed "
                     "deployment can inject them through IT tooling, an app wrapper, or the platform launch "
                     "configuration.")},
     {QStringLiteral("google drive"), QStringLiteral("ssl"), QStringLiteral("tls"), QStringLiteral("certificate"),
      QStringLiteral("ca bundle"), QStringLiteral("enterprise"), QStringLiteral("managed")}},
    {QStringLiteral("More Quillmere Tools"),
     QStringLiteral("This help page is structured by sections so each workflow can stay easy to scan as Quillmere "
                    "grows."),
     {QStringLiteral("Duplicate Finder and File Reviewer are already available from the home screen."),
      QStringLiteral("Use each workflow's own Help menu for task-specific guidance and safety notes."),
      QStringLiteral("The website docs stay the source for fuller walkthroughs and release notes.")},
     {QStringLiteral("duplicate finder"), QStringLiteral("file reviewer"), QStringLiteral("large files"),
      QStringLiteral("workflows")}},
};

// The text is built anew on each call, which is cheap for a list this short and leaves no cached
// copy to go stale. Keywords take part although no card shows them: "tls" finds Managed Networks
// And Certificates through its keyword alone, as neither its title, summary nor topics contain
// that word.
QString help_search_text(const HelpSection& section) {
    QStringList parts{section.title, section.summary};
    parts += section.topics;
    parts += section.keywords;
    // The blank keeps neighbouring parts from fusing into one word. "Preview First" and the
    // summary after it become "preview first start with preview ...", so the query "first start"
    // matches across the joint.
    return parts.join(QLatin1Char(' ')).toLower();
}

// Only the ends are trimmed; blanks inside the query stay and must occur in the same number in the
// section text. "  Ignore List " becomes "ignore list", and input made of blanks alone becomes
// empty, which matches every section.
QString help_query(const QString& typed) {
    return typed.trimmed().toLower();
}

// The needle is one contiguous phrase, not a set of words. "ignore list" finds the exclude section
// through "reusable ignore list", while "list ignore" does not find it.
bool help_section_matches(const HelpSection& section, const QString& needle) {
    // Lower-casing here lets a caller pass a needle in any case, but blanks at its ends are not
    // trimmed and would have to occur in the text, so typed input goes through help_query first.
    return needle.isEmpty() || help_search_text(section).contains(needle.toLower());
}

QString help_results_text(int shown, int total, const QString& typed) {
    // Trimmed but not lower-cased, unlike help_query, so the line quotes the person's own
    // spelling. Blanks alone count as no query here too, in step with the search.
    const QString query = typed.trimmed();
    if (query.isEmpty()) {
        return QStringLiteral(
            "Browse the current sync workflow topics below. New Quillmere tools can be added as new sections.");
    }
    // The query goes in last because arg() replaces the lowest numbered marker left in the string:
    // a typed "%2" put in earlier would be taken for a marker and filled with a number. With 2
    // hits among 7 sections for "Mirror" the line reads: Showing 2 of 7 sections for "Mirror".
    return QStringLiteral("Showing %1 of %2 sections for \"%3\".").arg(shown).arg(total).arg(query);
}

} // namespace quillmere::folder_sync::ui
