#pragma once

#include <QString>

namespace quillmere::storage::net {

// Opens the user's web browser on a sign-in page; tests pass their own and answer the redirect.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // True when the browser was started; nothing waits for it.
    virtual bool open_url(const QString& url) = 0;
};

// The system's browser: xdg-open on Linux, open on macOS, the shell on Windows. Only http and
// https URLs are opened.
class SystemBrowserOpener final : public BrowserOpener {
public:
    bool open_url(const QString& url) override;
};

} // namespace quillmere::storage::net
