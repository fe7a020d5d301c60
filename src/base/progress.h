#pragma once

// The progress and activity records every engine reports to its caller, and the callbacks that carry them.
// Callbacks may be called from an engine's pool threads as well as the calling thread and must not throw;
// workers forward the records to the window unchanged.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmere::base {

// The phases a window tells apart in the records it is given; an engine without phases leaves `none`.
enum class ProgressPhase {
    none,
    gather,     // listing the files
    hash,       // hashing candidates
    confirm,    // comparing candidates byte by byte
    compare,    // comparing downloaded candidates
    complete,   // the operation's last record
    archiving,  // copying into the archive
    verified,   // checking what was archived
};

// The phase's key for logs and traces: "gather", "hash", ...; "" for none.
inline const char* progress_phase_key(ProgressPhase phase) noexcept {
    switch (phase) {
    case ProgressPhase::none: return "";
    case ProgressPhase::gather: return "gather";
    case ProgressPhase::hash: return "hash";
    case ProgressPhase::confirm: return "confirm";
    case ProgressPhase::compare: return "compare";
    case ProgressPhase::complete: return "complete";
    case ProgressPhase::archiving: return "archiving";
    case ProgressPhase::verified: return "verified";
    }
    return "";
}

// The whole of an operation on a weighted bar: `permille` runs from 0 to this.
inline constexpr int PROGRESS_PERMILLE_TOTAL = 1000;

// One progress report of a long operation, the one record every engine reports. Only what the engine knows
// is set: a count without a total, or `busy`, shows an indeterminate bar. A tool that reports more than
// progress holds this record beside its own fields.
struct Progress {
    QString stage;                        // what is being done, the progress label: "Hashing files"
    QString detail{};                     // the line below it: "1,200 of 5,000 files hashed"
    std::optional<std::int64_t> done{};   // items finished so far
    std::optional<std::int64_t> total{};  // items in all, when known
    bool busy = false;                    // indeterminate even when counts are set
    ProgressPhase phase = ProgressPhase::none;
    std::optional<std::int64_t> bytes{};  // bytes handled so far, for engines that count them besides items
    // How far the whole operation is, 0 to PROGRESS_PERMILLE_TOTAL, set by an engine that weights its phases
    // into one bar; a window shows it as it is.
    std::optional<int> permille{};

    // True when a bar can show how far the operation is: not busy, both counts known, a total above zero.
    bool is_determinate() const noexcept { return !busy && done && total && *total > 0; }

    bool operator==(const Progress&) const = default;
};

using ProgressCallback = std::function<void(const Progress&)>;

// One line of a tool's activity log.
struct ActivityLine {
    QString message;
    QString level = QStringLiteral("info");     // "info", "warning", "error"; windows add "debug"
    QString audience = QStringLiteral("user");  // "diagnostic": shown only in development builds

    bool operator==(const ActivityLine&) const = default;
};

using ActivityCallback = std::function<void(const ActivityLine&)>;

// Hand a record to a callback that may be empty (the caller asked for none).
inline void report(const ProgressCallback& callback, const Progress& progress) {
    if (callback) callback(progress);
}
inline void report(const ActivityCallback& callback, const ActivityLine& line) {
    if (callback) callback(line);
}

} // namespace quillmere::base
