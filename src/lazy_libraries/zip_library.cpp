// libzip, opened the first time an archive is written (an issue report): with the libraries it needs it would
// otherwise load with every start.
#include <zip.h>

#include "lazy_libraries/lazy_library.h"

#include <cstring>

namespace {

// Typed from zip.h in the same way as the SQLite table, with null again meaning a function that
// cannot be called. Each wrapper does its own test, since several fallbacks have to write to an
// error or a stat and not merely return a value.
struct Zip {
    decltype(::zip_close)* close;
    decltype(::zip_discard)* discard;
    decltype(::zip_get_error)* get_error;
    decltype(::zip_error_code_zip)* error_code_zip;
    decltype(::zip_error_code_system)* error_code_system;
    decltype(::zip_error_fini)* error_fini;
    decltype(::zip_error_init)* error_init;
    decltype(::zip_error_set)* error_set;
    decltype(::zip_error_strerror)* error_strerror;
    decltype(::zip_file_add)* file_add;
    decltype(::zip_open_from_source)* open_from_source;
    decltype(::zip_set_file_compression)* set_file_compression;
    decltype(::zip_source_buffer)* source_buffer;
    decltype(::zip_source_buffer_create)* source_buffer_create;
    decltype(::zip_source_close)* source_close;
    decltype(::zip_source_error)* source_error;
    decltype(::zip_source_free)* source_free;
    decltype(::zip_source_keep)* source_keep;
    decltype(::zip_source_open)* source_open;
    decltype(::zip_source_read)* source_read;
    decltype(::zip_source_stat)* source_stat;
    decltype(::zip_stat_init)* stat_init;
};

const Zip& zip_functions() {
    return quillmere::lazy::lazy_table<Zip>(QM_ZIP_SONAME, [](const auto& library, Zip& z) {
        using quillmere::lazy::look_up;
        // Name and field have to be kept in step by hand here too.
        look_up(library, "zip_close", z.close);
        look_up(library, "zip_discard", z.discard);
        look_up(library, "zip_get_error", z.get_error);
        look_up(library, "zip_error_code_zip", z.error_code_zip);
        look_up(library, "zip_error_code_system", z.error_code_system);
        look_up(library, "zip_error_fini", z.error_fini);
        look_up(library, "zip_error_init", z.error_init);
        look_up(library, "zip_error_set", z.error_set);
        look_up(library, "zip_error_strerror", z.error_strerror);
        look_up(library, "zip_file_add", z.file_add);
        look_up(library, "zip_open_from_source", z.open_from_source);
        look_up(library, "zip_set_file_compression", z.set_file_compression);
        look_up(library, "zip_source_buffer", z.source_buffer);
        look_up(library, "zip_source_buffer_create", z.source_buffer_create);
        look_up(library, "zip_source_close", z.source_close);
        look_up(library, "zip_source_error", z.source_error);
        look_up(library, "zip_source_free", z.source_free);
        look_up(library, "zip_source_keep", z.source_keep);
        look_up(library, "zip_source_open", z.source_open);
        look_up(library, "zip_source_read", z.source_read);
        look_up(library, "zip_source_stat", z.source_stat);
        look_up(library, "zip_stat_init", z.stat_init);
    });
}

// Without the library an archive cannot be made: whatever would make one fails, and the errors say why.
const char UNAVAILABLE[] = "libzip is not available";

} // namespace

extern "C" {

// After a failed close libzip leaves the archive with the caller, who still has to discard it.
int zip_close(zip_t* archive) { return zip_functions().close ? zip_functions().close(archive) : -1; }

void zip_discard(zip_t* archive) {
    if (zip_functions().discard) zip_functions().discard(archive);
}

// There is no fallback because there is no error object to point to: without the library
// zip_open_from_source returns null, so no archive exists to ask about.
zip_error_t* zip_get_error(zip_t* archive) { return zip_functions().get_error(archive); }  // only of an archive it made

int zip_error_code_zip(const zip_error_t* error) {
    // Reads the field that the fallback of zip_error_set writes, so ZIP_ER_INTERNAL set without
    // the library is read back as ZIP_ER_INTERNAL.
    return zip_functions().error_code_zip ? zip_functions().error_code_zip(error) : error->zip_err;
}

int zip_error_code_system(const zip_error_t* error) {
    return zip_functions().error_code_system ? zip_functions().error_code_system(error) : error->sys_err;
}

void zip_error_fini(zip_error_t* error) {
    // What libzip frees here is message text it allocated itself. Without the library there is
    // none, so nothing is left to do.
    if (zip_functions().error_fini) zip_functions().error_fini(error);
}

void zip_error_init(zip_error_t* error) {
    if (zip_functions().error_init) {
        zip_functions().error_init(error);
    } else {
        // The caller's struct is often an uninitialized local. All zeros means ZIP_ER_OK, no
        // system error and no message text.
        std::memset(error, 0, sizeof *error);
    }
}

void zip_error_set(zip_error_t* error, int zip_error, int system_error) {
    if (zip_functions().error_set) {
        zip_functions().error_set(error, zip_error, system_error);
    } else if (error) {
        error->zip_err = zip_error;
        error->sys_err = system_error;
    }
}

// The result belongs to the error or is static text, so the caller must not free it.
const char* zip_error_strerror(zip_error_t* error) {
    return zip_functions().error_strerror ? zip_functions().error_strerror(error) : UNAVAILABLE;
}

// A successful add takes over the source. On -1 it still belongs to the caller, who has to free
// it.
zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags) {
    return zip_functions().file_add ? zip_functions().file_add(archive, name, source, flags) : -1;
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
    if (zip_functions().open_from_source) return zip_functions().open_from_source(source, flags, error);
    // Goes through the wrapper above and not the table, so the error is filled in without the
    // library as well. A null error is skipped there.
    zip_error_set(error, ZIP_ER_INTERNAL, 0);
    return nullptr;
}

// The index is unsigned while zip_file_add returns a signed value, so test that for -1 before
// passing it on: converted, it would ask for entry 18446744073709551615.
int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t flags) {
    return zip_functions().set_file_compression ? zip_functions().set_file_compression(archive, index, method, flags) : -1;
}

// The source does not copy the data, which is read when the archive is closed. With free_when_done
// at 0 the buffer must live until then; otherwise libzip releases it with free(), so it must come
// from malloc.
zip_source_t* zip_source_buffer(zip_t* archive, const void* data, zip_uint64_t length, int free_when_done) {
    return zip_functions().source_buffer ? zip_functions().source_buffer(archive, data, length, free_when_done) : nullptr;
}

// Has no archive to record a failure in, hence the separate error argument.
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int free_when_done, zip_error_t* error) {
    if (zip_functions().source_buffer_create) return zip_functions().source_buffer_create(data, length, free_when_done, error);
    zip_error_set(error, ZIP_ER_INTERNAL, 0);
    return nullptr;
}

int zip_source_close(zip_source_t* source) { return zip_functions().source_close ? zip_functions().source_close(source) : -1; }

zip_error_t* zip_source_error(zip_source_t* source) { return zip_functions().source_error(source); }  // only of a source it made

void zip_source_free(zip_source_t* source) {
    // A null source is dropped before the table is asked for, so cleaning up nothing does not open
    // the library.
    if (source && zip_functions().source_free) zip_functions().source_free(source);
}

// Adds a reference. Closing an archive gives up the one it took over, so a caller who wants to
// read the finished bytes back from the source keeps it first and frees it afterwards.
void zip_source_keep(zip_source_t* source) {
    if (zip_functions().source_keep) zip_functions().source_keep(source);
}

int zip_source_open(zip_source_t* source) { return zip_functions().source_open ? zip_functions().source_open(source) : -1; }

// The count is signed so that -1 can report an error; 0 means the end of the data, and a short
// read is not a failure.
zip_int64_t zip_source_read(zip_source_t* source, void* data, zip_uint64_t length) {
    return zip_functions().source_read ? zip_functions().source_read(source, data, length) : -1;
}

int zip_source_stat(zip_source_t* source, zip_stat_t* stat) {
    return zip_functions().source_stat ? zip_functions().source_stat(source, stat) : -1;
}

void zip_stat_init(zip_stat_t* stat) {
    if (zip_functions().stat_init) {
        zip_functions().stat_init(stat);
    } else {
        // Zeroing also clears the valid mask, so no other field counts as filled in.
        std::memset(stat, 0, sizeof *stat);
    }
}

} // extern "C"
