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

} // namespace quillmere::shell
