#pragma once

// Opening links (mail, website, support page) through the desktop, behind one interface so
// that tests can see what was opened and make it fail.

#include <QUrl>

#include <memory>

namespace quillmere::shell {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // False when the desktop could not open the link.
    virtual bool open_url(const QUrl& url) = 0;
};

// QDesktopServices.
std::shared_ptr<DesktopOpener> system_desktop_opener();

} // namespace quillmere::shell
