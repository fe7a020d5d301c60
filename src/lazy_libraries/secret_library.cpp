// libsecret, opened the first time a secret is stored or read: it brings GIO, GObject and their own libraries,
// which a start-up without a sign-in never needs.
#include <libsecret/secret.h>

#include "lazy_libraries/lazy_library.h"

#include <cstdarg>

namespace {

struct Secret {
    decltype(::secret_attributes_buildv)* attributes_buildv;
    decltype(::secret_password_storev_sync)* storev_sync;
    decltype(::secret_password_lookupv_sync)* lookupv_sync;
    decltype(::secret_password_clearv_sync)* clearv_sync;
    decltype(::secret_password_free)* password_free;
    decltype(::g_hash_table_unref)* table_unref;  // GLib's, through the library that needs it
};

const Secret& secret_functions() {
    return quillmere::lazy::lazy_table<Secret>(QM_SECRET_SONAME, [](const auto& library, Secret& s) {
        using quillmere::lazy::look_up;
        look_up(library, "secret_attributes_buildv", s.attributes_buildv);
        look_up(library, "secret_password_storev_sync", s.storev_sync);
        look_up(library, "secret_password_lookupv_sync", s.lookupv_sync);
        look_up(library, "secret_password_clearv_sync", s.clearv_sync);
        look_up(library, "secret_password_free", s.password_free);
        look_up(library, "g_hash_table_unref", s.table_unref);
    });
}

bool loaded() {
    const Secret& s = secret_functions();
    return s.attributes_buildv && s.storev_sync && s.lookupv_sync && s.clearv_sync && s.password_free && s.table_unref;
}

// What the calls below report when the library is missing: as the Secret Service being out of reach.
void set_unavailable(GError** error) {
    if (error) *error = g_error_new_literal(g_quark_from_static_string("quillmere-secret"), 1, "libsecret is not available");
}

// The attributes of a call, given as name and value pairs ending with a null, in a table as the "v" calls take it.
GHashTable* attributes_of(const SecretSchema* schema, va_list pairs) { return secret_functions().attributes_buildv(schema, pairs); }

} // namespace

extern "C" {

gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                    const gchar* password, GCancellable* cancellable, GError** error, ...) {
    if (!loaded()) {
        set_unavailable(error);
        return FALSE;
    }
    va_list pairs;
    va_start(pairs, error);
    GHashTable* attributes = attributes_of(schema, pairs);
    va_end(pairs);
    if (!attributes) return FALSE;
    const gboolean stored = secret_functions().storev_sync(schema, attributes, collection, label, password, cancellable, error);
    secret_functions().table_unref(attributes);
    return stored;
}

gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) {
    if (!loaded()) {
        set_unavailable(error);
        return nullptr;
    }
    va_list pairs;
    va_start(pairs, error);
    GHashTable* attributes = attributes_of(schema, pairs);
    va_end(pairs);
    if (!attributes) return nullptr;
    gchar* password = secret_functions().lookupv_sync(schema, attributes, cancellable, error);
    secret_functions().table_unref(attributes);
    return password;
}

gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) {
    if (!loaded()) {
        set_unavailable(error);
        return FALSE;
    }
    va_list pairs;
    va_start(pairs, error);
    GHashTable* attributes = attributes_of(schema, pairs);
    va_end(pairs);
    if (!attributes) return FALSE;
    const gboolean cleared = secret_functions().clearv_sync(schema, attributes, cancellable, error);
    secret_functions().table_unref(attributes);
    return cleared;
}

void secret_password_free(gchar* password) {
    if (password && secret_functions().password_free) secret_functions().password_free(password);
}

} // extern "C"
