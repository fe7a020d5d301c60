// The shared test helpers of tests/support, tried on small cases.

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

} // namespace
