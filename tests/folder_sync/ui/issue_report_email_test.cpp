/*
 * Checks the web mail address that opens a prefilled issue report, from the encoding of single
 * values up to the whole query. The address tests take the query apart again with decode_query and
 * compare keys, values and order. The body tests call the body builder directly and vary which of
 * the ID, the note and the attachment are present. Expected bodies end with runtime_lines, which
 * asks the same functions for the version and system details, so the tests do not depend on the
 * machine.
 */
#include "folder_sync/ui/issue_report_email.h"

#include "shell/core/app_metadata.h"
#include "shell/observability/event_schema.h"
#include "support/qt_printers.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quillmere::folder_sync::ui {
namespace {

using Pairs = std::vector<std::pair<QString, QString>>;

// Splits a form-encoded query into its keys and decoded values, in order.
Pairs decode_query(const QUrl& url) {
    Pairs pairs;
    // Splits the query while it is still encoded. An ampersand inside a value is "%26" at this
    // point, so "Twice & more" stays in one piece.
    for (const QString& pair : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        QByteArray value = pair.mid(equals + 1).toLatin1();
        // Has to come before the percent decoding. "x%2By+z" becomes "x%2By z" and then "x+y z";
        // the other way round, the real plus would turn into a blank too.
        value.replace('+', ' ');
        pairs.emplace_back(pair.left(equals), QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return pairs;
}

QString runtime_lines() {
    // The arg() overload with several values fills the markers in one pass, so a percent sign
    // inside a value is not taken for a marker.
    return QStringLiteral("App version: %1\nOS: %2\nOS version: %3\nArchitecture: %4")
        .arg(shell::APP_VERSION, observability::os_family(), observability::os_version(), machine_architecture());
}

// Blanks become "+" and a literal plus becomes "%2B", so the two stay apart. Of the punctuation in
// the fifth case only "~" is escaped. Characters outside ASCII are escaped per UTF-8 byte, so the
// accented e gives two escapes. Line breaks are kept as given: "\r\n" is not reduced to "\n".
TEST(IssueEmailTest, FormEncodingOfReservedCharacters) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a b"), QStringLiteral("a+b")},
        {QStringLiteral("line\nnext\r\n"), QStringLiteral("line%0Anext%0D%0A")},
        {QStringLiteral("x+y&z=w?#%/"), QStringLiteral("x%2By%26z%3Dw%3F%23%25%2F")},
        {QStringLiteral("support@quillmere.app"), QStringLiteral("support%40quillmere.app")},
        {QStringLiteral("Az09*-._~"), QStringLiteral("Az09*-._%7E")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf%C3%A9")},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text.toStdString();
}

TEST(IssueEmailTest, ComposeAddressHasTheKeysInOrderWithTheReport) {
    const QUrl url =
        build_issue_email_browser_url(QStringLiteral("0123456789ab"), QStringLiteral("It failed.\nTwice & more"),
                                      std::filesystem::path("/home/u/Desktop/20250101T120000Z-issue-bundle.zip"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/mail/"));
    // The reminder names the last part of the attachment path, without its folders, and comes
    // before the note and the failure ID.
    const QString body = QStringLiteral(
                             "Important: please attach the exported issue bundle from your Desktop before sending this "
                             "email.\nAttachment to look for: 20250101T120000Z-issue-bundle.zip\n\n"
                             "It failed.\nTwice & more\n\nFailure ID: 0123456789ab\n\n") +
                         runtime_lines();
    // Compared as a list, so a key that is missing, repeated or moved fails the test.
    const Pairs expected = {{"view", "cm"},
                            {"fs", "1"},
                            {"tf", "1"},
                            {"to", QString(shell::SUPPORT_EMAIL)},
                            {"su", QStringLiteral("Quillmere issue report 0123456789ab")},
                            {"body", body}};
    EXPECT_EQ(decode_query(url), expected);
    // Blanks travel as "+", line breaks percent-encoded, nothing left raw that would split a value.
    const QString query = url.query(QUrl::FullyEncoded);
    // The "&" at the end of the pattern shows that the subject stops right after the ID.
    EXPECT_TRUE(query.contains(QStringLiteral("su=Quillmere+issue+report+0123456789ab&"))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("It+failed.%0ATwice+%26+more"))) << query.toStdString();
}

TEST(IssueEmailTest, BodySectionsAppearOnlyWhenTheyApply) {
    // The sections present are joined by one blank line, and one that is left out leaves no gap.
    // The last case has all of them and also shows the note trimmed from "  note  " to "note".
    const struct {
        std::optional<QString> failure_id;
        QString note;
        std::optional<std::filesystem::path> attachment;
        QString body;
    } cases[] = {
        // From the menu: the runtime lines only.
        {std::nullopt, QString(), std::nullopt, runtime_lines()},
        // A note of blanks counts as none.
        {QStringLiteral("abc"), QStringLiteral(" \n\t "), std::nullopt,
         QStringLiteral("Failure ID: abc\n\n") + runtime_lines()},
        // Without a Desktop copy the reminder names the bundle folder.
        {QStringLiteral("abc"), QStringLiteral("  note  "),
         std::filesystem::path("/data/reports/20250101T120000Z-issue-bundle"),
         QStringLiteral(
             "Important: please attach the exported issue bundle from your Desktop before sending this "
             "email.\nAttachment to look for: 20250101T120000Z-issue-bundle\n\nnote\n\nFailure ID: abc\n\n") +
             runtime_lines()},
    };
    for (const auto& c : cases) EXPECT_EQ(build_issue_email_body(c.failure_id, c.note, c.attachment), c.body);
}

TEST(IssueEmailTest, TheMenuSubjectHasNoFailureId) {
    const Pairs pairs = decode_query(build_issue_email_browser_url(std::nullopt, QString(), std::nullopt));
    // Guards the fixed positions read below: the subject is the fifth pair and the body the sixth.
    // All six keys are present even when there is nothing to report.
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[4], (std::pair<QString, QString>{"su", "Quillmere issue report"}));
    EXPECT_EQ(pairs[5].second, runtime_lines());
}

} // namespace
} // namespace quillmere::folder_sync::ui
