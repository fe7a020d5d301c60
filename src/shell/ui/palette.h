#pragma once

// The colours the code paints with where the stylesheet cannot reach: item roles, delegates, painters,
// recoloured icons and the status banner's error and warning looks, which follow each message. The
// stylesheet (assets/styles/warm_blue.qss) holds every other colour; a colour both use has the same value in
// each. The painted pictures (painted_icons.cpp: the app's and the providers' marks, the metric glyphs) keep
// their artwork's own colours with their drawings.

namespace quillmere::shell::palette {

inline constexpr char TEXT[] = "#101828";            // body text
inline constexpr char TEXT_SECONDARY[] = "#344054";  // a row's second line, file icons of no kind
inline constexpr char TEXT_MUTED[] = "#667085";      // hints, neutral file icons
inline constexpr char SUCCESS[] = "#17633a";          // new and unchanged rows
inline constexpr char CHANGED[] = "#7a5200";          // a changed row
inline constexpr char EXTRA[] = "#2f4f75";            // a row only in the target
inline constexpr char ROW_TEXT[] = "#2f436b";         // a preview row of no kind
inline constexpr char WARNING[] = "#b54708";
inline constexpr char DANGER[] = "#b42318";           // errors, the error status line
inline constexpr char SELECTION[] = "#175cd3";        // a selected row, blue accents
inline constexpr char ON_FILL[] = "#ffffff";          // text and icons on a selection or a filled button
inline constexpr char NAVY[] = "#1f3f72";             // form icons, progress text
inline constexpr char DEEP_NAVY[] = "#172554";        // group rows, the refresh icon
inline constexpr char SLATE[] = "#52657f";            // Photos Archive icons
inline constexpr char CHEVRON[] = "#334155";          // a drop-down's painted arrow
inline constexpr char BLUE[] = "#0d6efd";             // progress fill, To Sync, images
inline constexpr char TRACK[] = "#e2e8f0";            // a progress bar's empty track
inline constexpr char TRACK_BORDER[] = "#d8e4f2";     // and its border, the same as the cards' borders
inline constexpr char CYAN[] = "#0e7490";             // videos
inline constexpr char DOCUMENT_RED[] = "#d04444";     // text documents
inline constexpr char GREEN[] = "#16a34a";            // Unchanged, spreadsheets
inline constexpr char PURPLE[] = "#8b5cf6";           // Target only
inline constexpr char TEAL[] = "#0e9384";             // images in the File Reviewer
inline constexpr char VIOLET[] = "#7a5af8";           // audio in the File Reviewer
inline constexpr char KEEP_GREEN[] = "#15803d";       // the Duplicate Finder's keep icon
inline constexpr char STEEL[] = "#5b708b";            // the cloud pickers' folder icons
inline constexpr char BANNER_ERROR[] = "#b00020";     // the status banner's error border and text
inline constexpr char NOTICE_FILL[] = "#fff8e8";      // a warning notice: its fill,
inline constexpr char NOTICE_BORDER[] = "#f59e0b";    // its border
inline constexpr char NOTICE_TEXT[] = "#92400e";      // and its text

} // namespace quillmere::shell::palette

namespace quillmere::shell {
// The status line's look while it shows an error (the DANGER colour).
inline constexpr char STATUS_ERROR_STYLE[] = "color: #b42318;";
} // namespace quillmere::shell
