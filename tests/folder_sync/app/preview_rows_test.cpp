/*
 * Round-trips preview rows through PackedPreviewRows: each case appends its rows, shrinks the
 * storage, then reads every row back by index and compares it with what went in. Label and kind
 * are given once to the container and must reappear on each row.
 */
#include "folder_sync/app/preview_rows.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::folder_sync {
namespace {

TEST(PackedPreviewRowsTest, RowsComeBackAsTheyWentInWhereverTheCloudFieldsStart) {
    struct Row {
        std::string path;
        QString item_id;
        std::optional<QString> link;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
    };
    // The second case matters for indexing: its cloud row sits between two local ones, so the rows
    // on either side must still come back with an empty id and no link.
    const Case cases[] = {
        {"local rows only", {{"a.txt", {}, {}}, {"sub/b.txt", {}, {}}}},
        {"a cloud row after local ones", {{"a.txt", {}, {}}, {"b.txt", "id:b", "https://www.dropbox.com/b"}, {"c.txt", {}, {}}}},
        {"an item without a link", {{"p.jpg", "1AbC", std::nullopt}}},
        // Paths are bytes: a name that is no UTF-8 stays the bytes it is.
        {"bytes and an empty name", {{"caf\xe9.txt", {}, {}}, {"", {}, {}}, {"\xe4\xb8\xad/x", {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackedPreviewRows packed(QStringLiteral("New file"), QStringLiteral("new"));
        for (const Row& row : c.rows) packed.append(row.path, row.item_id, row.link);
        // Shrinking happens before any read, so the checks also show that it leaves the content
        // intact.
        packed.shrink_to_fit();
        ASSERT_EQ(packed.size(), static_cast<std::int64_t>(c.rows.size()));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const PreviewFileRow row = packed.row(static_cast<std::int64_t>(i));
            // The native path string is compared byte for byte, with no text conversion in between
            // that could alter the \xe9 name.
            EXPECT_EQ(row.path.native(), c.rows[i].path) << i;
            EXPECT_EQ(packed.path_bytes(static_cast<std::int64_t>(i)), c.rows[i].path) << i;
            EXPECT_EQ(row.item_id, c.rows[i].item_id) << i;
            EXPECT_EQ(row.web_view_link, c.rows[i].link) << i;
            EXPECT_EQ(row.label, QStringLiteral("New file"));
            EXPECT_EQ(row.kind, QStringLiteral("new"));
        }
    }
}

} // namespace
} // namespace quillmere::folder_sync
