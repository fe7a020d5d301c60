#pragma once

// Readable Qt values in GoogleTest failure messages. Qt's types live in the global namespace, so the printers
// do too: GoogleTest finds them by argument-dependent lookup from any test namespace. GoogleTest's printer of
// a type is one template instance per program, so every file of a test program that prints these types
// includes this header (through its fixture header), or which printer wins depends on the link order.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) *out << ", ";
        PrintTo(list[i], out);
    }
    *out << ']';
}
