/*
 * Runs single log lines through redact_log_line and compares the complete result, which holds the
 * balance between hiding a name and keeping the message readable. One table carries input and
 * expected output side by side, grouped by what marks the private part: a slash, quotes, a field
 * name, a symbol before the path, a variable of the home folder, or the key of an id or token. The
 * last group is the counterweight: lines that look similar but name nothing and must come back
 * unchanged. The loop keeps no state between rows, so they can be added or moved freely.
 */
#include "shell/observability/log_redaction.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::observability {
namespace {

// Lines of the kinds that reach an issue bundle's logs, each holding a name that is the person's: our own
// messages, the systems' and the providers' error texts. Every private name must be gone; the words around
// it may go too, but what tells the story (the action, the error) should stay.
TEST(Redaction, ProbeLinesKeepNoPrivateName) {
    // The marker depends on what was found: a quoted text with a slash becomes [redacted-path],
    // one without, such as 'Taxes 2023.pdf', becomes [redacted-name]. Bare paths run on, so "to
    // the trash" goes with Medical/Scan 01.png, while a closing quote, a bar or the next field,
    // such as error=, stops them. A colon and blank may belong to a name: /home/ann/Meeting:
    // notes/today.txt is hidden through its own colon, up to ": Permission denied". Keys depend on
    // their form too: ?code= in a redirect hides its value, but "Exit code: 23" stays.
    const struct {
        QString line;
        QString redacted;
    } probes[] = {
        // Relative paths: the first slash follows a letter, and the path counts from its first component.
        {"cannot open Documents/Taxes 2023/return.pdf: Permission denied",
         "cannot open [redacted-path]: Permission denied"},
        {"[2024-05-01T12:34:56Z] [file_reviewer.worker] Copy failed for Clients/Smith/invoice.pdf",
         "[2024-05-01T12:34:56Z] [file_reviewer.worker] Copy failed for [redacted-path]"},
        {"Moved Medical/Scan 01.png to the trash", "Moved [redacted-path]"},
        {"Documents\\Taxes\\return.pdf could not be read", "[redacted-path]"},
        {"Google Drive listing failed: Family Trips/Kids 2020", "Google Drive listing failed: [redacted-path]"},
        {"read ./Private Notes/journal.md: No such file or directory",
         "read [redacted-path]: No such file or directory"},
        // Quoted names and paths in the tools' own messages, the cloud preview's and sync's included.
        {"Dropbox path 'Photos/2019/beach.jpg' not found", "Dropbox path '[redacted-path]' not found"},
        {"Dropbox folder contains multiple same-name files at 'Clients/ACME Corp/contract draft.pdf'.",
         "Dropbox folder contains multiple same-name files at '[redacted-path]'."},
        {"Dropbox cannot hold both 'Notes/Plan.txt' and 'Notes/plan.txt': their names differ only in case.",
         "Dropbox cannot hold both '[redacted-path]' and '[redacted-path]': their names differ only in case."},
        {"Quillmere could not sync 'Taxes 2023.pdf' because its name cannot be used on this computer.",
         "Quillmere could not sync '[redacted-name]' because its name cannot be used on this computer."},
        {"The Google Drive folder 'B/Shared' is also in the tree as 'A/Shared'; its files are listed once, under "
         "'A/Shared'.",
         "The Google Drive folder '[redacted-path]' is also in the tree as '[redacted-path]'; its files are listed "
         "once, under '[redacted-path]'."},
        {"Dropbox listed the same file at 'Old/report.pdf' and at 'report.pdf'.",
         "Dropbox listed the same file at '[redacted-path]' and at '[redacted-name]'."},
        {"Cannot open \"Jane's Diary.docx\" for reading", "Cannot open \"[redacted-name]\" for reading"},
        // Fields of the sync's log lines name files and folders whatever they hold.
        {"Uploading local file to dropbox: source=/home/ann/Taxes/return.pdf parent_id=/Backup Folder/Taxes "
         "name=return 2023.pdf existing_file_id=(new)",
         "Uploading local file to dropbox: source=[redacted-path] parent_id=[redacted-path] name=[redacted-name] "
         "existing_file_id=(new)"},
        {"Provider-backed sync starting: source=Dropbox: /Clients (dropbox) target=/home/ann/Clients (local)",
         "Provider-backed sync starting: source=[redacted-path] target=[redacted-path]"},
        {"Provider target-only cleanup failed: path=Old Stuff/draft v2.docx error=StorageError: conflict",
         "Provider target-only cleanup failed: path=[redacted-path] error=StorageError: conflict"},
        {"Downloading dropbox file id:a4ayc_80_OE into temp file: /home/ann/Photos/.quillmere-tmp-1",
         "Downloading dropbox file [redacted-id] into temp file: [redacted-path]"},
        // A path holding ": ".
        {"cannot open /home/ann/Meeting: notes/today.txt: Permission denied",
         "cannot open [redacted-path]: Permission denied"},
        {"Copy failed: /home/ann/Ideas: 2024 plan.txt", "Copy failed: [redacted-path]"},
        {"Builtin sync failed for Notes: draft/x.txt: /dst/Notes: draft/x.txt: Permission denied",
         "Builtin sync failed for [redacted-path]: [redacted-path]: Permission denied"},
        // After typographic quotes, a backtick, an arrow or a bar.
        {"Could not read \u2018/home/ann/Diary 2023.docx\u2019", "Could not read \u2018[redacted-path]\u2019"},
        {"Could not read \u201CTaxes/2023 return.pdf\u201D", "Could not read \u201C[redacted-path]\u201D"},
        {"Try `ls /home/ann/Secret Project`", "Try `[redacted-path]`"},
        {"renamed \u2192/home/ann/Private/b.txt", "renamed \u2192[redacted-path]"},
        {"moved ->/home/ann/Private/b.txt", "moved ->[redacted-path]"},
        {"files|/home/ann/Secret plans.txt", "files|[redacted-path]"},
        {"12 KB | /home/ann/Secret plans.txt | copied", "12 KB | [redacted-path] | copied"},
        // Under a variable of the home folder.
        {"Target is $HOME/Private Notes/journal.md", "Target is [redacted-path]"},
        {"Target is ${HOME}/Private/journal.md", "Target is [redacted-path]"},
        {"Saved to %USERPROFILE%\\Documents\\Taxes 2023\\return.pdf", "Saved to [redacted-path]"},
        // Short ids and tokens.
        {"Authorization: Bearer sl.AbC123xyz", "Authorization: Bearer [redacted-token]"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [redacted-token]"},
        {"two files named alike [id\t1a2b3c4d]", "two files named alike [id\t[redacted-id]]"},
        {"token request failed: access_token=abc123 refresh_token=def456",
         "token request failed: access_token=[redacted-token] refresh_token=[redacted-token]"},
        {"redirect with ?code=4/0AbC&state=xyz12", "redirect with ?code=[redacted-token]&state=[redacted-token]"},
        {"client_secret: GOCSPX-abc", "client_secret: [redacted-token]"},
        {"Dropbox file id:a4ayc_80_OE is gone", "Dropbox file [redacted-id] is gone"},
        {"account dbid:AAH4f99T0 signed in", "account [redacted-id] signed in"},
        {"item_id=1AbCdEf9 not found", "item_id=[redacted-id] not found"},
        {"fileId: 1xYz42 missing", "fileId: [redacted-id] missing"},
        {"two files named alike [id 1a2b3c4d]", "two files named alike [id [redacted-id]]"},
        // What names nothing stays.
        {"Retry attempt 2/3: 1 / 4 batches and/or files", "Retry attempt 2/3: 1 / 4 batches and/or files"},
        {"read failed: Input/output error", "read failed: Input/output error"},
        {"Copied 1,204/2,310 files in 3 batches", "Copied 1,204/2,310 files in 3 batches"},
        {"[2024-05-01T12:34:56Z] [event] preview_completed workflow=folder_sync sync_mode=mirror backend=builtin",
         "[2024-05-01T12:34:56Z] [event] preview_completed workflow=folder_sync sync_mode=mirror backend=builtin"},
        {"HTTP 503 after 3 tries; don't retry", "HTTP 503 after 3 tries; don't retry"},
        {"rsync failed. Exit code: 23", "rsync failed. Exit code: 23"},
        {"Failure code: sync_backend_failed", "Failure code: sync_backend_failed"},
    };
    // The hardest row is "Notes: draft/x.txt: /dst/Notes: draft/x.txt: Permission denied" after
    // "Builtin sync failed for". Of its four colons the first and third belong to names, the
    // second parts the two paths and the fourth starts the error, so two markers and the error
    // text must remain. For ids, a prefix as in id:a4ayc_80_OE is hidden together with its value,
    // while a field such as item_id= keeps its key. The placeholder (new) after existing_file_id=
    // is no id and stays.
    for (const auto& probe : probes) {
        // Equality on the whole line makes the check work both ways: a name that stays fails it,
        // and so does a word hidden without need, such as the slash pair in "Input/output error".
        // A changed rule can therefore break rows in other groups than its own. The rows have no
        // titles, so the input line is printed to identify a failing one, and the remaining rows
        // still run.
        EXPECT_EQ(redact_log_line(probe.line), probe.redacted) << probe.line.toStdString();
    }
}

} // namespace
} // namespace quillmere::observability
