#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/copy/batch_sync.h"
#include "folder_sync/engine/copy/builtin_copy.h"
#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/run/target_expectations.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "support/folder_swap_racer.h"

#include <limits>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::testing::FolderSwapRacer;
using quillmere::testing::read_file;
using quillmere::testing::tree_state;
using quillmere::base::to_qstring;

namespace {

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

TEST(OwnTemporaryNames, OnlyTheCopiersOwnFormCarriesAToken) {
    const OwnTemporaries run;
    const struct {
        std::string name;
        bool has_token;
    } cases[] = {
        {run.name_for("report.pdf"), true},
        {run.name_for(std::string(250, 'n')), true},    // cut to stay a valid name
        {".notes.quillmere-0000000000abc-1.tmp", true},  // the form, whoever made it: only a record makes it ours
        {".notes.quillmere-0000000000abc.tmp", false},   // no serial
        {".report.pdf.4fzyo82mu1.tmp", false},           // any other program's
        {".report.pdf.quillmere-ABCDEFGHIJKLM-1.tmp", false},
        {".report.pdf.quillmere-0123456789ab-1.tmp", false},  // a digit short
        {"report.pdf.quillmere-0123456789abc-1.tmp", false},  // no leading dot
        {".quillmere-0123456789abc-1.tmp", false},            // no name before the mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(own_temporary_token(c.name).has_value(), c.has_token) << c.name;
        EXPECT_LE(c.name.size(), 255u);
    }
    EXPECT_EQ(own_temporary_token(run.name_for("a")), std::optional<std::string_view>(run.token()));
    EXPECT_NE(run.name_for("a"), run.name_for("a"));
    EXPECT_NE(OwnTemporaries().token(), run.token());
}

// What naming a prepared file does with what stands at its name, for both kinds of prepared file.
class PreparedFileTest : public ::testing::TestWithParam<PreparedFile::Kind> {
protected:
    quillmere::testing::TempDir dir;
    const fs::path root = dir.mkdir("target");
    std::shared_ptr<const TargetFolder> folder = std::make_shared<const TargetFolder>(TargetFolder::open(root, "sub"));

    PreparedFile prepared(const std::string& content) {
        PreparedFile file = PreparedFile::create(folder, nullptr, "f.txt", 0, 0600, GetParam());
        quillmere::base::write_all(file.fd(), content);
        const struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
        file.finish(0644, times);
        return file;
    }
};

TEST_P(PreparedFileTest, NamesCreateOnlyAndReplacesOnlyWhatMayBeReplaced) {
    const fs::path outside = dir.write("outside/victim", "keep");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> stands;  // what is at the name before the commit
        std::optional<TargetExpectations> expectations;
        const char* content_after;    // at the name after the commit; none: the link stays
        const char* error;            // the start of the error's text, or none
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, std::nullopt, "new", nullptr},
        {"a file, no expectations", [](const fs::path& p) { std::ofstream(p) << "old"; }, std::nullopt, "new", nullptr},
        {"a file as it was seen", [](const fs::path& p) { std::ofstream(p) << "old"; },
         TargetExpectations({"sub/f.txt"}, NEVER, "the preview"), "new", nullptr},
        {"a file where none was seen", [](const fs::path& p) { std::ofstream(p) << "theirs"; },
         TargetExpectations({}, NEVER, "the preview"), "theirs", "target file appeared after the preview and was kept: "},
        {"a file changed since it was seen", [](const fs::path& p) { std::ofstream(p) << "theirs"; },
         TargetExpectations({"sub/f.txt"}, 0, "the preview"), "theirs", "target file changed after the preview and was kept: "},
        {"gone since it was seen", [](const fs::path&) {}, TargetExpectations({"sub/f.txt"}, 0, "the preview"), "new", nullptr},
        {"a link", [&](const fs::path& p) { fs::create_symlink(outside, p); }, std::nullopt, nullptr,
         "target path includes a symlink: "},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }, std::nullopt, nullptr,
         "target path is not a file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = root / "sub/f.txt";
        fs::remove_all(target);
        c.stands(target);
        std::optional<PreparedFile> file = prepared("new");
        std::string error;
        try {
            file->commit(c.expectations ? &*c.expectations : nullptr, "f.txt", "sub/f.txt");
        } catch (const std::system_error& e) {
            error = e.what();
        }
        file.reset();  // one that was refused is dropped with its temporary
        if (c.error) {
            EXPECT_EQ(error, c.error + target.string());
        } else {
            EXPECT_EQ(error, "");
        }
        if (c.content_after) {
            EXPECT_EQ(read_file(target), c.content_after);
        }
        if (c.content_after && std::string_view(c.content_after) == "new") {
            const struct stat st = stat_of(target);
            EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / "sub")) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"f.txt"}) << "nothing but the target is left";
    }
    EXPECT_EQ(read_file(outside), "keep");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PreparedFileTest,
                         ::testing::Values(PreparedFile::Kind::unnamed_if_possible, PreparedFile::Kind::named));

// A folder swapped for a link to a folder elsewhere, again and again, while the copier works below it, on
// either side and in each way the copier runs: nothing outside changes, and each file is copied right or fails
// with a clear error.
struct RaceCase {
    const char* name;
    bool source_side;
    int workers;
    bool ahead;  // through sync_files, with its copies prepared ahead
};

class RacedCopyTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RacedCopyTest, NothingOutsideChangesAndEachFileIsRightOrFails) {
    const RaceCase& c = GetParam();
    SyncTree tree;
    RelativePaths paths;
    for (int i = 0; i < 10; ++i) {
        for (const std::string& name : {"docs/a" + std::to_string(i), "docs/sub/b" + std::to_string(i)}) {
            tree.source_file(name, "inside " + name);
            // The same names elsewhere, so that a write or a read through the link would land on a file.
            tree.dir.write("elsewhere/" + name.substr(5), "outside " + name);
            paths.emplace_back(name);
        }
    }
    fs::create_directories(tree.dst / "docs");
    const fs::path elsewhere = tree.dir.path() / "elsewhere";
    const auto outside_before = tree_state(elsewhere);
    const SyncConfig config = with_workers(with_fields(tree.config(), [](SyncConfigFields& f) { f.batch_size = 4; }), c.workers);
    Recorder recorder;
    Logger logger{std::nullopt, recorder.sink()};

    FolderSwapRacer racer((c.source_side ? tree.src : tree.dst) / "docs", elsewhere);
    int copied = 0;
    for (int round = 0; round < (c.ahead ? 16 : 60); ++round) {
        if (round % 2 == 0) fs::remove_all(tree.dst / "docs/sub");  // creations as well as replacements
        racer.start();
        if (c.ahead) {
            FolderSyncRunStore store(tree.out / "app_state.sqlite");
            const std::int64_t run = store.start_sync_run(config);
            sync_files(config, paths, logger, {.failure_store = &store, .failure_run_id = run, .pause = [](double) {}});
        } else {
            run_builtin_copy(config, paths, logger);
        }
        racer.stop();
        for (const auto& path : paths) {
            const fs::path target = tree.dst / path;
            std::error_code ignored;
            if (fs::is_regular_file(fs::symlink_status(target, ignored))) {
                EXPECT_EQ(read_file(target), "inside " + posix_text(path));
                ++copied;
            }
        }
    }
    EXPECT_GT(racer.swaps(), 0);
    EXPECT_EQ(tree_state(elsewhere), outside_before);
    EXPECT_GT(copied, 0) << "the racer never let a copy through; the test proves nothing";
    for (const QString& line : recorder.log_lines()) {
        if (!line.startsWith("Builtin sync failed")) continue;
        EXPECT_TRUE(line.contains(c.source_side ? "source file is missing" : "target path includes a symlink: "))
            << line.toStdString();
    }
    for (const auto& name : files_below(tree.dst)) EXPECT_FALSE(own_temporary_token(fs::path(name).filename().string())) << name;
}

INSTANTIATE_TEST_SUITE_P(Ways, RacedCopyTest,
                         ::testing::Values(RaceCase{"target_serial", false, 1, false}, RaceCase{"target_pooled", false, 4, false},
                                           RaceCase{"target_ahead", false, 4, true}, RaceCase{"source_serial", true, 1, false},
                                           RaceCase{"source_ahead", true, 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A source written to while its bytes are read: copied again, or failed, never stamped torn.
TEST(BuiltinCopy, ASourceRewrittenWhileItIsCopiedIsCopiedAgainOrFails) {
    // In a folder the run makes the copy is made under its own name at once: a copy that fails must not stay.
    const struct {
        const char* name;
        const char* folder;
        int rewrites;  // the rewrites the seam makes, one per copy of the file
        int exit_code;
        const char* target_after;  // null: no file
    } cases[] = {
        {"once", "", 1, 0, "rewritten 1"},
        {"on every copy", "", 100, 1, "old target"},
        {"once, into a folder the run makes", "fresh/", 1, 0, "rewritten 1"},
        {"on every copy, into a folder the run makes", "fresh/", 100, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncTree tree;
        const std::string big = std::string(c.folder) + "big.bin";
        const std::string other = std::string(c.folder) + "other.txt";
        const fs::path source = tree.source_file(big, "first version", 1'600'000'000);
        if (c.folder[0] == '\0') tree.target_file(big, "old target", 1'500'000'000);
        tree.source_file(other, "other");
        Recorder recorder;
        Logger logger{std::nullopt, recorder.sink()};
        int made = 0;
        const CopySession session{.made_folders = std::make_shared<MadeFolders>(), .after_content = [&](const std::string& relative) {
            if (relative != big || made >= c.rewrites) return;
            ++made;
            std::ofstream(source, std::ios::binary | std::ios::trunc) << "rewritten " << made;
            set_mtime(source, 1'700'000'000 + made);
        }};
        EXPECT_EQ(run_builtin_copy(tree.config(), rel({big.c_str(), other.c_str()}), logger, {}, nullptr, &session), c.exit_code);
        if (c.target_after) {
            EXPECT_EQ(read_file(tree.dst / big), c.target_after);
        }
        EXPECT_EQ(read_file(tree.dst / other), "other");
        if (c.exit_code == 0) {
            EXPECT_EQ(stat_of(tree.dst / big).st_mtim.tv_sec, 1'700'000'001);
        } else {
            EXPECT_TRUE(recorder.logged("Builtin sync failed for " + QString::fromStdString(big) +
                                        ": source file changed while it was copied: " + to_qstring(source)));
        }
        std::vector<std::string> expected{other};
        if (c.target_after) expected.insert(expected.begin(), big);
        EXPECT_EQ(files_below(tree.dst), expected);
    }
}

} // namespace
