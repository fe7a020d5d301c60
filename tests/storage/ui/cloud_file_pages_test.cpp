/*
 * Checks which web page, if any, cloud_file_web_page() gives for a cloud file. A link supplied
 * with the file is used when it is https on one of the provider's hosts; with an unsuitable scheme
 * or host, the page is built from the Dropbox path or the Google Drive item ID instead. The second
 * test passes its own registry to replace the Dropbox web host.
 */
#include "storage/ui/cloud_file_pages.h"

#include "storage/dropbox/adapter.h"

#include <gtest/gtest.h>

namespace quillmere::storage::ui {
namespace {

// An empty table cell means the field is absent, not present with empty text.
std::optional<QString> given(const char* text) {
    if (*text == '\0') return std::nullopt;
    return QString::fromUtf8(text);
}

TEST(CloudFilePages, OnlyHttpsPagesOnTheProvidersHostsAreOpened) {
    // In built pages "#" and "?" are escaped, or they would start a fragment or query, and "/" in
    // an item ID becomes %2F so that the ID stays one segment. A link on the right host with a
    // port gives no page at all, although "a.jpg" could have built one.
    const struct {
        const char* provider;
        const char* path;
        const char* item_id;
        const char* link;
        const char* page;  // empty: refused
    } cases[] = {
        {"dropbox", "/Photos/a b#1.jpg", "id:1", "", "https://www.dropbox.com/home/Photos/a%20b%231.jpg"},
        {"Dropbox", "a.jpg", "id:1", "", "https://www.dropbox.com/home/a.jpg"},
        {"dropbox", "a.jpg", "id:1", "https://www.dropbox.com/preview/a.jpg", "https://www.dropbox.com/preview/a.jpg"},
        {"dropbox", "a.jpg", "id:1", "https://evil.example/dropbox.com", "https://www.dropbox.com/home/a.jpg"},
        {"dropbox", "a.jpg", "id:1", "javascript:alert(1)", "https://www.dropbox.com/home/a.jpg"},
        {"dropbox", "a.jpg", "id:1", "https://www.dropbox.com:8443/x", ""},
        {"dropbox", "", "id:1", "https://u@www.dropbox.com/x", ""},
        {"dropbox", "", "id:1", "", ""},
        {"google_drive", "a.jpg", "abc", "", "https://drive.google.com/file/d/abc/view"},
        {"google_drive", "a.jpg", "../x?y", "", "https://drive.google.com/file/d/..%2Fx%3Fy/view"},
        {"google_drive", "a.jpg", "abc", "http://drive.google.com/x", "https://drive.google.com/file/d/abc/view"},
        {"google_drive", "a.jpg", "abc", "https://docs.google.com/d/abc", "https://docs.google.com/d/abc"},
        {"google_drive", "a.jpg", "abc", "https://google.com.evil.example/x", "https://drive.google.com/file/d/abc/view"},
        {"local", "a.jpg", "abc", "https://www.dropbox.com/x", ""},
        {"", "a.jpg", "abc", "https://www.dropbox.com/x", ""},
    };
    for (const auto& c : cases) {
        const auto page = cloud_file_web_page(
            QString::fromLatin1(c.provider),
            {.path_display = given(c.path), .item_id = QString::fromLatin1(c.item_id), .web_view_link = given(c.link)});
        // FullyEncoded keeps escapes such as %20 visible; the default form would show a space.
        EXPECT_EQ(page ? page->toString(QUrl::FullyEncoded) : QString(), QString::fromLatin1(c.page))
            << c.provider << " " << c.path << " " << c.link;
    }
}

TEST(CloudFilePages, AConfiguredDropboxWebHostKeepsItsPort) {
    dropbox::DropboxSettings settings;
    settings.hosts.web = QStringLiteral("https://127.0.0.1:8443");
    const ProviderRegistry registry({dropbox::dropbox_sync_adapter(settings)});
    const auto page = cloud_file_web_page(QStringLiteral("dropbox"), {.path_display = QStringLiteral("/a.jpg")}, registry);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->toString(), QStringLiteral("https://127.0.0.1:8443/home/a.jpg"));
    // The registry holds Dropbox alone, so a usable Google Drive ID still gives no page.
    EXPECT_FALSE(cloud_file_web_page(QStringLiteral("google_drive"), {.item_id = QStringLiteral("abc")}, registry));
}

} // namespace
} // namespace quillmere::storage::ui
