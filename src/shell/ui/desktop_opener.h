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

// True for the only links the windows hand to the desktop: https and mailto.
bool is_openable_link(const QUrl& url);
// Opens an openable link through the opener; any other link is refused and reported as not
// opened, so a wrong build setting cannot start a local program or file.
bool open_external_link(DesktopOpener& opener, const QUrl& url);

} // namespace quillmere::shell
