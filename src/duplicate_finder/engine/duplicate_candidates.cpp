/*
 * Confirms candidate duplicates by comparing items with the first of their candidate, and holds
 * the helpers for progress, pool shutdown and error text around that work.
 * process_candidate_groups fills a table of verdicts, in a plain loop or through a worker pool,
 * and reads it only when the comparisons are over. Outcomes therefore come back in candidate order
 * however the threads ran. A failed comparison stays with its item, whereas a cancel leaves as an
 * exception.
 */
#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/number_format.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmere::duplicate_finder {

namespace detail {

// Hashing at 150 of 600 gives 250 + 150 = 400. Confirming at 1 of 4 gives 130 / 4 = 32.5, which
// rounds to the even 32, so 882.
std::optional<int> scan_permille(base::ProgressPhase phase, std::optional<std::int64_t> done,
                                 std::optional<std::int64_t> total) {
    using base::ProgressPhase;
    // scaled dereferences both counts and divides by the total, so it may run only where this is
    // true; a total of zero gives no value.
    const bool counted = done && total && *total > 0;
    auto scaled = [&](int span) {
        return static_cast<int>(std::nearbyint(static_cast<double>(*done) / static_cast<double>(*total) * span));
    };
    switch (phase) {
    case ProgressPhase::complete: return base::PROGRESS_PERMILLE_TOTAL;
    case ProgressPhase::gather:
        // Needs no total, since each file counts as one step. Clamping comes before the narrowing
        // cast: 40 files give 40, and 9000 give 250.
        if (done) return static_cast<int>(std::clamp<std::int64_t>(*done, 0, 250));
        return std::nullopt;
    case ProgressPhase::hash: return counted ? std::optional<int>(250 + scaled(600)) : std::nullopt;
    case ProgressPhase::confirm: return counted ? std::optional<int>(850 + scaled(130)) : std::nullopt;
    default: return std::nullopt;
    }
}

void report(const DuplicateProgressCallback& progress, base::ProgressPhase phase, const QString& label,
            const QString& detail, std::optional<std::int64_t> current, std::optional<std::int64_t> total,
            std::optional<int> permille) {
    // An empty callback turns reporting off, so callers need not test for one.
    if (!progress) return;
    progress({.stage = label, .detail = detail, .done = current, .total = total, .phase = phase,
              .permille = permille ? permille : scan_permille(phase, current, total)});
}

void finish_pool(base::WorkerPool& pool, const ShouldCancel& should_cancel) {
    if (!pool.wait()) throw DuplicateScanCancelled();
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
}

QString message_of(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored exception's type is recovered; the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_message(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString message_of(const std::exception_ptr& error, const std::filesystem::path& path) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_message(e, path);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Items are compared only with their candidate's base, not with one another: two items that differ
// from the base both come back as unprocessed, even if they equal each other.
std::vector<CandidateOutcome> process_candidate_groups(const std::vector<std::vector<std::size_t>>& candidates,
                                                       const ItemComparator& compare,
                                                       const ItemUnprocessed& unprocessed_of, int compare_workers,
                                                       const CandidateTexts& texts,
                                                       const DuplicateProgressCallback& progress,
                                                       const ShouldCancel& should_cancel,
                                                       const ItemKnownComparison& known) {
    const auto total = static_cast<std::int64_t>(candidates.size());
    report(progress, texts.phase, texts.label, base::group_digits(total) + QStringLiteral(" groups to confirm"), 0,
           total);
    if (candidates.empty()) return {};

    // verdicts[c][j]: the comparison of candidate c's item j with its base (j >= 1).
    enum class Verdict { Pending, Match, Differs, Failed };
    // The slots exist before the work starts, so workers write to separate elements without a
    // lock. Slot 0 belongs to the base and stays Pending.
    std::vector<std::vector<Verdict>> verdicts(candidates.size());
    std::vector<std::vector<QString>> errors(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        verdicts[c].assign(candidates[c].size(), Verdict::Pending);
        errors[c].resize(candidates[c].size());
    }
    // True when the comparison was settled without reading.
    auto settle = [&](std::size_t c, std::size_t j) {
        if (!known) return false;
        const std::optional<bool> answer = known(candidates[c][0], candidates[c][j]);
        if (answer) verdicts[c][j] = *answer ? Verdict::Match : Verdict::Differs;
        return answer.has_value();
    };
    auto compare_one = [&](std::size_t c, std::size_t j) {
        try {
            verdicts[c][j] = compare(candidates[c][0], candidates[c][j]) ? Verdict::Match : Verdict::Differs;
        } catch (const OperationCanceled&) {
            // A cancel must not become a Failed verdict, because it has to end the whole run.
            throw;
        } catch (const std::exception& e) {
            verdicts[c][j] = Verdict::Failed;
            errors[c][j] = error_message(e);
        } catch (...) {
            verdicts[c][j] = Verdict::Failed;
            errors[c][j] = QStringLiteral("unknown error");
        }
    };
    auto step_report = [&](std::int64_t done) {
        // Progress counts whole candidates, not single comparisons, so a large candidate moves it
        // by one step.
        if (should_emit_incremental_progress(done, total)) {
            report(progress, texts.phase, texts.label,
                   base::group_digits(done) + QStringLiteral(" of ") + base::group_digits(total) + texts.step_suffix,
                   done, total);
        }
    };

    std::size_t comparisons = 0;
    // The test for empty keeps the unsigned subtraction from wrapping round. Candidates of 3, 2
    // and 0 items need 2 + 1 + 0 = 3 comparisons.
    for (const auto& c : candidates) comparisons += c.empty() ? 0 : c.size() - 1;

    // With one worker or a single comparison a pool gains nothing, so the work stays on the
    // calling thread.
    if (compare_workers <= 1 || comparisons <= 1) {
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
            for (std::size_t j = 1; j < candidates[c].size(); ++j) {
                base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
                if (!settle(c, j)) compare_one(c, j);
            }
            step_report(static_cast<std::int64_t>(c + 1));
        }
    } else {
        // One pool for every comparison of every candidate: the thread count stays bounded however the
        // candidates are shaped, and a single large candidate still uses every thread.
        std::vector<std::pair<std::size_t, std::size_t>> task_of;
        // Comparisons still open per candidate. One of 4 items with one known answer starts at 3 -
        // 1 = 2 and is done when the finish callback brings it to 0. The counts are complete
        // before the first submit, as that callback relies on them.
        std::vector<std::size_t> remaining(candidates.size());
        std::int64_t candidates_done = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            remaining[c] = 0;
            for (std::size_t j = 1; j < candidates[c].size(); ++j) remaining[c] += settle(c, j) ? 0 : 1;
            // No task will ever finish for a candidate that is already settled in full, so it is
            // counted here.
            if (remaining[c] == 0) step_report(++candidates_done);
        }
        base::WorkerPool pool({.workers = compare_workers,
                               .should_cancel = should_cancel,
                               .on_finished = [&](std::size_t task) {
                                   const std::size_t c = task_of[task].first;
                                   if (--remaining[c] == 0) step_report(++candidates_done);
                               }});
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            for (std::size_t j = 1; j < candidates[c].size(); ++j) {
                if (verdicts[c][j] != Verdict::Pending) continue;
                // Added before the submit, because the finish callback looks up the pool's task
                // number here; this list and the submissions must stay in step.
                task_of.emplace_back(c, j);
                pool.submit([&, c, j](int) { compare_one(c, j); });  // only a cancellation leaves a comparison
            }
        }
        // The verdicts and error texts may be read only after this returns.
        finish_pool(pool, should_cancel);
    }

    std::vector<CandidateOutcome> outcomes(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        auto& outcome = outcomes[c];
        std::vector<std::size_t> members;
        if (!candidates[c].empty()) members.push_back(candidates[c][0]);
        // For the candidate {4, 7, 9, 12} with the verdicts Match, Differs and Failed, members
        // become {4, 7}, while 9 and 12 become unprocessed entries with their reasons.
        for (std::size_t j = 1; j < candidates[c].size(); ++j) {
            const std::size_t item = candidates[c][j];
            switch (verdicts[c][j]) {
            case Verdict::Match: members.push_back(item); break;
            case Verdict::Differs:
                outcome.unprocessed.push_back(unprocessed_of(item, QStringLiteral("hash matched but cmp differs")));
                break;
            case Verdict::Failed:
                outcome.unprocessed.push_back(unprocessed_of(item, texts.error_prefix + errors[c][j]));
                break;
            case Verdict::Pending: break;
            }
        }
        // A base left without a match makes no group, and it is not listed as unprocessed either.
        if (members.size() >= 2) outcome.members = std::move(members);
    }
    return outcomes;
}

} // namespace detail

} // namespace quillmere::duplicate_finder
