#pragma once

#include "base/worker_pool.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::duplicate_finder {

namespace detail {

// The hash phase, which both scans report under one phase and label.
inline constexpr base::ProgressPhase HASH_PHASE = base::ProgressPhase::hash;
inline const QString HASH_LABEL = QStringLiteral("Hashing duplicate candidates");

// The candidate-group processor that both scans share. Items are named by index; each candidate lists its
// items with the base first. Comparisons of all candidates share one pool.
struct CandidateTexts {
    base::ProgressPhase phase;
    QString label;
    QString step_suffix;    // " groups confirmed" / " groups checked"
    QString error_prefix;   // "cmp failed: " / "compare failed: "
};

struct CandidateOutcome {
    std::vector<std::size_t> members;  // base and its matches in candidate order; empty: no group
    std::vector<UnprocessedFile> unprocessed;
};

using ItemComparator = std::function<bool(std::size_t base, std::size_t other)>;
using ItemUnprocessed = std::function<UnprocessedFile(std::size_t item, const QString& reason)>;
// The answer of a comparison known without reading, if any: such comparisons are settled at once, off the pool.
using ItemKnownComparison = std::function<std::optional<bool>(std::size_t base, std::size_t other)>;

std::vector<CandidateOutcome> process_candidate_groups(const std::vector<std::vector<std::size_t>>& candidates,
                                                       const ItemComparator& compare,
                                                       const ItemUnprocessed& unprocessed_of, int compare_workers,
                                                       const CandidateTexts& texts,
                                                       const DuplicateProgressCallback& progress,
                                                       const ShouldCancel& should_cancel,
                                                       const ItemKnownComparison& known = {});

// How far a scan is on its one bar: gathering takes the first quarter (a file each, up to 250), hashing
// the next 600, confirming 130 and the last 20 are the completion's; ties round to even. None where the
// record says nothing of the whole (a phase without counts, the comparison of downloads).
std::optional<int> scan_permille(base::ProgressPhase phase, std::optional<std::int64_t> done,
                                 std::optional<std::int64_t> total);

// Reports a record of the scan, weighted by scan_permille unless the step weighs itself.
void report(const DuplicateProgressCallback& progress, base::ProgressPhase phase, const QString& label,
            const QString& detail = {}, std::optional<std::int64_t> current = std::nullopt,
            std::optional<std::int64_t> total = std::nullopt, std::optional<int> permille = std::nullopt);

// Waits for the pool of a scan step: a stop by the cancel check, or a cancel that came while the last tasks
// ran, ends the scan; the first error a task let out is rethrown. Tasks keep their files' own failures.
void finish_pool(base::WorkerPool& pool, const ShouldCancel& should_cancel);
// The message of a stored error for reason texts; with the item's path, as error_message gives it.
QString message_of(const std::exception_ptr& error);
QString message_of(const std::exception_ptr& error, const std::filesystem::path& path);

} // namespace detail

} // namespace quillmere::duplicate_finder
