// libsqlite3, opened the first time a database is: the home window opens none, and the library is one more to map
// and relocate before the first paint.
#include <sqlite3.h>

#include "lazy_libraries/lazy_library.h"

#include <cstdarg>

namespace {

// Each pointer takes its type from the declaration in sqlite3.h, so a wrapper passing the wrong
// arguments fails to compile. A null pointer stands for a function that cannot be called, which
// the wrappers test before use. A further function needs a field here, its line in sqlite() and a
// wrapper of its own.
struct Sqlite {
    decltype(::sqlite3_open_v2)* open_v2;
    decltype(::sqlite3_close)* close;
    decltype(::sqlite3_close_v2)* close_v2;
    decltype(::sqlite3_exec)* exec;
    decltype(::sqlite3_db_config)* db_config;
    decltype(::sqlite3_extended_result_codes)* extended_result_codes;
    decltype(::sqlite3_last_insert_rowid)* last_insert_rowid;
    decltype(::sqlite3_changes)* changes;
    decltype(::sqlite3_busy_timeout)* busy_timeout;
    decltype(::sqlite3_wal_autocheckpoint)* wal_autocheckpoint;
    decltype(::sqlite3_free)* free;
    decltype(::sqlite3_errmsg)* errmsg;
    decltype(::sqlite3_errstr)* errstr;
    decltype(::sqlite3_prepare_v2)* prepare_v2;
    decltype(::sqlite3_bind_blob64)* bind_blob64;
    decltype(::sqlite3_bind_double)* bind_double;
    decltype(::sqlite3_bind_int64)* bind_int64;
    decltype(::sqlite3_bind_null)* bind_null;
    decltype(::sqlite3_bind_text64)* bind_text64;
    decltype(::sqlite3_clear_bindings)* clear_bindings;
    decltype(::sqlite3_column_count)* column_count;
    decltype(::sqlite3_column_name)* column_name;
    decltype(::sqlite3_step)* step;
    decltype(::sqlite3_column_blob)* column_blob;
    decltype(::sqlite3_column_double)* column_double;
    decltype(::sqlite3_column_int64)* column_int64;
    decltype(::sqlite3_column_text)* column_text;
    decltype(::sqlite3_column_bytes)* column_bytes;
    decltype(::sqlite3_column_type)* column_type;
    decltype(::sqlite3_finalize)* finalize;
    decltype(::sqlite3_reset)* reset;
};

// The wrappers fetch the table on each call instead of keeping a copy, so whichever of them runs
// first is the one that brings the library in.
const Sqlite& sqlite() {
    return quillmere::lazy::lazy_table<Sqlite>(QM_SQLITE_SONAME, [](const auto& library, Sqlite& s) {
        using quillmere::lazy::look_up;
        // The compiler does not compare the string with the field. A name paired with another
        // function's field would still build, and the call would then go through the wrong
        // signature.
        look_up(library, "sqlite3_open_v2", s.open_v2);
        look_up(library, "sqlite3_close", s.close);
        look_up(library, "sqlite3_close_v2", s.close_v2);
        look_up(library, "sqlite3_exec", s.exec);
        look_up(library, "sqlite3_db_config", s.db_config);
        look_up(library, "sqlite3_extended_result_codes", s.extended_result_codes);
        look_up(library, "sqlite3_last_insert_rowid", s.last_insert_rowid);
        look_up(library, "sqlite3_changes", s.changes);
        look_up(library, "sqlite3_busy_timeout", s.busy_timeout);
        look_up(library, "sqlite3_wal_autocheckpoint", s.wal_autocheckpoint);
        look_up(library, "sqlite3_free", s.free);
        look_up(library, "sqlite3_errmsg", s.errmsg);
        look_up(library, "sqlite3_errstr", s.errstr);
        look_up(library, "sqlite3_prepare_v2", s.prepare_v2);
        look_up(library, "sqlite3_bind_blob64", s.bind_blob64);
        look_up(library, "sqlite3_bind_double", s.bind_double);
        look_up(library, "sqlite3_bind_int64", s.bind_int64);
        look_up(library, "sqlite3_bind_null", s.bind_null);
        look_up(library, "sqlite3_bind_text64", s.bind_text64);
        look_up(library, "sqlite3_clear_bindings", s.clear_bindings);
        look_up(library, "sqlite3_column_count", s.column_count);
        look_up(library, "sqlite3_column_name", s.column_name);
        look_up(library, "sqlite3_step", s.step);
        look_up(library, "sqlite3_column_blob", s.column_blob);
        look_up(library, "sqlite3_column_double", s.column_double);
        look_up(library, "sqlite3_column_int64", s.column_int64);
        look_up(library, "sqlite3_column_text", s.column_text);
        look_up(library, "sqlite3_column_bytes", s.column_bytes);
        look_up(library, "sqlite3_column_type", s.column_type);
        look_up(library, "sqlite3_finalize", s.finalize);
        look_up(library, "sqlite3_reset", s.reset);
    });
}

// Calls the library's function, or, without it, answers as the library answers a database it cannot reach.
template <class Function, class Result, class... Args>
Result call(Function* Sqlite::*function, Result unavailable, Args... args) {
    // Result is deduced from the fallback alone, not from the library function, so the fallback
    // must already have the function's own return type. That is why callers spell out
    // sqlite3_int64{0} and cast their null pointers.
    const Sqlite& s = sqlite();
    // The parentheses around s.*function are needed: a call binds tighter than .* does.
    return s.*function ? (s.*function)(args...) : unavailable;
}

// Static text, so a caller may keep the pointer for as long as it likes and must not free it, as
// with the strings the library itself returns.
constexpr const char* UNAVAILABLE = "libsqlite3 is not available";

} // namespace

extern "C" {

int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    // This does not go through call() because a failure must also write the out parameter. SQLite
    // has callers close the handle even after a failed open, and a null handle can be closed
    // harmlessly while an unset one cannot.
    if (!sqlite().open_v2) {
        *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return sqlite().open_v2(filename, db, flags, vfs);
}

// Without the library no connection was opened, so there is nothing left to close and cleanup
// reports success.
int sqlite3_close(sqlite3* db) { return call(&Sqlite::close, SQLITE_OK, db); }
// The two closes differ in the library: sqlite3_close refuses with SQLITE_BUSY while statements
// are unfinalized, and sqlite3_close_v2 puts the real close off until they are gone.
int sqlite3_close_v2(sqlite3* db) { return call(&Sqlite::close_v2, SQLITE_OK, db); }

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument, char** error) {
    // Cleared before the call, so that on the fallback path a caller who prints or frees the
    // message finds null and not whatever the variable held before.
    if (error) *error = nullptr;
    // An error code, so SQL that never ran is not taken for done.
    return call(&Sqlite::exec, SQLITE_MISUSE, db, sql, callback, argument, error);
}

// The options this program sets take a flag and where to put the new state; the other shapes are passed on as
// the library defines them.
int sqlite3_db_config(sqlite3* db, int op, ...) {
    // Returning before va_start means no va_end is owed here.
    if (!sqlite().db_config) return SQLITE_MISUSE;
    va_list arguments;
    va_start(arguments, op);
    int rc;
    // A variadic function cannot hand its arguments on to another, so each shape is read out with
    // its exact types and passed again. Reading a type the caller did not pass is undefined
    // behaviour.
    if (op == SQLITE_DBCONFIG_MAINDBNAME) {
        rc = sqlite().db_config(db, op, va_arg(arguments, const char*));
    } else if (op == SQLITE_DBCONFIG_LOOKASIDE) {
        // Read into locals one statement at a time: the order in which call arguments are
        // evaluated is unspecified, so va_arg written inside the call could give size and count
        // each other's values.
        void* buffer = va_arg(arguments, void*);
        const int size = va_arg(arguments, int);
        const int count = va_arg(arguments, int);
        rc = sqlite().db_config(db, op, buffer, size, count);
    } else {
        // Covers the on/off options, for example SQLITE_DBCONFIG_ENABLE_FKEY with 1 and a pointer
        // that receives the resulting state. An option with another argument shape needs its own
        // branch above this one.
        const int flag = va_arg(arguments, int);
        int* state = va_arg(arguments, int*);
        rc = sqlite().db_config(db, op, flag, state);
    }
    // Every path after va_start has to reach this, which is why the branches store rc and do not
    // return.
    va_end(arguments);
    return rc;
}

int sqlite3_extended_result_codes(sqlite3* db, int on) { return call(&Sqlite::extended_result_codes, SQLITE_MISUSE, db, on); }
// The zero is 64 bits wide on purpose. With a plain 0, Result would be int and row id 4294967297
// would come back as 1.
sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* db) { return call(&Sqlite::last_insert_rowid, sqlite3_int64{0}, db); }
int sqlite3_changes(sqlite3* db) { return call(&Sqlite::changes, 0, db); }
int sqlite3_busy_timeout(sqlite3* db, int ms) { return call(&Sqlite::busy_timeout, SQLITE_MISUSE, db, ms); }
int sqlite3_wal_autocheckpoint(sqlite3* db, int pages) { return call(&Sqlite::wal_autocheckpoint, SQLITE_MISUSE, db, pages); }

void sqlite3_free(void* memory) {
    // Testing memory first avoids opening the library just to free nothing. Memory from SQLite has
    // to go back through its own free, since its allocator need not be the C one.
    if (memory && sqlite().free) sqlite().free(memory);
}

// The fallback text needs no handle, so an error report after a failed open still names the cause
// although the connection is null.
const char* sqlite3_errmsg(sqlite3* db) { return call(&Sqlite::errmsg, UNAVAILABLE, db); }
const char* sqlite3_errstr(int rc) { return call(&Sqlite::errstr, UNAVAILABLE, rc); }

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail) {
    // As with open, the out parameter is nulled by hand, so a later finalize gets a null
    // statement, which it accepts.
    if (!sqlite().prepare_v2) {
        *statement = nullptr;
        return SQLITE_MISUSE;
    }
    return sqlite().prepare_v2(db, sql, bytes, statement, tail);
}

// Parameter indexes count from 1, while the column functions below count from 0.
int sqlite3_bind_blob64(sqlite3_stmt* statement, int index, const void* data, sqlite3_uint64 size, void (*destructor)(void*)) {
    return call(&Sqlite::bind_blob64, SQLITE_MISUSE, statement, index, data, size, destructor);
}
int sqlite3_bind_double(sqlite3_stmt* statement, int index, double value) {
    return call(&Sqlite::bind_double, SQLITE_MISUSE, statement, index, value);
}
int sqlite3_bind_int64(sqlite3_stmt* statement, int index, sqlite3_int64 value) {
    return call(&Sqlite::bind_int64, SQLITE_MISUSE, statement, index, value);
}
int sqlite3_bind_null(sqlite3_stmt* statement, int index) { return call(&Sqlite::bind_null, SQLITE_MISUSE, statement, index); }
// The size is in bytes, not characters: "é" in UTF-8 counts as 2.
int sqlite3_bind_text64(sqlite3_stmt* statement, int index, const char* text, sqlite3_uint64 size, void (*destructor)(void*),
                        unsigned char encoding) {
    return call(&Sqlite::bind_text64, SQLITE_MISUSE, statement, index, text, size, destructor, encoding);
}
// Sets the parameters back to NULL. sqlite3_reset does not do this, so a reused statement keeps
// its old values unless both are called.
int sqlite3_clear_bindings(sqlite3_stmt* statement) { return call(&Sqlite::clear_bindings, SQLITE_MISUSE, statement); }
int sqlite3_column_count(sqlite3_stmt* statement) { return call(&Sqlite::column_count, 0, statement); }
const char* sqlite3_column_name(sqlite3_stmt* statement, int column) {
    return call(&Sqlite::column_name, static_cast<const char*>(nullptr), statement, column);
}
// SQLITE_MISUSE is neither SQLITE_ROW nor SQLITE_DONE, so a stepping loop sees a failure and not
// an empty result.
int sqlite3_step(sqlite3_stmt* statement) { return call(&Sqlite::step, SQLITE_MISUSE, statement); }
// Null is also the library's answer for a zero-length blob. A non-null pointer lasts only until
// the statement is stepped, reset or finalized, or the column is converted to another type.
const void* sqlite3_column_blob(sqlite3_stmt* statement, int column) {
    return call(&Sqlite::column_blob, static_cast<const void*>(nullptr), statement, column);
}
double sqlite3_column_double(sqlite3_stmt* statement, int column) { return call(&Sqlite::column_double, 0.0, statement, column); }
sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* statement, int column) {
    return call(&Sqlite::column_int64, sqlite3_int64{0}, statement, column);
}
const unsigned char* sqlite3_column_text(sqlite3_stmt* statement, int column) {
    return call(&Sqlite::column_text, static_cast<const unsigned char*>(nullptr), statement, column);
}
// Ask for the bytes after the text or blob: fetching those may convert the value and change its
// length.
int sqlite3_column_bytes(sqlite3_stmt* statement, int column) { return call(&Sqlite::column_bytes, 0, statement, column); }
// SQLITE_NULL makes a caller that looks at the type first treat the value as absent. The type is
// meaningful only before a column function has converted the value.
int sqlite3_column_type(sqlite3_stmt* statement, int column) { return call(&Sqlite::column_type, SQLITE_NULL, statement, column); }
// Success for the same reason as in close: no statement was prepared, so none is left over.
int sqlite3_finalize(sqlite3_stmt* statement) { return call(&Sqlite::finalize, SQLITE_OK, statement); }
int sqlite3_reset(sqlite3_stmt* statement) { return call(&Sqlite::reset, SQLITE_MISUSE, statement); }

} // extern "C"
