// The shared test helpers of tests/support, tried on small cases.

#include "errors/storage_error.h"
#include "support/error_capture.h"
#include "support/qt_printers.h"
#include "support/recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using quillmere::storage::StorageError;
using namespace quillmere::testing;

namespace some_tool {
// A namespace with printers of its own hides the global ones from ordinary lookup; ADL must still find them.
struct Row {};
inline void PrintTo(const Row&, std::ostream* out) { *out << "row"; }

std::string printed(const QString& text) { return ::testing::PrintToString(text); }
} // namespace some_tool

namespace {

std::string printed(const QStringList& list) {
    std::ostringstream out;
    PrintTo(list, &out);
    return out.str();
}

TEST(QtPrinters, QtTextPrintsAsQuotedUtf8FromAnyNamespace) {
    EXPECT_EQ(some_tool::printed(QStringLiteral("Fotos – 2024")), "\"Fotos – 2024\"");
    // Called directly: GoogleTest's own printing of a QStringList is one template instance per program, so
    // it shows this printer only where every file of the program includes the header.
    EXPECT_EQ(printed(QStringList{}), "[]");
    EXPECT_EQ(printed(QStringList{QStringLiteral("a"), QStringLiteral("b c")}), "[\"a\", \"b c\"]");
}

StorageError missing_item() { return StorageError(QStringLiteral("Item not found."), {.code = QStringLiteral("dropbox_item_missing")}); }

// A derived error whose what() differs from its base's copy, to show slicing.
struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused: quota") {}
};

TEST(ErrorCapture, CatchesOnlyTheAskedTypeAndPassesOthersOn) {
    const auto caught = catch_error<StorageError>([] { throw missing_item(); });
    ASSERT_TRUE(caught);
    EXPECT_TRUE(caught->is_item_missing());
    EXPECT_FALSE(catch_error<StorageError>([] {}));
    EXPECT_THROW(catch_error<StorageError>([] { throw std::invalid_argument("other"); }), std::invalid_argument);

    EXPECT_EQ(error_code_and_message<StorageError>([] { throw missing_item(); }),
              std::make_pair(QStringLiteral("dropbox_item_missing"), QStringLiteral("Item not found.")));
    EXPECT_EQ(error_code_and_message<StorageError>([] {}), (std::pair<QString, QString>{}));
}

TEST(ErrorCapture, TextsComeFromTheThrownObjectNotASlicedCopy) {
    EXPECT_EQ(error_what([] { throw Refused(); }), "refused: quota");
    EXPECT_EQ(error_what<std::runtime_error>([] { throw Refused(); }), "refused: quota");
    EXPECT_EQ(error_what([] {}), "");

    const Thrown thrown = thrown_by([] { throw Refused(); });
    EXPECT_FALSE(thrown.none());
    EXPECT_TRUE(thrown.is<std::runtime_error>());
    EXPECT_FALSE(thrown.is<StorageError>());
    EXPECT_EQ(thrown.what(), "refused: quota");
    EXPECT_EQ(thrown.visit<std::exception>([](const std::exception& e) { return std::string(e.what()); }),
              "refused: quota");
    EXPECT_FALSE(thrown.as<StorageError>());

    const Thrown storage = thrown_by([] { throw missing_item(); });
    ASSERT_TRUE(storage.as<StorageError>());
    EXPECT_EQ(storage.as<StorageError>()->code(), "dropbox_item_missing");

    const Thrown nothing = thrown_by([] {});
    EXPECT_TRUE(nothing.none());
    EXPECT_EQ(nothing.what(), "");
    EXPECT_FALSE(nothing.is<std::exception>());
    // Not a std::exception at all: kept, but without a text.
    EXPECT_EQ(thrown_by([] { throw 7; }).what(), "");
    EXPECT_FALSE(thrown_by([] { throw 7; }).none());
}

TEST(ErrorCapture, ExpectErrorStopsTheTestWhereNothingWasThrown) {
    EXPECT_EQ(expect_error<StorageError>([] { throw missing_item(); }).code(), "dropbox_item_missing");
    const std::string text = error_what<NothingThrown>([] { expect_error<StorageError>([] {}); });
    EXPECT_NE(text.find("fake_provider_test.cpp:"), std::string::npos) << text;
}

struct Step {
    int worker = 0;
    int index = 0;
    friend bool operator==(const Step&, const Step&) = default;
};

TEST(Recorder, TakesCallbacksFromManyThreadsAndKeepsEachThreadsOrder) {
    Recorder<Step> recorder;
    const std::function<void(const Step&)> callback = recorder.callback();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&callback, w] {
            for (int i = 0; i < 500; ++i) callback({w, i});
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_EQ(recorder.size(), 2000u);
    for (int w = 0; w < 4; ++w) {
        const auto mine = recorder.values_where([w](const Step& s) { return s.worker == w; });
        ASSERT_EQ(mine.size(), 500u);
        for (int i = 0; i < 500; ++i) EXPECT_EQ(mine[static_cast<std::size_t>(i)].index, i);
    }
    recorder.clear();
    EXPECT_TRUE(recorder.values().empty());
}

TEST(Recorder, BuildsValuesFromSeveralCallbackArguments) {
    Recorder<std::pair<std::int64_t, std::int64_t>> counts;
    const std::function<void(std::int64_t, std::int64_t)> progress = counts.callback();
    progress(1, 10);
    std::invoke(std::ref(counts), 2, 20);
    EXPECT_EQ(counts.values(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}, {2, 20}}));
}

TEST(Recorder, WaitsForValuesFromAnotherThreadAndGivesUpAtItsLimit) {
    Recorder<QString> lines;
    std::thread writer([&lines] {
        for (int i = 0; i < 3; ++i) lines(QStringLiteral("line %1").arg(i));
    });
    EXPECT_TRUE(lines.wait_until([](const std::vector<QString>& seen) {
        return !seen.empty() && seen.back() == QStringLiteral("line 2");
    }));
    writer.join();
    EXPECT_TRUE(lines.wait_for_count(3));
    EXPECT_FALSE(lines.wait_for_count(4, std::chrono::milliseconds(20)));
}

} // namespace
