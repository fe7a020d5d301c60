/*
 * Checks how form text becomes a run request, and which forms are refused before any worker
 * starts. One table covers the refusals, comparing message, code, stage and context, and the later
 * tests cover accepted forms: number defaults, targets not yet made, cloud locations and separate
 * accounts. Forms start from the fixture's local folders or from hand-built Dropbox locations, and
 * no sync is run. A shared rule is that building a request must leave the disk unchanged.
 */
#include "folder_sync/app/controllers.h"

#include "app_fixture.h"
#include "base/paths.h"

#include "errors/sync_errors.h"
#include "shell/core/app_platform_dirs.h"
#include "support/error_capture.h"

#include <functional>

namespace quillmere::folder_sync::testing {
namespace {

using base::to_qstring;

// The label follows the same "Dropbox: /path" shape that the forms carry as text. The account
// defaults to one id, so two calls with equal paths describe the same folder unless a test passes
// another account.
storage::StorageLocation dropbox_folder(const QString& path, const QString& account = QStringLiteral("dbid:a")) {
    return storage::StorageLocation(QStringLiteral("dropbox"), path, QStringLiteral("Dropbox: ") + path,
                                    {.account_id = account});
}

// Gives these tests their own suite name and lets the table's lambdas take this type while
// reaching the fixture's public members.
class RequestTest : public FolderSyncAppTest {};

// form is a function because the paths depend on the temporary folders of the running test, so
// each form is built when its case runs.
struct Refusal {
    const char* name;
    std::function<SyncFormState(const RequestTest&)> form;
    bool dry_run;
    const char* message_start;
    const char* code;     // empty: a SyncError without details
    const char* context;
};

TEST_F(RequestTest, FormsThatCannotRunAreRefusedWithTheirCodeAndContext) {
    // dry_run decides the expected context: true gives preview_submit and false gives sync_submit.
    // The two number cases carry no details, so their context is not compared. A source of two
    // spaces is refused just like an absent one.
    const Refusal cases[] = {
        {"no source, preview", [](const RequestTest&) { return SyncFormState{.target = "/t"}; }, true,
         "Source folder is required.", "validation_missing_source", "preview_submit"},
        {"no source, sync", [](const RequestTest&) { return SyncFormState{.source = "  ", .target = "/t"}; }, false,
         "Source folder is required.", "validation_missing_source", "sync_submit"},
        {"no target", [](const RequestTest& t) { return SyncFormState{.source = to_qstring(t.source_dir())}; }, true,
         "Target folder is required.", "validation_missing_target", "preview_submit"},
        {"batch size not a number",
         [](const RequestTest& t) { auto f = t.local_form(); f.batch_size = "abc"; return f; }, true,
         "must be a positive integer: abc", "", ""},
        {"retry sizes without a number",
         [](const RequestTest& t) { auto f = t.local_form(); f.retry_batch_sizes = ",,"; return f; }, true,
         "must contain at least one positive integer: ,,", "", ""},
        {"local source missing",
         [](const RequestTest& t) {
             // The fixture creates source itself but not its child gone, so the path is well
             // formed and fails on existence alone.
             auto f = t.local_form();
             f.source = to_qstring(t.source_dir() / "gone");
             return f;
         },
         true, "Source folder does not exist or is not a directory: ", "validation_missing_source", "preview_submit"},
        {"local target inside source",
         [](const RequestTest& t) {
             // The folder inner is never created, yet the answer is the overlap code and not a
             // missing target: nesting is judged from the paths and does not need the target to
             // exist.
             auto f = t.local_form();
             f.target = to_qstring(t.source_dir() / "inner");
             return f;
         },
         false, "Source and target folders must not be the same or nested", "validation_overlapping_roots",
         "sync_submit"},
        {"same Dropbox folder on both sides",
         [](const RequestTest&) {
             // With locations on both sides, overlap is judged between the remote folders, and
             // equal folders count as overlapping just as nested ones do.
             return SyncFormState{.source = "Dropbox: /Work", .target = "Dropbox: /Work",
                                  .source_location = dropbox_folder("/Work"), .target_location = dropbox_folder("/Work")};
         },
         true, "Source and target folders must not be the same or nested", "validation_overlapping_roots",
         "preview_submit"},
        {"Dropbox target inside the Dropbox source",
         [](const RequestTest&) {
             // /Work/2024 lies below /Work, so the same code is expected as for equal folders,
             // this time with the sync context.
             return SyncFormState{.source = "Dropbox: /Work", .target = "Dropbox: /Work/2024",
                                  .source_location = dropbox_folder("/Work"),
                                  .target_location = dropbox_folder("/Work/2024")};
         },
         false, "Source and target folders must not be the same or nested", "validation_overlapping_roots",
         "sync_submit"},
        {"local source of a cloud sync missing",
         [](const RequestTest& t) {
             // A cloud location on one side does not excuse the other: the local source is still
             // checked on disk, which catches an unplugged drive before it could pass for an empty
             // source.
             return SyncFormState{.source = to_qstring(t.source_dir() / "unplugged"), .target = "Dropbox: /Backup",
                                  .target_location = dropbox_folder("/Backup")};
         },
         true, "Source folder does not exist or is not a directory: ", "validation_missing_source", "preview_submit"},
        {"local target of a cloud sync without its parent",
         [](const RequestTest& t) {
             // Here even the parent folder disk is absent. That sets it apart from a new folder
             // directly below target_dir(), which is accepted further down because its parent
             // exists.
             return SyncFormState{.source = "Dropbox: /Work", .target = to_qstring(t.target_dir() / "disk" / "backup"),
                                  .source_location = dropbox_folder("/Work")};
         },
         false, "Target folder does not exist or is not a directory: ", "validation_missing_target", "sync_submit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is built inside the lambda together with the request, and the error is handed
        // back as an optional so that its fields can be examined.
        const auto error = quillmere::testing::catch_error<SyncError>(
            [&] { SyncFormController::build_request(c.form(*this), c.dry_run); });
        ASSERT_TRUE(error.has_value());
        // Compares the start only, since several messages end in a temporary path that changes
        // with each run.
        EXPECT_TRUE(error->message().startsWith(QString::fromUtf8(c.message_start))) << error->message().toStdString();
        if (QString(c.code).isEmpty()) {
            EXPECT_FALSE(error->failure_details().has_value());
        } else {
            // Stops the test before the optional is dereferenced, because an empty one would make
            // the next checks undefined.
            ASSERT_TRUE(error->failure_details().has_value());
            EXPECT_EQ(error->failure_details()->error_code, c.code);
            EXPECT_EQ(error->failure_details()->error_stage, "validation");
            EXPECT_EQ(error->failure_details()->user_action_context, c.context);
        }
    }
}

// Blank and invalid are treated differently. A batch size of one space becomes 5, " 7 " is trimmed
// to 7, and the gap in "3,,1" is skipped to give 3 and 1, whereas "abc" and ",," are refused in
// the table above.
TEST_F(RequestTest, NumbersFallBackToTheDefaultsWhenBlank) {
    auto form = local_form();
    form.batch_size = " ";
    form.max_retries = " 7 ";
    form.retry_batch_sizes = "3,,1";
    const auto request = SyncFormController::build_preview_request(form);
    EXPECT_TRUE(request.dry_run);
    EXPECT_EQ(request.mode_label(), "Preview");
    EXPECT_EQ(request.config.batch_size(), 5);
    EXPECT_EQ(request.config.max_retries(), 7);
    // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(request.config.retry_batch_sizes(), (std::vector<int>{3, 1}));
    EXPECT_EQ(request.config.sync_backend(), "builtin");
}

// A request is built before the person confirms anything: a missing target is left for the sync to make.
TEST_F(RequestTest, AMissingLocalTargetIsLeftForTheConfirmedSyncToMake) {
    // new-target is absent but its parent, the temporary root, exists, which is enough for the
    // form to be accepted.
    auto form = local_form();
    form.target = to_qstring(root_.path() / "new-target");
    // The preview result is dropped on purpose. Both builders run before the final check, so
    // neither of them may create the folder.
    SyncFormController::build_preview_request(form);
    const auto request = SyncFormController::build_sync_request(form);
    EXPECT_EQ(request.mode_label(), "Sync");
    EXPECT_FALSE(fs::exists(root_.path() / "new-target"));
}

// Mixes a Dropbox source with a local target given as text alone, so the target location has to be
// derived from that text while the source comes from its location object.
TEST_F(RequestTest, ACloudFormUsesItsLocationsAndItsLocalSide) {
    // The file holds one pattern, a blank line and a note line. Its *.bak must be joined with the
    // *.tmp typed in the form, not replace it.
    write(root_.path() / "skip.txt", "*.bak\n\n# note\n");
    const SyncFormState form{.source = "",
                             .target = to_qstring(target_dir() / "fresh"),
                             .source_location = dropbox_folder("/Work"),
                             .sync_backend = "",
                             .exclude_patterns_text = "*.tmp",
                             .exclude_files_text = to_qstring(root_.path() / "skip.txt"),
                             .delete_extra_target_files = true};
    const auto request = SyncFormController::build_preview_request(form);
    const SyncConfig& config = request.config;
    // The source is remote and its text field is blank, so the path field holds "/" and the actual
    // folder is found in source_location.
    EXPECT_EQ(config.source(), fs::path("/"));
    EXPECT_EQ(config.source_location(), dropbox_folder("/Work"));
    EXPECT_TRUE(config.target_location().is_local());
    EXPECT_EQ(config.target_location().require_local_path(), target_dir() / "fresh");
    EXPECT_TRUE(config.uses_remote_locations());
    // The backend was left blank in the form and takes the same default as a local form. The
    // output folder, not set at all, falls back to the user data folder.
    EXPECT_EQ(config.sync_backend(), "builtin");
    EXPECT_EQ(config.output_dir(), shell::user_data_dir());
    EXPECT_TRUE(config.exclude_patterns().contains("*.tmp"));
    EXPECT_TRUE(config.exclude_patterns().contains("*.bak"));
    EXPECT_TRUE(config.delete_extra_target_files());
    // A new target is an empty one: nothing is made before the run.
    EXPECT_FALSE(fs::exists(target_dir() / "fresh"));
}

// The paths are equal on both sides and the accounts alone differ, so the account id must be part
// of the overlap test. With one shared account the same form would be refused, as in the table
// above.
TEST_F(RequestTest, DifferentDropboxAccountsDoNotOverlap) {
    const SyncFormState form{.source = "Dropbox: /Work", .target = "Dropbox: /Work",
                             .source_location = dropbox_folder("/Work", "dbid:a"),
                             .target_location = dropbox_folder("/Work", "dbid:b")};
    EXPECT_NO_THROW(SyncFormController::build_sync_request(form));
}

} // namespace
} // namespace quillmere::folder_sync::testing
