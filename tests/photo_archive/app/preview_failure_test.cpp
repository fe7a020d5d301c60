#include "photo_archive/app/preview_failure.h"

#include "base/sqlite.h"
#include "photo_archive/engine/errors.h"
#include "shell/observability/app_log.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace quillmere::photo_archive {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(ArchiveFailureMessageTest, OnlyAConstraintViolationGetsTheProgressText) {
    const QString progress_text = QStringLiteral(
        "Archive progress could not be saved safely. No Photos items were removed. Choose Resume archive to try again.");
    const QString general_text =
        QStringLiteral("Some files couldn't be archived. Files already copied remain in the archive destination.");
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected;
    };
    const Case cases[] = {
        {"constraint", std::make_exception_ptr(base::SqliteError(SQLITE_CONSTRAINT, "UNIQUE failed")), progress_text},
        {"extended constraint", std::make_exception_ptr(base::SqliteError(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE failed")),
         progress_text},
        {"busy database", std::make_exception_ptr(base::SqliteError(SQLITE_BUSY, "locked")), general_text},
        {"engine error", std::make_exception_ptr(ArchiveRuntimeError(QStringLiteral("boom"))), general_text},
        {"not an exception class", std::make_exception_ptr(42), general_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive_failure_message(c.error), c.expected);
    }
}

TEST(PrivateFailureLogTest, DetailsGoToTheErrorLogOnly) {
    TempDir root;
    const auto observability = root.path() / "observability";
    log_private_failure(observability, QStringLiteral("photo_archive.preview"),
                        std::make_exception_ptr(ArchiveRuntimeError(QStringLiteral("asset ABC-123 failed"))),
                        QStringLiteral("Photo archive preview failed."));
    const auto errors = read_file(observability::error_log_file_path(observability));
    EXPECT_NE(errors.find("Photo archive preview failed."), std::string::npos);
    EXPECT_NE(errors.find("asset ABC-123 failed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(observability::app_log_file_path(observability)));
}

TEST(PrivateFailureLogTest, AnUnwritableLogDoesNotThrow) {
    TempDir root;
    const auto blocker = root.write("file");
    EXPECT_NO_THROW(log_private_failure(blocker / "observability", QStringLiteral("c"),
                                        std::make_exception_ptr(std::runtime_error("x")), QStringLiteral("ctx")));
}

} // namespace
} // namespace quillmere::photo_archive
