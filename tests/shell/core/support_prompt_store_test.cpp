/*
 * Tests two stores that share one SQLite file: a key/value table with update times, and on top of
 * it the record of finished tool runs that decides whether a support prompt is due when a tool
 * exits. A completion is written under a key per tool, and the exit decision reads it, compares
 * the last-shown time with a seven-day cooldown, and removes it. The fixture builds a new store
 * for nearly every call, so state has to travel through the file, and it supplies a settable
 * clock. Raw rows are read back to pin the stored format as well as the answers.
 */
#include "shell/core/app_parameters_store.h"
#include "shell/core/support_prompt_store.h"

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parsed optional is dereferenced unchecked, so callers must pass a valid ISO time.
base::UtcTime at(const char* iso) { return *base::parse_iso_datetime(QString::fromUtf8(iso)); }

const QString kFolderSync = QStringLiteral("folder_sync");
const QString kDuplicateFinder = QStringLiteral("duplicate_finder");
const QString kFileReviewer = QStringLiteral("file_reviewer");
// This key holds no tool name, unlike the pending keys, so the cooldown is shared by the tools.
const QString kShownKey(LAST_SUPPORT_POPUP_SHOWN_KEY);

// A database in a folder that does not exist yet, and a clock the test sets.
class StateDbTest : public ::testing::Test {
protected:
    fs::path db_path() const { return dir_.path() / "data" / "quill-mere" / "app_state.sqlite"; }
    // The lambda reads now_ through this at call time, so a store built earlier sees later changes
    // to now_. It must not outlive the fixture.
    base::UtcClock clock() {
        return [this] { return now_; };
    }
    AppParametersStore parameters() { return AppParametersStore(db_path(), clock()); }
    SupportPromptStore prompts() { return SupportPromptStore(db_path(), clock()); }

    struct Row {
        QString value;
        QString updated_at;
    };
    std::vector<std::pair<QString, Row>> rows() const {
        // Opening without create keeps the helper from making the database itself, which would
        // hide a store that failed to do so.
        auto db = base::Database::open(db_path(), {.create = false});
        // Sorting by key gives the tests fixed indexes; "k" comes before "other" whatever the
        // insertion order.
        auto statement = db.prepare("SELECT key, value, updated_at FROM app_parameters ORDER BY key");
        std::vector<std::pair<QString, Row>> result;
        while (statement.step()) {
            result.push_back({statement.text_of("key"), {statement.text_of("value"), statement.text_of("updated_at")}});
        }
        return result;
    }

    testing::TempDir dir_;
    base::UtcTime now_ = at("2024-05-01T10:00:00Z");
};

using AppParametersStoreTest = StateDbTest;

TEST_F(AppParametersStoreTest, CreatesFolderAndTableOnFirstUse) {
    // Even a read of an absent key has to create the folder, the file and the table, which the
    // next lines check.
    EXPECT_EQ(parameters().get_text(QStringLiteral("missing")), std::nullopt);
    ASSERT_TRUE(fs::exists(db_path()));
    auto db = base::Database::open(db_path(), {.create = false});
    EXPECT_EQ(db.column_names("app_parameters"), (std::vector<std::string>{"key", "value", "updated_at"}));
    EXPECT_TRUE(rows().empty());
}

TEST_F(AppParametersStoreTest, SetReplacesValueAndTimeInOneRow) {
    const auto store = parameters();
    store.set_text(QStringLiteral("k"), QStringLiteral("first"));
    // 10:00:00 plus 90 minutes and 123456 microseconds is 11:30:00.123456, the updated_at expected
    // below. The odd fraction shows that microseconds are stored.
    now_ += 90min + 123456us;
    store.set_text(QStringLiteral("k"), QStringLiteral("second"));
    // An explicit time takes the place of the clock, and a whole second is written without a
    // fraction.
    store.set_text(QStringLiteral("other"), QStringLiteral("x"), at("2024-01-02T03:04:05Z"));

    EXPECT_EQ(store.get_text(QStringLiteral("k")), QStringLiteral("second"));
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, QStringLiteral("k"));
    EXPECT_EQ(all[0].second.updated_at, QStringLiteral("2024-05-01T11:30:00.123456+00:00"));
    EXPECT_EQ(all[1].second.updated_at, QStringLiteral("2024-01-02T03:04:05+00:00"));
}

TEST_F(AppParametersStoreTest, DeleteRemovesAndToleratesAbsentKeys) {
    const auto store = parameters();
    store.set_text(QStringLiteral("k"), QStringLiteral("v"));
    // Deleting a key that has no row must not throw, nor touch the row of "k".
    store.delete_key(QStringLiteral("absent"));
    store.delete_key(QStringLiteral("k"));
    EXPECT_EQ(store.get_text(QStringLiteral("k")), std::nullopt);
    EXPECT_TRUE(rows().empty());
}

TEST_F(AppParametersStoreTest, KeysAndValuesAreDataNotSql) {
    const auto store = parameters();
    // If the key were pasted into the statement, its quote would end the literal and the rest
    // would run as SQL. The row has to come back unchanged instead.
    const QString key = QStringLiteral("x'); DROP TABLE app_parameters; --");
    const QString value = QStringLiteral("it's \"quoted\" ✓");
    store.set_text(key, value);
    EXPECT_EQ(store.get_text(key), value);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(AppParametersStoreTest, UnopenableDatabaseFails) {
    // A plain file named data blocks the creation of the folders below it, so both the write and
    // the read have to throw instead of acting as if the table were empty.
    dir_.write("data", "a file where the folder should be");
    EXPECT_ANY_THROW(parameters().set_text(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_ANY_THROW(parameters().get_text(QStringLiteral("k")));
}

TEST_F(AppParametersStoreTest, OpenUsesTheGivenPath) {
    EXPECT_EQ(open_app_parameters_store(db_path()).db_path(), db_path());
    // From here on the default data folder is a temporary one, so the openers without a path do
    // not reach the real user's database. Both have to settle on the same file.
    testing::TempDataHome home;
    EXPECT_EQ(open_app_parameters_store().db_path(), home.data_dir() / "app_state.sqlite");
    EXPECT_EQ(open_support_prompt_store().parameters().db_path(), home.data_dir() / "app_state.sqlite");
}

using SupportPromptStoreTest = StateDbTest;

TEST_F(SupportPromptStoreTest, NothingPendingIsNoPromptAndWritesNothing) {
    EXPECT_FALSE(prompts().consume_exit_decision(kFolderSync));
    // The decision with nothing pending must leave no row, in particular no last-shown time, which
    // would start a cooldown without a prompt.
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(prompts().last_prompt_shown_at(), std::nullopt);
}

TEST_F(SupportPromptStoreTest, RecordedCompletionIsStoredAsJsonAtTheClocksTime) {
    // Forty-two microseconds check that the fraction keeps its leading zeros: .000042, not .42.
    now_ = at("2024-05-01T10:00:00.000042Z");
    prompts().record_completion(kFileReviewer, QStringLiteral("scan_completed"));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, QStringLiteral("support_prompt_pending.file_reviewer"));
    // The exact text is compared, so key order, the space after each colon and comma, and the
    // +00:00 offset are part of the stored format.
    EXPECT_EQ(all[0].second.value, QStringLiteral("{\"completion_key\": \"scan_completed\", "
                                                  "\"completed_at\": \"2024-05-01T10:00:00.000042+00:00\"}"));
    EXPECT_EQ(all[0].second.updated_at, QStringLiteral("2024-05-01T10:00:00.000042+00:00"));
    EXPECT_EQ(prompts().pending_completion(kFileReviewer),
              (PendingCompletion{kFileReviewer, QStringLiteral("scan_completed"), now_}));
}

TEST_F(SupportPromptStoreTest, LaterCompletionReplacesEarlier) {
    prompts().record_completion(kFolderSync, QStringLiteral("preview_completed"));
    prompts().record_completion(kFolderSync, QStringLiteral("sync_completed"), at("2024-05-02T00:00:00Z"));
    EXPECT_EQ(prompts().pending_completion(kFolderSync),
              (PendingCompletion{kFolderSync, QStringLiteral("sync_completed"), at("2024-05-02T00:00:00Z")}));
    // Both completions share the tool's key, so the second overwrites the first instead of
    // queueing behind it.
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SupportPromptStoreTest, FirstExitAfterCompletionPromptsThenConsumes) {
    prompts().record_completion(kFileReviewer, QStringLiteral("scan_completed"));
    now_ += 1h;
    // A second store on the same file: nothing lives in memory.
    EXPECT_TRUE(prompts().consume_exit_decision(kFileReviewer));
    EXPECT_EQ(prompts().pending_completion(kFileReviewer), std::nullopt);
    // The prompt time is the decision time, 11:00, not the completion time of 10:00.
    EXPECT_EQ(prompts().last_prompt_shown_at(), now_);
    const auto all = rows();
    // One remaining row shows both halves of the decision: the pending row was deleted and the
    // last-shown row was written.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, kShownKey);
    EXPECT_EQ(all[0].second.value, QStringLiteral("2024-05-01T11:00:00+00:00"));
    EXPECT_EQ(all[0].second.updated_at, all[0].second.value);

    // This second exit is refused twice over: the completion is gone, and the cooldown has just
    // begun.
    EXPECT_FALSE(prompts().consume_exit_decision(kFileReviewer));
}

TEST_F(SupportPromptStoreTest, OneToolsExitLeavesOtherToolsCompletions) {
    prompts().record_completion(kDuplicateFinder, QStringLiteral("scan_completed"));
    EXPECT_FALSE(prompts().consume_exit_decision(kFolderSync));
    EXPECT_TRUE(prompts().pending_completion(kDuplicateFinder).has_value());
    // This also shows that the folder_sync exit above did not record a prompt; had it done so, the
    // cooldown would turn this answer to false.
    EXPECT_TRUE(prompts().consume_exit_decision(kDuplicateFinder));
}

struct CooldownCase {
    const char* name;
    base::UtcTime::duration since_shown;  // decision time minus the last-shown time
    bool due;
};

// Each case stores a last-shown time, records a completion and asks for a decision at a chosen
// distance from that time.
class CooldownTable : public StateDbTest, public ::testing::WithParamInterface<CooldownCase> {};

TEST_P(CooldownTable, PromptsAtMostOncePerSevenDays) {
    const auto& c = GetParam();
    // The half second guards the stored precision. If it were dropped on writing, a decision one
    // microsecond short of seven days, at 10:00:00.499999 on 8 May, would look more than seven
    // days later and prompt too early.
    const base::UtcTime shown = at("2024-05-01T10:00:00.5Z");
    const base::UtcTime decided = shown + c.since_shown;
    parameters().set_text(kShownKey, format_parameter_time(shown), shown);
    // The decision time is passed in explicitly, so the fixture's clock plays no part in the
    // cooldown sum.
    prompts().record_completion(kFolderSync, QStringLiteral("sync_completed"), decided - 1min);

    EXPECT_EQ(prompts().consume_exit_decision(kFolderSync, decided), c.due);
    // The completion is used up even when the cooldown suppresses the prompt, so it cannot cause
    // one at a later exit.
    EXPECT_EQ(prompts().pending_completion(kFolderSync), std::nullopt);
    // A suppressed prompt must leave the last-shown time alone; moving it forward would let
    // frequent exits postpone the next prompt without end.
    EXPECT_EQ(prompts().last_prompt_shown_at(), c.due ? decided : shown);
}

// The limit is inclusive: seven days exactly is due, one microsecond less is not. The negative
// cases put the decision before the stored time, and minus thirty days would wrongly pass if the
// size of the gap were compared without its sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, CooldownTable,
    ::testing::Values(CooldownCase{"SixDaysTwentyThreeHours", std::chrono::days(6) + 23h, false},
                      CooldownCase{"OneMicrosecondShort", std::chrono::days(7) - 1us, false},
                      CooldownCase{"ExactlySevenDays", std::chrono::days(7), true},
                      CooldownCase{"ThirtyDays", std::chrono::days(30), true},
                      // The clock was set back: wait for seven days after the stored time.
                      CooldownCase{"ShownInTheFuture", -std::chrono::days(1), false},
                      CooldownCase{"FarInTheFuture", -std::chrono::days(30), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupportPromptStoreTest, UnparsableLastShownCountsAsNeverShown) {
    parameters().set_text(kShownKey, QStringLiteral("last tuesday"));
    prompts().record_completion(kFolderSync, QStringLiteral("preview_completed"));
    EXPECT_EQ(prompts().last_prompt_shown_at(), std::nullopt);
    EXPECT_TRUE(prompts().consume_exit_decision(kFolderSync));
    // The unreadable text is overwritten with the time of this prompt, so the cooldown works
    // normally from here on.
    EXPECT_EQ(parameters().get_text(kShownKey), QStringLiteral("2024-05-01T10:00:00+00:00"));
}

TEST_F(SupportPromptStoreTest, LastShownWithoutOffsetIsUtcAndOffsetsAreConverted) {
    parameters().set_text(kShownKey, QStringLiteral("2024-05-01T10:00:00"));
    EXPECT_EQ(prompts().last_prompt_shown_at(), at("2024-05-01T10:00:00Z"));
    // 12:00 at +02:00 is 10:00 UTC, the same instant as the text without an offset above.
    parameters().set_text(kShownKey, QStringLiteral("2024-05-01T12:00:00+02:00"));
    EXPECT_EQ(prompts().last_prompt_shown_at(), at("2024-05-01T10:00:00Z"));
}

TEST_F(SupportPromptStoreTest, PendingTimesWithoutOffsetAreUtcAndOffsetsAreConverted) {
    const QString key = pending_completion_key(kFolderSync);
    parameters().set_text(key, QStringLiteral(R"({"completion_key": "k", "completed_at": "2024-05-01T10:00:00"})"));
    EXPECT_EQ(prompts().pending_completion(kFolderSync)->completed_at, at("2024-05-01T10:00:00Z"));
    // 05:00 at -05:00 is 10:00 UTC. The two JSON keys are also swapped here, so reading must not
    // depend on their order.
    parameters().set_text(key, QStringLiteral(R"({"completed_at": "2024-05-01T05:00:00-05:00", "completion_key": "k"})"));
    EXPECT_EQ(prompts().pending_completion(kFolderSync)->completed_at, at("2024-05-01T10:00:00Z"));
}

class InvalidPendingTable : public StateDbTest, public ::testing::WithParamInterface<const char*> {};

// An unreadable record gives the same answer as no record, but unlike a valid one it is not
// deleted by the exit decision, and no prompt time is written.
TEST_P(InvalidPendingTable, CountsAsNothingPendingAndStaysStored) {
    const QString key = pending_completion_key(kFolderSync);
    const QString value = QString::fromUtf8(GetParam());
    parameters().set_text(key, value);
    EXPECT_EQ(prompts().pending_completion(kFolderSync), std::nullopt);
    EXPECT_FALSE(prompts().consume_exit_decision(kFolderSync));
    EXPECT_EQ(parameters().get_text(key), value);
    EXPECT_EQ(parameters().get_text(kShownKey), std::nullopt);
}

// The values fail at different depths: text that is not JSON, JSON that is not an object (the
// array even holds both key names), one key absent, a time that does not parse, a number where
// text is required, and an object without its closing brace.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidPendingTable,
                         ::testing::Values("not json", "", "[\"completion_key\", \"completed_at\"]", "\"text\"",
                                           R"({"completion_key": "k"})",
                                           R"({"completed_at": "2024-05-01T10:00:00+00:00"})",
                                           R"({"completion_key": "k", "completed_at": "yesterday"})",
                                           R"({"completion_key": "k", "completed_at": 1714557600})",
                                           R"({"completion_key": "k", "completed_at": "2024-05-01T10:00:00+00:00")"));

} // namespace
} // namespace quillmere::shell
