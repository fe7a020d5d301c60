#pragma once

// The functions of a system library that is opened on its first use: each is looked up once, the first time any
// of them is called, and stays null when the library or the function cannot be found (the caller then answers as
// the library answers a failure of its own).

#include "base/shared_library.h"

#include <string>

namespace quillmere::lazy {

// Opens the library by its SONAME and fills the table by `fill(library)`, once, on the first call from any
// thread; later calls return the same table.
template <class Table, class Fill>
const Table& lazy_table(const char* soname, Fill&& fill) {
    static const Table table = [&] {
        Table t{};
        const base::SharedLibrary library = base::SharedLibrary::open(soname);
        if (library) fill(library, t);
        return t;
    }();
    return table;
}

// Looks a function up and casts it to the type of the declaration it stands for.
template <class Function>
void look_up(const base::SharedLibrary& library, const char* name, Function*& out) {
    out = reinterpret_cast<Function*>(library.symbol(name));
}

} // namespace quillmere::lazy
