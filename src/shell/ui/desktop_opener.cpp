/*
 * Decides which links may go to the desktop; open_external_link tests the link first, so a refused
 * one doesn't reach the opener.
 */
#include "shell/ui/desktop_opener.h"

#include <QDesktopServices>

namespace quillmere::shell {
namespace {

class SystemDesktopOpener final : public DesktopOpener {
public:
    bool open_url(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

std::shared_ptr<DesktopOpener> system_desktop_opener() {
    static const auto opener = std::make_shared<SystemDesktopOpener>();
    return opener;
}

bool is_openable_link(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    // A mail link has no host: its recipient is the path. QUrl gives schemes in lower case.
    if (scheme == QLatin1StringView("mailto")) return !url.path().isEmpty();
    return scheme == QLatin1StringView("https") && !url.host().isEmpty();
}

bool open_external_link(DesktopOpener& opener, const QUrl& url) {
    return is_openable_link(url) && opener.open_url(url);
}

} // namespace quillmere::shell
