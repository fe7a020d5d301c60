// The shared test helpers of tests/support, tried on small cases: the Qt printers, the error capture, the
// recorder and the in-memory provider.

#include "errors/storage_error.h"
#include "storage/provider_registry.h"
#include "support/fake_provider.h"
#include "support/error_capture.h"
#include "support/qt_printers.h"
#include "support/recorder.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using quillmere::storage::StorageError;
namespace storage = quillmere::storage;
namespace fs = std::filesystem;
using namespace quillmere::testing;

namespace some_tool {
// A namespace with printers of its own hides the global ones from ordinary lookup; ADL must still find them.
struct Row {};
inline void PrintTo(const Row&, std::ostream* out) {
    *out << "row";
}

// Goes through PrintToString, the route GoogleTest takes for the values of a failed EXPECT_EQ, so
// the test sees what a reader of a failure message would see.
std::string printed(const QString& text) {
    return ::testing::PrintToString(text);
}
} // namespace some_tool

namespace {

// The stream is given as a pointer because that is the signature GoogleTest asks of a PrintTo
// function.
std::string printed(const QStringList& list) {
    std::ostringstream out;
    PrintTo(list, &out);
    return out.str();
}

TEST(QtPrinters, QtTextPrintsAsQuotedUtf8FromAnyNamespace) {
    // The dash in the text is not ASCII, so a printer that escaped it, or printed the string as a
    // container of characters, would fail here. The quotes are part of the printed text.
    EXPECT_EQ(some_tool::printed(QStringLiteral("Fotos – 2024")), "\"Fotos – 2024\"");
    // Called directly: GoogleTest's own printing of a QStringList is one template instance per program, so
    // it shows this printer only where every file of the program includes the header.
    EXPECT_EQ(printed(QStringList{}), "[]");
    // Each element gets its own quotes, so one element "b c" cannot be mistaken for two elements
    // "b" and "c".
    EXPECT_EQ(printed(QStringList{QStringLiteral("a"), QStringLiteral("b c")}), "[\"a\", \"b c\"]");
}

// The code matters as much as the text: the tests below read it both directly through code() and
// through is_item_missing().
StorageError missing_item() {
    return StorageError(QStringLiteral("Item not found."), {.code = QStringLiteral("dropbox_item_missing")});
}

// A derived error whose what() differs from its base's copy, to show slicing.
struct Refused : std::runtime_error {
    // The text lives in the std::runtime_error part. A copy cut down further, to std::exception,
    // is not guaranteed to keep it, which is why the helpers have to work on the thrown object.
    Refused() : std::runtime_error("refused: quota") {}
};

TEST(ErrorCapture, CatchesOnlyTheAskedTypeAndPassesOthersOn) {
    const auto caught = catch_error<StorageError>([] { throw missing_item(); });
    ASSERT_TRUE(caught);
    EXPECT_TRUE(caught->is_item_missing());
    // A callable that returns normally gives an empty result, so a test can assert that no error
    // came.
    EXPECT_FALSE(catch_error<StorageError>([] {}));
    // An error of an unrelated type must escape. If it were swallowed into an empty result, the
    // caller would read it as "nothing was thrown".
    EXPECT_THROW(catch_error<StorageError>([] { throw std::invalid_argument("other"); }), std::invalid_argument);

    // The code comes first in the pair and the message second.
    EXPECT_EQ(error_code_and_message<StorageError>([] { throw missing_item(); }),
              std::make_pair(QStringLiteral("dropbox_item_missing"), QStringLiteral("Item not found.")));
    // Where nothing is thrown both halves are empty strings, so a comparison with a real code and
    // message fails in the ordinary way.
    EXPECT_EQ(error_code_and_message<StorageError>([] {}), (std::pair<QString, QString>{}));
}

TEST(ErrorCapture, TextsComeFromTheThrownObjectNotASlicedCopy) {
    EXPECT_EQ(error_what([] { throw Refused(); }), "refused: quota");
    EXPECT_EQ(error_what<std::runtime_error>([] { throw Refused(); }), "refused: quota");
    // No error gives an empty text as well. Where that difference matters, use Thrown and its
    // none().
    EXPECT_EQ(error_what([] {}), "");

    // A Thrown keeps the error after the call has ended, so one failure can be questioned several
    // times and as several types. A type matches as it would in a catch clause: Refused counts as
    // std::runtime_error, not as StorageError.
    const Thrown thrown = thrown_by([] { throw Refused(); });
    EXPECT_FALSE(thrown.none());
    EXPECT_TRUE(thrown.is<std::runtime_error>());
    EXPECT_FALSE(thrown.is<StorageError>());
    EXPECT_EQ(thrown.what(), "refused: quota");
    // The visitor gets the held error through a base reference, and the virtual what() still
    // answers for the real object. It returns a std::string so that no pointer into the error is
    // handed out.
    EXPECT_EQ(thrown.visit<std::exception>([](const std::exception& e) { return std::string(e.what()); }),
              "refused: quota");
    // Asking for the wrong type gives an empty result and does not throw.
    EXPECT_FALSE(thrown.as<StorageError>());

    const Thrown storage = thrown_by([] { throw missing_item(); });
    ASSERT_TRUE(storage.as<StorageError>());
    EXPECT_EQ(storage.as<StorageError>()->code(), "dropbox_item_missing");

    const Thrown nothing = thrown_by([] {});
    EXPECT_TRUE(nothing.none());
    EXPECT_EQ(nothing.what(), "");
    // With nothing held even the widest standard type does not match, so is() needs no none()
    // check before it.
    EXPECT_FALSE(nothing.is<std::exception>());
    // Not a std::exception at all: kept, but without a text.
    EXPECT_EQ(thrown_by([] { throw 7; }).what(), "");
    // The thrown 7 and the case without an error both have an empty what(). Only none() tells them
    // apart.
    EXPECT_FALSE(thrown_by([] { throw 7; }).none());
}

TEST(ErrorCapture, ExpectErrorStopsTheTestWhereNothingWasThrown) {
    // expect_error hands back the error itself, not an optional, so code() can be called on it
    // directly.
    EXPECT_EQ(expect_error<StorageError>([] { throw missing_item(); }).code(), "dropbox_item_missing");
    // The inner call throws NothingThrown because its callable returns normally, and the outer
    // error_what catches that to read the text. The text must name this source file, so renaming
    // the file means changing the expectation too.
    const std::string text = error_what<NothingThrown>([] { expect_error<StorageError>([] {}); });
    EXPECT_NE(text.find("fake_provider_test.cpp:"), std::string::npos) << text;
}

// Marks each recorded call with the thread that made it and its position within that thread, which
// is what lets the order be checked afterwards.
struct Step {
    int worker = 0;
    int index = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

TEST(Recorder, TakesCallbacksFromManyThreadsAndKeepsEachThreadsOrder) {
    Recorder<Step> recorder;
    // All four threads call this one function object, so calls reach the recorder at the same
    // time.
    const std::function<void(const Step&)> callback = recorder.callback();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        // The worker number is captured by value because the loop variable changes while the
        // threads run. The callback may be captured by reference since it outlives the joins
        // below.
        workers.emplace_back([&callback, w] {
            for (int i = 0; i < 500; ++i) callback({w, i});
        });
    }
    // Joining comes first so that the counts below are final. A std::thread destroyed while still
    // joinable would also end the whole program.
    for (auto& worker : workers) worker.join();
    // Four workers with 500 calls each make 2000. A smaller number would mean that calls were lost
    // between threads.
    ASSERT_EQ(recorder.size(), 2000u);
    for (int w = 0; w < 4; ++w) {
        // The threads may interleave in any way, so only the order within one worker can be
        // checked: after filtering, the value at position i must have index i.
        const auto mine = recorder.values_where([w](const Step& s) { return s.worker == w; });
        ASSERT_EQ(mine.size(), 500u);
        for (int i = 0; i < 500; ++i) EXPECT_EQ(mine[static_cast<std::size_t>(i)].index, i);
    }
    recorder.clear();
    EXPECT_TRUE(recorder.values().empty());
}

TEST(Recorder, BuildsValuesFromSeveralCallbackArguments) {
    Recorder<std::pair<std::int64_t, std::int64_t>> counts;
    // The callback takes two arguments and the recorder builds one pair from them, so a function
    // with several parameters needs no adapter.
    const std::function<void(std::int64_t, std::int64_t)> progress = counts.callback();
    progress(1, 10);
    // The recorder can also be called directly. std::ref makes the call land in counts itself, and
    // the two int arguments become 64-bit values in the pair.
    std::invoke(std::ref(counts), 2, 20);
    EXPECT_EQ(counts.values(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}, {2, 20}}));
}

TEST(Recorder, WaitsForValuesFromAnotherThreadAndGivesUpAtItsLimit) {
    Recorder<QString> lines;
    // The writer holds a reference to the recorder, so it has to be joined before the recorder
    // goes out of scope.
    std::thread writer([&lines] {
        for (int i = 0; i < 3; ++i) lines(QStringLiteral("line %1").arg(i));
    });
    // The predicate is given everything recorded so far and may run before the first value
    // arrives. It therefore has to test for an empty list first, as back() on an empty vector is
    // undefined.
    EXPECT_TRUE(lines.wait_until(
        [](const std::vector<QString>& seen) { return !seen.empty() && seen.back() == QStringLiteral("line 2"); }));
    writer.join();
    // After the join all three lines are present, so the wait succeeds. A fourth never comes, and
    // the next wait has to give up after its 20 milliseconds and return false.
    EXPECT_TRUE(lines.wait_for_count(3));
    EXPECT_FALSE(lines.wait_for_count(4, std::chrono::milliseconds(20)));
}

// --- the in-memory provider

std::vector<QString> relative_paths(const storage::RemoteTreeResult& tree) {
    // Keeps the order of tree.files, so the comparisons below check order as well as content.
    std::vector<QString> out;
    for (const auto& record : tree.files) out.push_back(record.relative_path);
    return out;
}

// Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
// string, so a caller that needs to know whether the file exists has to check that separately.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so items, scripted failures, recorded calls and
// client numbers start afresh every time.
class FakeProviderTest : public ::testing::Test {
protected:
    // The provider name is also the prefix of the error codes the tests expect, such as
    // dropbox_write_access_required.
    FakeProvider fake{QStringLiteral("dropbox")};
    TempDir dir;

    // Each call builds another client and is recorded as a build_client call. Access is read-only
    // unless the test asks for more.
    std::unique_ptr<storage::RemoteProviderClient> client(bool write_access = false) {
        return fake.adapter()->client({.write_access = write_access});
    }
    storage::RemoteTreeResult collect(const storage::CollectOptions& options = {}) {
        return fake.adapter()->collect_files(fake.root_location(), options);
    }
};

TEST_F(FakeProviderTest, CollectsFilesBelowAFolderInTheOrderTheyWereAdded) {
    fake.add_file("b.jpg", "BB", {.content_hash = QStringLiteral("H1"), .modified_epoch = 200});
    fake.add_file("Docs/a.txt", "aaa", {.display_name = QStringLiteral("a.txt (2)")});
    fake.add_file("Docs/skip/x.tmp", "x");
    // add_child takes the name as it is, so a slash can get into a single name. The same text
    // given to add_file would be a path with a folder in it.
    fake.add_child(fake.add_folder("Docs"), QStringLiteral("bad/name"), false, "?");
    // Begins with two dots but is an ordinary name, so it must not turn up among the skipped
    // items. The id is "id:" followed by the path.
    const QString hidden = fake.add_folder("Docs/..hidden");
    // A folder really named ".." would lead out of its parent when used in a local path, so it is
    // reported as skipped, and the file put below it next appears in neither list.
    const QString dots = fake.add_child(fake.add_folder("Docs/odd"), QStringLiteral(".."), true);
    fake.add_child(dots, QStringLiteral("inside.txt"), false, "never a path");
    // A sibling of the ".." folder is still collected: the skip covers the bad name and what lies
    // below it, not the parent folder.
    fake.add_file("Docs/odd/beside.txt", "kept");
    fake.add_file("Plan", "{}", {.collector_skips = true});
    // Excluded by pattern, which differs from skipped: neither this file nor Docs/skip/x.tmp is in
    // tree.files or tree.skipped.
    fake.add_file(".DS_Store", "junk");
    EXPECT_EQ(hidden, "id:Docs/..hidden");

    Recorder<quillmere::base::Progress> progress;
    const auto tree = collect({.exclude_patterns = {QStringLiteral("skip/"), QStringLiteral(".DS_Store")},
                               .progress = progress.callback(),
                               .label = QStringLiteral("Gathering files")});
    EXPECT_EQ(relative_paths(tree), (std::vector<QString>{"b.jpg", "Docs/a.txt", "Docs/odd/beside.txt"}));
    // Sorted; what lies below a skipped folder is not listed at all.
    EXPECT_EQ(tree.skipped, (QStringList{"Docs/bad/name", "Docs/odd/..", "Plan"}));

    // Records are looked up by item id, not by path.
    const auto& b = *tree.files.find(QStringLiteral("id:b.jpg"));
    EXPECT_EQ(b.size, 2);
    EXPECT_EQ(b.content_hash, "H1");
    EXPECT_EQ(b.modified_epoch, 200);
    // The location of a record carries both its relative path and its item id.
    EXPECT_EQ(b.location, fake.root_location().with_relative_path("b.jpg", QStringLiteral("id:b.jpg")));
    EXPECT_EQ(b.entry.path_display, "/b.jpg");
    EXPECT_EQ(b.web_view_link, "https://example.invalid/id:b.jpg");
    // A display name replaces only the last part of the path. The relative path checked above
    // stays Docs/a.txt.
    EXPECT_EQ(tree.files.find(QStringLiteral("id:Docs/a.txt"))->display_relative_path, "Docs/a.txt (2)");

    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress.values()[0].stage, "Gathering files");
    EXPECT_TRUE(progress.values()[0].busy);
    const auto calls = fake.calls(FakeOp::collect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exclude_patterns, (QStringList{"skip/", ".DS_Store"}));
}

TEST_F(FakeProviderTest, CollectsASubfolderRelativeToItAndRefusesOtherProviders) {
    fake.add_file("Photos/2020/a.jpg", "a");
    fake.add_file("Other/b.jpg", "b");
    // Paths are relative to the folder asked for: Photos/2020/a.jpg becomes 2020/a.jpg, and b.jpg
    // outside that folder is left out.
    const auto below = fake.adapter()->collect_files(fake.root_location().with_relative_path("Photos"), {});
    EXPECT_EQ(relative_paths(below), (std::vector<QString>{"2020/a.jpg"}));
    // Here the folder is named by its id and "2020" is only passed along as a name, so the result
    // starts below that folder and is just a.jpg.
    const storage::StorageLocation by_id(QStringLiteral("dropbox"), fake.item_at("Photos/2020")->item_id,
                                         QStringLiteral("2020"));
    EXPECT_EQ(relative_paths(fake.adapter()->collect_files(by_id, {})), (std::vector<QString>{"a.jpg"}));

    const storage::StorageLocation drive(QStringLiteral("google_drive"), QStringLiteral("root"),
                                         QStringLiteral("Drive"));
    EXPECT_EQ(expect_error<StorageError>([&] { fake.adapter()->collect_files(drive, {}); }).code(),
              storage::STORAGE_UNSUPPORTED_PROVIDER);
    EXPECT_TRUE(expect_error<StorageError>([&] {
                    fake.adapter()->collect_files(fake.root_location().with_relative_path("Gone"), {});
                }).is_item_missing());
    // A cancel callback that says yes ends the collection with an error, not with a partial tree.
    EXPECT_TRUE(
        expect_error<StorageError>([&] { collect({.should_cancel = [] { return true; }}); }).is_operation_canceled());
}

TEST_F(FakeProviderTest, DownloadsWriteTheContentAndFailuresLeaveWhatARealClientWould) {
    const QString id = fake.add_file("a.bin", "0123456789");
    const auto reader = client();
    reader->download_file(id, dir.path() / "whole");
    EXPECT_EQ(read_all(dir.path() / "whole"), "0123456789");

    // A missing item fails before any byte arrives: no file appears.
    EXPECT_TRUE(
        expect_error<StorageError>([&] { reader->download_file("id:gone", dir.path() / "gone"); }).is_item_missing());
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
    // The root exists but is a folder without content, so downloading it fails just like an
    // unknown id.
    EXPECT_TRUE(expect_error<StorageError>([&] {
                    reader->download_file(fake.root_id(), dir.path() / "root");
                }).is_item_missing());

    // A connection lost part-way leaves the part written so far.
    const struct {
        // The number of bytes written before the scripted failure strikes, and below it what must
        // then be on disk. With WHOLE_CONTENT all ten bytes arrive and the call still fails, so a
        // complete file does not prove success.
        std::size_t after;
        const char* left;
    } cases[] = {{0, ""}, {4, "0123"}, {WHOLE_CONTENT, "0123456789"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // Removes the failure of the round before, so that only this round's after_bytes is in
        // force.
        fake.clear_script();
        fake.fail(FakeOp::download, std::runtime_error("connection reset"), {.item_id = id, .after_bytes = c.after});
        EXPECT_EQ(error_what([&] { reader->download_file(id, dir.path() / "part"); }), "connection reset");
        EXPECT_EQ(read_all(dir.path() / "part"), c.left);
    }

    // Without this the last connection failure would still be scripted and could hide the
    // cancellation.
    fake.clear_script();
    EXPECT_TRUE(expect_error<StorageError>([&] {
                    reader->download_file(id, dir.path() / "c", [] { return true; });
                }).is_operation_canceled());
    // One whole download, three that failed and one cancelled make five. The downloads of id:gone
    // and of the root are under other ids, and clear_script leaves the recorded calls alone.
    EXPECT_EQ(fake.count(FakeOp::download, id), 5); // failed and cancelled calls are recorded too
}

TEST_F(FakeProviderTest, WritesNeedWriteAccessAndTrashedItemsAreGone) {
    const QString id = fake.add_file("Docs/a.txt", "a");
    EXPECT_EQ(expect_error<StorageError>([&] { client(false)->trash_file(id); }).code(),
              "dropbox_write_access_required");
    // The refused call must have changed nothing.
    EXPECT_TRUE(fake.trashed().empty());

    const auto writer = client(true);
    writer->trash_file(id);
    EXPECT_EQ(fake.trashed(), (std::vector<QString>{id}));
    EXPECT_TRUE(collect().files.empty());
    // A trashed item is missing for later calls, so trashing it twice is an error and not a silent
    // success.
    EXPECT_TRUE(expect_error<StorageError>([&] { writer->trash_file(id); }).is_item_missing());
    EXPECT_TRUE(expect_error<StorageError>([&] { writer->download_file(id, dir.path() / "a"); }).is_item_missing());

    // Trashing a folder takes what is below it along.
    const QString kept = fake.add_file("Photos/b.jpg", "b");
    // add_folder on a path that is already there gives the id of the existing folder, so this
    // trashes the Photos folder that holds b.jpg.
    writer->trash_file(fake.add_folder("Photos"));
    EXPECT_TRUE(expect_error<StorageError>([&] { writer->download_file(kept, dir.path() / "b"); }).is_item_missing());
    EXPECT_TRUE(fake.item(kept)); // still held, for the test to inspect
}

TEST_F(FakeProviderTest, ScriptsApplyToTheirItemForAsManyCallsAsAsked) {
    const QString a = fake.add_file("a", "x");
    const QString b = fake.add_file("b", "x");
    // The error code is the provider name plus the given suffix, here dropbox_api_error. The
    // script is limited to item a and to one call.
    fake.fail(FakeOp::trash, fake.error("_api_error", "quota exceeded"), {.item_id = a, .times = 1});
    const auto writer = client(true);
    EXPECT_EQ(error_code_and_message<StorageError>([&] { writer->trash_file(a); }),
              std::make_pair(QStringLiteral("dropbox_api_error"), QStringLiteral("quota exceeded")));
    writer->trash_file(b);
    writer->trash_file(a); // the failure was for one call
    // Only trashings that succeeded are listed, in the order they happened: b first, as the first
    // try on a failed.
    EXPECT_EQ(fake.trashed(), (std::vector<QString>{b, a}));

    // Without an item or a number of times the failure holds for each later build, so both
    // attempts below meet it, the second one through the registry.
    fake.fail(FakeOp::build_client, fake.error("_auth_required", "Not signed in."));
    EXPECT_EQ(expect_error<StorageError>([&] { client(); }).code(), "dropbox_auth_required");
    EXPECT_EQ(expect_error<StorageError>([&] {
                  storage::remote_storage_client("dropbox", false, &fake.registry());
              }).code(),
              "dropbox_auth_required");
}

TEST_F(FakeProviderTest, EnsureChildFolderFindsAFolderThroughTheClientOrCreatesOne) {
    // A file with the wanted name must not be taken for the folder.
    fake.add_file("A/Photos", "a file of that name");
    const QString videos = fake.add_folder("A/Videos");
    const auto writer = client(true);
    const auto& adapter = *fake.adapter();
    EXPECT_EQ(adapter.ensure_child_folder(*writer, "/A", "Videos"), videos); // a Dropbox path names the parent
    // This time the parent is named by its id. The only Photos in it is a file, so a new folder is
    // made beside it.
    const QString made = adapter.ensure_child_folder(*writer, fake.item_at("A")->item_id, "Photos");
    EXPECT_NE(made, fake.item_at("A/Photos")->item_id);
    EXPECT_TRUE(fake.item(made)->is_folder);
    // One creation only: Videos was found and not made again.
    EXPECT_EQ(fake.count(FakeOp::create_folder), 1);

    // Another worker wins the race: its folder appears while ours fails, as the engines must expect.
    const QString parent = fake.item_at("A")->item_id;
    // The handler runs inside the create_folder call. It first adds the rival folder and then
    // throws, so the caller sees a conflict although the folder now exists.
    fake.on(FakeOp::create_folder, [&](const FakeCall& call) {
        fake.add_child(call.item_id, call.name, true, {}, {.item_id = QStringLiteral("id:winner")});
        throw fake.error("_http_error", "path/conflict/folder/..");
    });
    EXPECT_EQ(error_what([&] { writer->create_folder(parent, "Music"); }), "path/conflict/folder/..");
    // The lookup finds the rival's folder, so the caller ends up with a usable id after losing the
    // race.
    EXPECT_EQ(adapter.ensure_child_folder(*writer, parent, "Music"), "id:winner");

    // Every call other than building a client must bear number 1, the writer built above. A helper
    // that quietly built a client of its own would show up here with another number.
    for (const auto& call : fake.calls()) {
        if (call.op == FakeOp::build_client) continue;
        EXPECT_EQ(call.client, 1) << fake_op_name(call.op);
    }
}

TEST_F(FakeProviderTest, UploadsReplaceOrAddBesideAsTheProviderDoes) {
    const fs::path source = dir.write("local.txt", "new bytes");
    const struct {
        const char* provider;
        bool replaces;
        std::size_t files_after;
    } cases[] = {{"dropbox", true, 1}, {"google_drive", false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // The hasher returns the length as text, which makes hashes easy to predict: "old" gives 3
        // and "new bytes" gives 9.
        FakeProvider cloud(QString::fromLatin1(c.provider),
                           {.upload_replaces_same_name = c.replaces,
                            .content_hasher = [](const std::string& bytes) { return QString::number(bytes.size()); }});
        const QString old = cloud.add_file("Docs/a.txt", "old");
        EXPECT_EQ(cloud.item(old)->content_hash, "3");
        const auto writer = cloud.adapter()->client({.write_access = true});
        writer->upload_file(cloud.item_at("Docs")->item_id, "a.txt", source, {.source_modified_epoch = 42});
        const auto tree = cloud.adapter()->collect_files(cloud.root_location(), {});
        EXPECT_EQ(tree.files.size(), c.files_after);
        // Files come in the order they were added, so the last one is the upload: the replaced
        // file itself for dropbox, the second file of that name for google_drive.
        const auto& last = *std::prev(tree.files.end());
        EXPECT_EQ(last.size, 9);
        EXPECT_EQ(last.content_hash, "9");
        EXPECT_EQ(last.modified_epoch, 42);
        // Replacing keeps the item id and changes its content. Adding beside leaves the old item
        // untouched.
        EXPECT_EQ(cloud.item(old)->content, c.replaces ? "new bytes" : "old");
    }

    // Naming the file to replace overrides the name rule.
    FakeProvider drive(QStringLiteral("google_drive"), {.upload_replaces_same_name = false});
    const QString id = drive.add_file("a.txt", "old");
    drive.adapter()
        ->client({.write_access = true})
        ->upload_file(drive.root_id(), "a.txt", source, {.existing_file_id = id});
    EXPECT_EQ(drive.item(id)->content, "new bytes");
    // One replacement brings the version to 2. No hasher was given to this provider, so its items
    // have no content hash at all.
    EXPECT_EQ(drive.item(id)->version, 2);
    EXPECT_FALSE(drive.item(id)->content_hash);
}

TEST_F(FakeProviderTest, RecordsEachClientWithItsAccessAndThreads) {
    fake.add_file("a", "1");
    fake.add_file("b", "2");
    const auto budget =
        std::make_shared<storage::VendorRequestBudget>(storage::VendorRequestBudgetConfig{"dropbox", 1, 0});
    // The first client comes through the registry and is number 1. The thread below builds number
    // 2.
    const auto located = fake.registry().client_for_location(fake.root_location(), false, budget);
    std::thread other([&] { client(true)->download_file("id:b", dir.path() / "b"); });
    // Joining before the next download fixes the recorded order: id:b by client 2, then id:a by
    // client 1.
    other.join();
    located->download_file("id:a", dir.path() / "a");

    const auto built = fake.calls(FakeOp::build_client);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].location, fake.root_location());
    // Compares shared pointers, so the very same budget object must have reached the builder.
    EXPECT_EQ(built[0].request_budget, budget);
    EXPECT_FALSE(built[0].write_access);
    EXPECT_TRUE(built[1].write_access);
    const auto downloads = fake.calls(FakeOp::download);
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].item_id, "id:b");
    EXPECT_EQ(downloads[0].client, 2);
    EXPECT_TRUE(downloads[0].write_access);
    // This thread is still running, so its id cannot have been reused for the finished one and the
    // comparison is sound.
    EXPECT_NE(downloads[0].thread, std::this_thread::get_id());
    EXPECT_EQ(downloads[1].client, 1);
    EXPECT_EQ(downloads[1].thread, std::this_thread::get_id());
}

TEST_F(FakeProviderTest, CapacityIsUnknownUntilTheTestSetsIt) {
    const auto& adapter = *fake.adapter();
    // An empty result means that the space is unknown, which is not the same as too little space.
    EXPECT_EQ(adapter.capacity_check(fake.root_location(), 10), std::nullopt);
    fake.set_available_bytes(100);
    // The two cases sit on either side of the limit: 100 bytes needed of 100 free still fits, 101
    // does not and blocks the sync.
    const struct {
        std::int64_t required;
        const char* status;
    } cases[] = {{100, storage::CAPACITY_STATUS_OK}, {101, storage::CAPACITY_STATUS_INSUFFICIENT_SPACE}};
    for (const auto& c : cases) {
        const auto check = adapter.capacity_check(fake.root_location(), c.required);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->status, c.status);
        EXPECT_EQ(check->blocks_sync, c.required > 100);
        EXPECT_EQ(check->available_bytes, 100);
        EXPECT_EQ(check->required_bytes, c.required);
    }
}

} // namespace
