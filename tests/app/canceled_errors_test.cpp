// Every tool's canceled type is one OperationCanceled and one TracedError: a second TracedError below a
// canceled type would make both catches ambiguous, and an ambiguous base matches no handler at all.

#include "base/error.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "errors/sync_errors.h"
#include "file_reviewer/engine/models.h"
#include "photo_archive/engine/errors.h"
#include "shell/observability/issue_bundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace quillmere;

// The message each handler saw, or "" when that handler did not match.
struct Caught {
    std::string as_canceled;
    std::string as_traced;
    std::string as_area;
    // Filled only by the OperationCanceled handler, from a reference to that base, so it must name
    // the thrown type and not the type caught.
    std::string type_name;
};

// Throws anew for each handler, because a single try with all three would stop at the first match
// and say nothing of the others.
template <class Area>
Caught catch_each(const std::function<void()>& raise) {
    Caught caught;
    // Has no fallback: an exception that is not exactly one OperationCanceled escapes and fails
    // the test.
    try { raise(); } catch (const OperationCanceled& e) { caught.as_canceled = e.what(); caught.type_name = exception_type_name(e); }
    // A missing stack trace is recorded as "", so the later comparison with the message fails for
    // that too.
    try { raise(); } catch (const TracedError& e) { caught.as_traced = e.stack_trace().empty() ? "" : e.what(); }
    // The area type is allowed not to match, so the fallback swallows the exception and leaves
    // as_area empty.
    try { raise(); } catch (const Area& e) { caught.as_area = e.what(); } catch (...) {}
    return caught;
}

// Each row throws its type three times while the table is built; the loop then compares what was
// caught. ArchiveCancelled is the row where the area handler must miss, so as_area is expected to
// be "". IssueBundleCancelled serves as its own area, so there the handler tests the type itself.
TEST(CanceledErrors, EachToolsTypeIsOneCancelAndKeepsItsAreaBase) {
    const struct {
        const char* type;
        Caught caught;
        const char* message;
        bool has_area_base;
    } cases[] = {
        {.type = "SyncCancelled",
         .caught = catch_each<folder_sync::SyncError>([] { throw folder_sync::SyncCancelled(); }),
         .message = "Sync canceled by user.", .has_area_base = true},
        {.type = "DuplicateScanCancelled",
         .caught = catch_each<duplicate_finder::DuplicateScanError>([] { throw duplicate_finder::DuplicateScanCancelled(); }),
         .message = "Duplicate scan canceled by user.", .has_area_base = true},
        {.type = "FileReviewerScanCancelled",
         .caught = catch_each<file_reviewer::FileReviewerScanError>(
             [] { throw file_reviewer::FileReviewerScanCancelled(QStringLiteral("Scan canceled.")); }),
         .message = "Scan canceled.", .has_area_base = true},
        {.type = "FileReviewerActionCancelled",
         .caught = catch_each<file_reviewer::FileReviewerActionError>(
             [] { throw file_reviewer::FileReviewerActionCancelled(QStringLiteral("Action canceled.")); }),
         .message = "Action canceled.", .has_area_base = true},
        {.type = "ArchiveCancelled",
         .caught = catch_each<photo_archive::PhotoArchiveError>(
             [] { throw photo_archive::ArchiveCancelled(QStringLiteral("Preview canceled by user.")); }),
         .message = "Preview canceled by user.", .has_area_base = false},
        {.type = "IssueBundleCancelled",
         .caught = catch_each<observability::IssueBundleCancelled>([] { throw observability::IssueBundleCancelled("stopped"); }),
         .message = "stopped", .has_area_base = true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.caught.as_canceled, c.message) << c.type;
        EXPECT_EQ(c.caught.as_traced, c.message) << c.type;
        // Checks both directions: with an area base the message must arrive, without one the
        // handler must have seen nothing.
        EXPECT_EQ(c.caught.as_area, c.has_area_base ? c.message : "") << c.type;
        EXPECT_EQ(c.caught.type_name, c.type) << c.type;
    }
}

TEST(CanceledErrors, TheAreaTypesDetailsSurviveTheSharedBase) {
    const folder_sync::SyncCancelled sync;
    // Stops the test here when the details are absent, since the next line dereferences the
    // optional.
    ASSERT_TRUE(sync.failure_details().has_value());
    EXPECT_EQ(sync.failure_details()->error_code, "sync_cancelled");

    file_reviewer::FileActionBatchResult partial;
    partial.action_label = QStringLiteral("Move");
    // Carries the batch result along with the message, so a caller that catches the cancel can
    // still tell what was done before it. Both must read back unchanged.
    const file_reviewer::FileReviewerActionCancelled action(QStringLiteral("Action canceled."), partial);
    ASSERT_TRUE(action.partial_result().has_value());
    EXPECT_EQ(action.partial_result()->action_label, "Move");
    EXPECT_EQ(action.message(), "Action canceled.");
}

} // namespace
