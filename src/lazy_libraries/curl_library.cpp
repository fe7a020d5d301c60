// libcurl, opened the first time a request is made: the library and the two dozen it needs cost a start-up
// that shows the home window long before any transfer.
#define CURL_DISABLE_TYPECHECK  // the definitions below take the calls' place
#include <curl/curl.h>

#include "lazy_libraries/lazy_library.h"

#include <cstdarg>

namespace {

// The types come from curl's own declarations, so calls through the table are checked against the
// real signatures. Each pointer can be null by itself, which is why every wrapper tests the one it
// uses.
struct Curl {
    decltype(::curl_global_init)* global_init;
    decltype(::curl_version_info)* version_info;
    decltype(::curl_easy_init)* easy_init;
    decltype(::curl_easy_cleanup)* easy_cleanup;
    decltype(::curl_easy_setopt)* easy_setopt;
    decltype(::curl_easy_getinfo)* easy_getinfo;
    decltype(::curl_easy_strerror)* easy_strerror;
    decltype(::curl_slist_append)* slist_append;
    decltype(::curl_slist_free_all)* slist_free_all;
    decltype(::curl_multi_init)* multi_init;
    decltype(::curl_multi_cleanup)* multi_cleanup;
    decltype(::curl_multi_add_handle)* multi_add_handle;
    decltype(::curl_multi_remove_handle)* multi_remove_handle;
    decltype(::curl_multi_perform)* multi_perform;
    decltype(::curl_multi_poll)* multi_poll;
    decltype(::curl_multi_info_read)* multi_info_read;
};

// The look-ups run once per process, and a failed opening is remembered as a table of nulls, not
// tried again. A further curl function needs a member, a look-up here and a wrapper below.
const Curl& curl_functions() {
    return quillmere::lazy::lazy_table<Curl>(QM_CURL_SONAME, [](const auto& library, Curl& c) {
        using quillmere::lazy::look_up;
        look_up(library, "curl_global_init", c.global_init);
        look_up(library, "curl_version_info", c.version_info);
        look_up(library, "curl_easy_init", c.easy_init);
        look_up(library, "curl_easy_cleanup", c.easy_cleanup);
        look_up(library, "curl_easy_setopt", c.easy_setopt);
        look_up(library, "curl_easy_getinfo", c.easy_getinfo);
        look_up(library, "curl_easy_strerror", c.easy_strerror);
        look_up(library, "curl_slist_append", c.slist_append);
        look_up(library, "curl_slist_free_all", c.slist_free_all);
        look_up(library, "curl_multi_init", c.multi_init);
        look_up(library, "curl_multi_cleanup", c.multi_cleanup);
        look_up(library, "curl_multi_add_handle", c.multi_add_handle);
        look_up(library, "curl_multi_remove_handle", c.multi_remove_handle);
        look_up(library, "curl_multi_perform", c.multi_perform);
        look_up(library, "curl_multi_poll", c.multi_poll);
        look_up(library, "curl_multi_info_read", c.multi_info_read);
    });
}

} // namespace

extern "C" {

// Has the name and C linkage of curl's function, so code written against curl's header calls this
// one, which passes the call on through the table.
CURLcode curl_global_init(long flags) {
    return curl_functions().global_init ? curl_functions().global_init(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion age) {
    return curl_functions().version_info ? curl_functions().version_info(age) : nullptr;
}

CURL* curl_easy_init(void) { return curl_functions().easy_init ? curl_functions().easy_init() : nullptr; }

// The handle is tested first, so cleaning up a null handle does not open the library.
void curl_easy_cleanup(CURL* handle) {
    if (handle && curl_functions().easy_cleanup) curl_functions().easy_cleanup(handle);
}

// The option's number says which type its one argument has.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    // Returns before va_start, so no va_end is owed on this path.
    if (!curl_functions().easy_setopt) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    // Variadic arguments cannot be passed on as they are: the one argument is read with its type
    // and handed over again. The type bases rise in steps of 10000, so the tests must stay in
    // ascending order. CURLOPT_URL is 10002: not below 10000, but below 20000, so it is read as a
    // pointer.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        // Callers must pass a real long, 0L and not 0, because reading a long where an int was
        // passed is undefined.
        result = curl_functions().easy_setopt(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = curl_functions().easy_setopt(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = curl_functions().easy_setopt(handle, option, va_arg(arguments, void (*)(void)));
    } else if (option < CURLOPTTYPE_BLOB) {
        // curl_off_t has its own branch because it is 64 bits wide even where long has 32.
        result = curl_functions().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    } else {
        // Blob options take a pointer to a struct curl_blob, so they are read like the object
        // pointers.
        result = curl_functions().easy_setopt(handle, option, va_arg(arguments, void*));
    }
    // Every branch stores its result instead of returning it, so that va_end is always reached.
    va_end(arguments);
    return result;
}

// Every kind of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl_functions().easy_getinfo) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    // What it points to depends on the info asked for, such as a long or a char*. It is passed on
    // untyped, so the caller must supply the matching one.
    void* out = va_arg(arguments, void*);
    va_end(arguments);
    return curl_functions().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    // The fallback is a string literal, so the caller must not free it, just as with curl's own
    // texts.
    return curl_functions().easy_strerror ? curl_functions().easy_strerror(code) : "the HTTP library could not be loaded";
}

// A null result leaves the given list as it was and still the caller's to free, so keep the old
// pointer until the result is checked.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    return curl_functions().slist_append ? curl_functions().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (list && curl_functions().slist_free_all) curl_functions().slist_free_all(list);
}

CURLM* curl_multi_init(void) { return curl_functions().multi_init ? curl_functions().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return curl_functions().multi_cleanup ? curl_functions().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return curl_functions().multi_add_handle ? curl_functions().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return curl_functions().multi_remove_handle ? curl_functions().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    // Without the function *running is not written, so check the returned code before reading it.
    return curl_functions().multi_perform ? curl_functions().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
    // The failure answer comes at once, without waiting for the timeout; a loop that ignores the
    // code would spin.
    return curl_functions().multi_poll ? curl_functions().multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    // Null is also curl's answer when no message is queued, and here *left stays unwritten.
    return curl_functions().multi_info_read ? curl_functions().multi_info_read(multi, left) : nullptr;
}

} // extern "C"
