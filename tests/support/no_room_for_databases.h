#pragma once

#include <sqlite3.h>

namespace quillmere::testing {

// While it lives, every SQLite connection the process opens keeps to the pages its file has when it opens,
// as a database on a full disk does: a statement that needs one more page fails with SQLITE_FULL. Make the
// tables first; connections opened earlier are not held back.
class NoRoomForDatabases {
public:
    NoRoomForDatabases() { sqlite3_auto_extension(entry()); }
    ~NoRoomForDatabases() { sqlite3_cancel_auto_extension(entry()); }
    NoRoomForDatabases(const NoRoomForDatabases&) = delete;
    NoRoomForDatabases& operator=(const NoRoomForDatabases&) = delete;

private:
    static int keep_to_size(sqlite3* db, char**, const sqlite3_api_routines*) {
        // The limit cannot go below the file's size, so 1 means "what it holds now".
        sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
        return SQLITE_OK;
    }
    static void (*entry())() { return reinterpret_cast<void (*)()>(&keep_to_size); }
};

} // namespace quillmere::testing
