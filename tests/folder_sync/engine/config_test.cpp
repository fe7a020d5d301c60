/*
 * Checks how a sync configuration is put together from options, environment values and defaults,
 * which inputs are refused and with which error, and what the finished object reports. Tests build
 * a temporary SyncTree and call build_config on its folders, or go through the tree's own helpers.
 * Larger groups of cases are tables in which a row pairs an input with its expected outcome and
 * one loop checks them. Refusals run through thrown_by, which turns an exception into plain values
 * that can be compared. The last tests construct SyncConfig straight from its fields to look at
 * storage locations and worker counts.
 */
#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/config/config_builder.h"
#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/config/config_validation.h"
#include "errors/sync_errors.h"

#include "errors/storage_error.h"
#include "support/error_capture.h"

#include <stdexcept>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::storage::StorageError;
using quillmere::storage::StorageLocation;
using quillmere::base::to_qstring;

namespace {

// The message of what build_config throws, and whether it was a SyncError.
struct Thrown {
    std::string message;
    bool sync_error = false;
    // Empty both for an error of another type and for a SyncError that carries no details, so
    // sync_error has to be read along with it.
    std::optional<SyncFailureDetails> details;
};

// Runs the callable under the shared capture and flattens what was caught into a local Thrown. If
// nothing was thrown it records a non-fatal failure and still returns a value, so a table loop
// goes on to its next row.
template <class F>
Thrown thrown_by(F&& f) {
    const quillmere::testing::Thrown thrown = quillmere::testing::thrown_by(std::forward<F>(f));
    if (thrown.none()) ADD_FAILURE() << "nothing was thrown";
    // Visiting yields an empty result when the error is not a SyncError, and failure_details can
    // be empty too; value_or folds both cases into one empty optional.
    return {thrown.what(), thrown.is<SyncError>(),
            thrown.visit<SyncError>([](const SyncError& error) { return error.failure_details(); }).value_or(std::nullopt)};
}

// Pins the precedence: an option beats FOLDER_SYNC_ names, which beat the shorter SYNC_ names,
// which beat the defaults. In the third row both batch size variables are set, to 9 and 7, and 9
// is expected.
TEST(SyncConfigBuild, EnvironmentFillsWhatTheCallerLeavesOut) {
    SyncTree tree;
    // The first row shows the defaults. The fourth shows the lenient parsing: " +4 " becomes 4,
    // and "3,,1" becomes {3, 1} because the gap between the commas is skipped. The fifth trims and
    // lowercases the backend name, and the last resolves "auto" to a real backend, so "auto"
    // itself does not stay in the configuration.
    const struct {
        Environment env;
        int batch_size;
        int max_retries;
        std::vector<int> retry_sizes;
        QString backend;
        QString rsync_bin;
    } cases[] = {
        {{}, 5, 3, {3, 2, 1}, "rsync", "rsync"},
        {{{"SYNC_BATCH_SIZE", "7"}}, 7, 3, {3, 2, 1}, "rsync", "rsync"},
        {{{"FOLDER_SYNC_BATCH_SIZE", "9"}, {"SYNC_BATCH_SIZE", "7"}}, 9, 3, {3, 2, 1}, "rsync", "rsync"},
        {{{"FOLDER_SYNC_MAX_RETRIES", " +4 "}, {"SYNC_RETRY_BATCH_SIZES", "3,,1"}}, 5, 4, {3, 1}, "rsync", "rsync"},
        {{{"FOLDER_SYNC_BACKEND", "  BUILTIN "}, {"RSYNC_BIN", "/opt/rsync"}}, 5, 3, {3, 2, 1}, "builtin", "/opt/rsync"},
        {{{"SYNC_BACKEND", "auto"}}, 5, 3, {3, 2, 1}, "rsync", "rsync"},
    };
    for (const auto& c : cases) {
        // The platform is fixed because the automatic backend depends on it: with win32 the rows
        // that name no backend would give builtin instead of rsync.
        const SyncConfig config = build_config(tree.src, tree.dst, {.output_dir = tree.out, .env = c.env, .platform = "linux"});
        EXPECT_EQ(config.batch_size(), c.batch_size);
        EXPECT_EQ(config.max_retries(), c.max_retries);
        EXPECT_EQ(config.retry_batch_sizes(), c.retry_sizes);
        EXPECT_EQ(config.sync_backend(), c.backend);
        EXPECT_EQ(config.rsync_bin(), c.rsync_bin);
    }
    // Options win over the environment.
    const SyncConfig config = build_config(tree.src, tree.dst,
                                           {.output_dir = tree.out, .batch_size = 2, .retry_batch_sizes = std::vector<int>{4},
                                            .sync_backend = "builtin", .env = Environment{{"FOLDER_SYNC_BATCH_SIZE", "9"}}});
    EXPECT_EQ(config.batch_size(), 2);
    // The given list replaces the default {3, 2, 1} as a whole; the two are not merged.
    EXPECT_EQ(config.retry_batch_sizes(), std::vector<int>{4});
}

// Shows that the output folder can come from the environment alone, and that the failed list and
// the log file take their places from it.
TEST(SyncConfigBuild, OutputFolderFromEnvironment) {
    SyncTree tree;
    const fs::path wanted = tree.dir.path() / "from-env";
    const SyncConfig config = build_config(tree.src, tree.dst, {.env = Environment{{"SYNC_OUTPUT_DIR", to_qstring(wanted)}}});
    EXPECT_EQ(config.output_dir(), wanted);
    // The test never creates this folder, so finding it here means build_config did. A missing
    // target folder is treated differently and is left alone.
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_EQ(config.failed_list(), wanted / "failed_files.txt");
    EXPECT_EQ(config.log_file(), wanted / "folder_sync.log");

    const SyncConfig here = build_config(tree.src, tree.dst, {.env = Environment{{"FOLDER_SYNC_OUTPUT_DIR", ""}}});
    // The expected value is the relative path as it stands, not an absolute form of the current
    // folder.
    EXPECT_EQ(here.output_dir(), fs::path("."));
}

// Goes through the refusals one by one. Bad numbers from the environment surface as another error
// type with a message that names no variable, while bad options and bad paths surface as
// SyncError. A bad option is reported under the FOLDER_SYNC_ name of its setting, although it did
// not come from the environment.
TEST(SyncConfigBuild, RefusesBadValuesWithTheirMessages) {
    SyncTree tree;
    // A regular file, used in the rows below where a folder is expected.
    const fs::path file = tree.dir.write("plain.txt");
    const struct {
        // Stored as a function so that filling the table throws nothing; the error arises only
        // when the loop calls it inside thrown_by.
        std::function<void()> build;
        std::string message;
        bool sync_error;
        const char* code;  // nullptr: no failure details
    } cases[] = {
        {[&] { tree.config({.env = Environment{{"FOLDER_SYNC_BATCH_SIZE", ""}, {"SYNC_BATCH_SIZE", "7"}}}); },
         "must be a positive integer: ", false, nullptr},
        {[&] { tree.config({.env = Environment{{"FOLDER_SYNC_MAX_RETRIES", "0"}}}); }, "must be a positive integer: 0", false, nullptr},
        {[&] { tree.config({.env = Environment{{"FOLDER_SYNC_RETRY_BATCH_SIZES", ",,"}}}); },
         "must contain at least one positive integer: ,,", false, nullptr},
        {[&] { tree.config({.sync_backend = "copy"}); }, "FOLDER_SYNC_BACKEND must be one of: auto, rsync, builtin", true, nullptr},
        {[&] { tree.config({.batch_size = 0}); }, "FOLDER_SYNC_BATCH_SIZE must be a positive integer: 0", true, nullptr},
        {[&] { tree.config({.max_retries = -1}); }, "FOLDER_SYNC_MAX_RETRIES must be a positive integer: -1", true, nullptr},
        {[&] { tree.config({.retry_batch_sizes = std::vector<int>{3, 0}}); },
         "FOLDER_SYNC_RETRY_BATCH_SIZES must contain positive integers: (3, 0)", true, nullptr},
        {[&] { tree.config({.retry_batch_sizes = std::vector<int>{0}}); },
         "FOLDER_SYNC_RETRY_BATCH_SIZES must contain positive integers: (0,)", true, nullptr},
        {[&] { tree.config_for(tree.dir.path() / "nope", tree.dst); },
         "Source folder does not exist or is not a directory: " + (tree.dir.path() / "nope").string(), true,
         "validation_missing_source"},
        {[&] { tree.config_for(tree.src, file); }, "Target folder exists but is not a directory: " + file.string(), true, nullptr},
        {[&] { tree.config_for(tree.src, file, {.dry_run = true}); },
         "Target folder exists but is not a directory: " + file.string(), true, nullptr},
        {[&] { tree.config({.output_dir = file}); }, "Output directory exists but is not a directory: " + file.string(), true, nullptr},
        {[&] { tree.config({.exclude_files = {tree.dir.path() / "missing.txt"}}); },
         "Exclude file does not exist or is not a file: " + (tree.dir.path() / "missing.txt").string(), true,
         "validation_invalid_exclude_file"},
    };
    for (const auto& c : cases) {
        const Thrown t = thrown_by(c.build);
        // The whole text is compared, including how a list is printed: two sizes appear as (3, 0),
        // a single one as (0,) with a trailing comma.
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.sync_error, c.sync_error) << c.message;
        // A row without a code demands that details are absent, so adding details to one of those
        // errors breaks this test.
        EXPECT_EQ(t.details.has_value(), c.code != nullptr) << c.message;
        // The check above does not stop the test, so t.details may still be empty here and must be
        // tested before it is read.
        if (c.code && t.details) {
            EXPECT_EQ(t.details->error_code, c.code);
            EXPECT_EQ(t.details->error_stage, "validation");
            EXPECT_EQ(t.details->user_action_context, "preview_submit");
        }
    }
}

// Two folders overlap when they are equal or when either lies inside the other, judged on the
// places the paths lead to and not on their spelling.
TEST(SyncConfigBuild, OverlappingFolders) {
    SyncTree tree;
    const fs::path a = tree.dir.mkdir("a/b");
    // The name "bc" starts with the text "b", so a plain string prefix test would wrongly put a/bc
    // inside a/b. The comparison has to work on whole path components.
    fs::create_directories(tree.dir.path() / "a/bc");
    // Through this link, link-into-source/x is really a/b/x, an overlap that shows only once links
    // are resolved.
    fs::create_symlink(a, tree.dir.path() / "link-into-source");
    const struct {
        fs::path source;
        fs::path target;
        bool overlap;
    } cases[] = {
        {a, a, true},
        {a, a / "c", true},
        {a, tree.dir.path() / "a", true},
        {a, tree.dir.path() / "a/bc", false},
        {a, tree.dir.path() / "a/b/../bc", false},
        {a, tree.dir.path() / "link-into-source" / "x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_overlap(c.source, c.target), c.overlap) << c.source << " " << c.target;

    // A preview is refused just like a real sync; only the reported action context differs between
    // the two.
    for (bool dry_run : {true, false}) {
        const Thrown t = thrown_by([&] { tree.config_for(a, a / "c", {.dry_run = dry_run}); });
        EXPECT_EQ(t.message, "Source and target folders must not be the same or nested inside each other: " + a.string() +
                                 " / " + (a / "c").string());
        // Stops the test when there are no details, since the lines below read through the
        // optional.
        ASSERT_TRUE(t.details);
        EXPECT_EQ(t.details->error_code, "validation_overlapping_roots");
        EXPECT_EQ(t.details->user_action_context, dry_run ? "preview_submit" : "sync_submit");
        EXPECT_EQ(t.details->safe_message, "Choose separate source and target folders.");
    }
}

// Building a configuration comes before the person confirms anything: a missing target stays missing, the
// sync makes it.
TEST(SyncConfigBuild, AMissingTargetStaysMissing) {
    SyncTree tree;
    // Two levels are missing, so the check below can look at the upper one and also catch a build
    // that creates just the parent.
    const fs::path target = tree.dir.path() / "new/target";
    for (const bool dry_run : {true, false}) {
        tree.config_for(tree.src, target, {.dry_run = dry_run});
        EXPECT_FALSE(fs::exists(tree.dir.path() / "new")) << dry_run;
    }
}

// Patterns keep a fixed order: those passed as options come first, then those of each exclude file
// in the order the files were given.
TEST(SyncConfigBuild, ExcludeFilesFollowTheCustomPatterns) {
    SyncTree tree;
    // Comment lines and blank lines yield nothing, and the padded "  *.tmp  \r" yields "*.tmp", so
    // files with Windows line ends work. The slash of "build/" is kept.
    const fs::path first = tree.dir.write("ex1.txt", "# comment\n\n  *.tmp  \r\nbuild/\n");
    const fs::path second = tree.dir.write("ex2.txt", "cache\n");
    const SyncConfig config = tree.config({.exclude_patterns = {"a.txt"}, .exclude_files = {first, second}});
    EXPECT_EQ(config.exclude_patterns(), QStringList({"a.txt", "*.tmp", "build/", "cache"}));
    // Counts the built-in patterns together with the four from above. The built-in ones come
    // first, as the next check shows, and a change to their number changes this total.
    EXPECT_EQ(config.effective_exclude_patterns().size(), 14);
    EXPECT_EQ(config.effective_exclude_patterns().first(), ".DS_Store");
    // With the built-in patterns switched off only the caller's own remain.
    EXPECT_EQ(tree.config({.default_excludes = false, .exclude_patterns = {"x"}}).effective_exclude_patterns(), QStringList{"x"});

    // The bytes 0xff and 0xfe never occur in valid UTF-8, so the file must be refused and not read
    // with replacement characters.
    const fs::path not_utf8 = tree.dir.write("bad.txt", std::string("\xff\xfe\n", 3));
    const Thrown t = thrown_by([&] { read_exclude_patterns(not_utf8); });
    EXPECT_FALSE(t.sync_error);
}

TEST(SyncConfigValues, NumbersAndBackends) {
    EXPECT_EQ(positive_int(" 12 "), 12);
    EXPECT_EQ(positive_int("+3"), 3);
    // "1.5" must not be cut down to 1, and 99999999999 is too large for a 32-bit int, so it must
    // be refused and not wrapped to some other number.
    for (const char* bad : {"0", "-2", "abc", "", "1.5", "99999999999"}) {
        EXPECT_THROW(positive_int(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(positive_int_tuple(" 3, 2 ,1"), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(normalize_sync_backend(QStringLiteral(" RSYNC "), QStringLiteral("linux")), "rsync");
    // With no choice made, win32 gets the builtin copy; "auto" on darwin gives rsync, as it does
    // on linux.
    EXPECT_EQ(normalize_sync_backend(std::nullopt, QStringLiteral("win32")), "builtin");
    EXPECT_EQ(normalize_sync_backend(QStringLiteral("auto"), QStringLiteral("darwin")), "rsync");
    EXPECT_THROW(normalize_sync_backend(QStringLiteral("copy"), QStringLiteral("linux")), SyncError);
}

TEST(SyncConfigModel, LocationsReferencesAndDisplayNames) {
    SyncTree tree;
    const SyncConfig local = tree.config();
    EXPECT_TRUE(local.source_location().is_local());
    EXPECT_EQ(*local.target_location().local_path(), tree.dst);
    // The reference of a local side is just its path, unlike the joined form that a cloud side
    // gets below.
    EXPECT_EQ(local.source_reference(), to_qstring(tree.src));
    EXPECT_FALSE(local.uses_remote_locations());

    const StorageLocation photos(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox"),
                                 {.relative_path = QStringLiteral("Photos")});
    // Leaving out the relative path makes the location stand for the whole root, which shortens
    // its display name to the label alone.
    const StorageLocation whole(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox"));
    const SyncConfig cloud(SyncConfigFields{.source = tree.src, .target = "/Photos", .output_dir = tree.out, .target_location = photos});
    // provider, account, container, root and path joined by "::", the empty ids as empty text
    EXPECT_EQ(cloud.target_reference(), "dropbox::::::root::Photos");
    EXPECT_EQ(cloud.target_display_name(), "Dropbox / Photos");
    EXPECT_TRUE(cloud.uses_remote_locations());
    EXPECT_EQ(SyncConfig(SyncConfigFields{.source = tree.src, .target = "/", .output_dir = tree.out, .target_location = whole})
                  .target_display_name(),
              "Dropbox");

    // A local location must name the side's own path.
    EXPECT_THROW(SyncConfig(SyncConfigFields{.source = tree.src,
                                             .target = tree.dst,
                                             .output_dir = tree.out,
                                             .source_location = quillmere::storage::local_folder_location(tree.dst)}),
                 StorageError);
}

// Worker counts are worked out from the number passed in, from limits that depend on the storage
// provider, and from the caller's overrides.
TEST(SyncConfigModel, WorkerCounts) {
    SyncTree tree;
    const SyncConfig local = tree.config();
    // The counts are scan, compare, transfer and delete, in that order. A 2 gives two of each, a
    // 16 stops at 8, 8, 4 and 4, and a 0 falls back to four of each.
    EXPECT_EQ(local.resolve_concurrency(2), (ResolvedSyncConcurrency{2, 2, 2, 2, std::nullopt}));
    EXPECT_EQ(local.resolve_concurrency(16), (ResolvedSyncConcurrency{8, 8, 4, 4, std::nullopt}));
    EXPECT_EQ(local.resolve_concurrency(0), (ResolvedSyncConcurrency{4, 4, 4, 4, std::nullopt}));
    // An override of 0 is raised to one worker, since a stage without workers could not proceed.
    // The two counts that are not set keep their computed values of 8 and 4.
    const SyncConfig overridden = with_fields(local, [](SyncConfigFields& f) {
        f.concurrency = SyncConcurrencyConfig{.scan_workers = 0, .delete_workers = 3};
    });
    EXPECT_EQ(overridden.resolve_concurrency(16), (ResolvedSyncConcurrency{1, 8, 4, 3, std::nullopt}));

    // Only the target is remote here; one cloud side is enough to lower the counts, even with 16
    // passed in.
    auto cloud = [&](const char* provider) {
        const StorageLocation location(QString::fromLatin1(provider), QStringLiteral("root"), QStringLiteral("Cloud"));
        return SyncConfig(SyncConfigFields{.source = tree.src, .target = "/", .output_dir = tree.out, .target_location = location})
            .resolve_concurrency(16);
    };
    const auto dropbox = cloud("dropbox");
    // The four counts are compared on their own because the cloud result also carries a request
    // budget, which is checked separately below.
    EXPECT_EQ((std::vector<int>{dropbox.scan_workers, dropbox.compare_workers, dropbox.transfer_workers, dropbox.delete_workers}),
              (std::vector<int>{2, 2, 1, 1}));
    ASSERT_TRUE(dropbox.request_budget);
    EXPECT_EQ(dropbox.request_budget->provider_key, "dropbox");
    const auto drive = cloud("google_drive");
    EXPECT_EQ((std::vector<int>{drive.scan_workers, drive.compare_workers, drive.transfer_workers, drive.delete_workers}),
              (std::vector<int>{4, 4, 4, 1}));
}

} // namespace
