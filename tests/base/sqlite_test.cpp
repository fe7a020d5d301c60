/*
 * Drives the SQLite wrapper against real database files: binding and reading values, transactions,
 * locking between connections, file modes and the journal mode. Most tests open the fixture's
 * path, and those about locking open it a second time to act as another process would. Scopes
 * matter here, because a Transaction rolls back and a Database closes when it is destroyed.
 * Several checks depend on a connection still being open, or on an earlier one being gone.
 */
#include "base/sqlite.h"

#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmere::base;

namespace {

// Each test gets a folder of its own. The database sits one level down in "nested", which does not
// exist at first, so open() has to create it and a test can check the mode it was given.
class SqliteTest : public ::testing::Test {
protected:
    quillmere::testing::TempDir dir;
    std::filesystem::path db_path() const { return dir.path() / "nested" / "state.sqlite"; }
    Database open() { return Database::open(db_path(), {.create_parent_folders = true}); }
};

TEST_F(SqliteTest, BoundValuesRoundTripAndStayData) {
    auto db = open();
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, r REAL, o TEXT)");
    // Put into the SQL text, this value would close the string and drop the table. Bound as a
    // parameter it must come back unchanged, and the table must still be there at the end.
    const QString hostile = "x'); DROP TABLE t; --";
    db.prepare("INSERT INTO t VALUES (?, ?, ?, ?)").bind_all(hostile, 42, 2.5, std::optional<QString>{}).run();
    auto stmt = db.prepare("SELECT k, n, r, o FROM t");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text_of("k"), hostile);
    EXPECT_EQ(stmt.int64_of("n"), 42);
    // Result columns count from 0, so 2 is r, while the parameters of bind count from 1.
    EXPECT_DOUBLE_EQ(stmt.column_double(2), 2.5);
    EXPECT_TRUE(stmt.null_of("o"));
    EXPECT_FALSE(stmt.step());
    EXPECT_TRUE(db.table_exists("t"));
    EXPECT_EQ(db.column_names("t"), (std::vector<std::string>{"k", "n", "r", "o"}));
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    auto db = open();
    db.exec("CREATE TABLE t (v INTEGER)");
    {
        // Never committed, so the end of this block rolls the insert back. Had row 1 survived, the
        // query below would give both values and not just "2".
        Transaction tx(db, Transaction::Mode::Immediate);
        db.exec("INSERT INTO t VALUES (1)");
    }
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (2)");
        tx.commit();
    }
    auto stmt = db.prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_text(0), "2");
}

TEST_F(SqliteTest, BusyTimeoutThenFailsWithBusy) {
    auto holder = open();
    holder.exec("CREATE TABLE t (v INTEGER)");
    // Immediate takes the write lock at BEGIN, before anything is written, so the other
    // connection's insert is sure to meet it.
    Transaction hold(holder, Transaction::Mode::Immediate);
    auto other = Database::open(db_path(), {.busy_timeout_ms = 50});
    try {
        other.exec("INSERT INTO t VALUES (1)");
        FAIL() << "write went through a held lock";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_busy());
    }
}

// SQLite alone would make the database and its WAL files 0644 (under the usual umask).
TEST_F(SqliteTest, NewDatabaseAndItsJournalsAreTheUsersAlone) {
    // Pins the usual umask, so that a strict one in the caller's shell cannot make the files
    // private by itself.
    const mode_t saved_umask = ::umask(022);
    {
        auto db = open();
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("CREATE TABLE t (k TEXT)");
        db.prepare("INSERT INTO t VALUES (?)").bind_all(QString("x")).run();
        // The check runs while db is open, because SQLite normally removes the -wal and -shm files
        // when the last connection closes. The first pair is the folder, which needs the execute
        // bit and so is 0700 and not 0600.
        for (const auto& [path, expected] : {std::pair{db_path().parent_path(), 0700u}, {db_path(), 0600u},
                                             {std::filesystem::path(db_path().string() + "-wal"), 0600u},
                                             {std::filesystem::path(db_path().string() + "-shm"), 0600u}}) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, expected) << path;
        }
    }
    ::umask(saved_umask);
    auto again = open();  // the file sqlite made private stays a database
    EXPECT_TRUE(again.table_exists("t"));
}

// The statement ends with the call, and its read transaction with it, so a later call on the same
// connection sees newer commits.
std::int64_t count_rows(Database& db) {
    auto stmt = db.prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(stmt.step());
    return stmt.column_int64(0);
}

// A writer that has written more than its cache holds keeps the whole file locked in a rollback journal; a
// window reading the store meanwhile waited for the writer's commit.
TEST_F(SqliteTest, AReaderNeverWaitsForAWritersOpenTransaction) {
    struct Case {
        const char* name;
        bool write_ahead_log;
        bool reader_waits;
    };
    const Case cases[] = {{"write-ahead log (the default)", true, false}, {"rollback journal", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path. Starting without the folder keeps the journal mode of the
        // first case, which is stored in the file, out of the second.
        std::filesystem::remove_all(db_path().parent_path());
        auto writer = Database::open(db_path(), {.create_parent_folders = true, .write_ahead_log = c.write_ahead_log});
        writer.exec("CREATE TABLE t (v BLOB)");
        writer.prepare("INSERT INTO t VALUES (zeroblob(100))").run();
        // A cache of a few pages spills to the file within the transaction, as a large preview does.
        writer.exec("PRAGMA cache_size=2");
        // One row is committed by now. The 200 added here come to 800000 bytes of blobs, far more
        // than two pages of cache can hold, so pages reach the disk before the commit.
        Transaction writing(writer, Transaction::Mode::Immediate);
        auto insert = writer.prepare("INSERT INTO t VALUES (zeroblob(4000))");
        for (int i = 0; i < 200; ++i) {
            insert.run();
            insert.reset();
        }

        // With no busy timeout a blocked reader fails at once, so waiting shows up as a busy error
        // and not as a slow test.
        auto reader = Database::open(db_path(), {.busy_timeout_ms = 0, .create = false,
                                                 .write_ahead_log = c.write_ahead_log});
        if (c.reader_waits) {
            try {
                count_rows(reader);
                ADD_FAILURE() << "the rollback journal let a reader in: the case shows nothing";
            } catch (const SqliteError& e) {
                EXPECT_TRUE(e.is_busy());
            }
            // Leaves writing uncommitted, and its destructor rolls the rows back before the next
            // case begins.
            continue;
        }
        EXPECT_EQ(count_rows(reader), 1) << "the reader sees the last commit";
        writing.commit();
        // The committed row and the 200 from the loop. The reader gets them on the same
        // connection, without opening the file again.
        EXPECT_EQ(count_rows(reader), 201);
    }
}

TEST_F(SqliteTest, AFileOpenedForWritingTurnsToTheLogUnlessKeptAsItIs) {
    auto journal_mode = [](Database& db) {
        auto stmt = db.prepare("PRAGMA journal_mode");
        EXPECT_TRUE(stmt.step());
        return stmt.column_text(0);
    };
    {
        auto kept = Database::open(db_path(), {.create_parent_folders = true, .write_ahead_log = false});
        kept.exec("CREATE TABLE t (v INTEGER)");
        // "delete" is SQLite's name for its default rollback journal, which is deleted at the end
        // of each transaction.
        EXPECT_EQ(journal_mode(kept), "delete");
    }
    {
        // An existing file in a rollback journal (a store of an earlier version) is turned over once.
        auto db = open();
        EXPECT_EQ(journal_mode(db), "wal");
    }
    // The earlier connections are closed by now, so the answer comes from what the file itself
    // records.
    auto read_only = Database::open(db_path(), {.create = false, .read_only = true});
    EXPECT_EQ(journal_mode(read_only), "wal") << "the mode stays with the file";
}

TEST_F(SqliteTest, ErrorsNameTheProblem) {
    auto db = open();
    EXPECT_THROW(db.prepare("SELECT * FROM missing"), SqliteError);
    // Creation is off and the folders do not exist, so the open itself must throw, not some later
    // statement.
    EXPECT_THROW(Database::open(dir.path() / "no" / "such" / "db.sqlite", {.create = false}), SqliteError);
}

} // namespace
