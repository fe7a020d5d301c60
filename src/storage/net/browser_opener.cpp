#include "storage/net/browser_opener.h"

#include "base/child_process.h"

#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace quillmere::storage::net {
namespace {

// The URL goes to another program as one argument: it must be a web address and nothing that
// could read as an option or carry a line break.
bool is_web_url(const QString& url) {
    for (const QChar c : url) {
        if (c.isSpace() || c.category() == QChar::Other_Control) return false;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

#ifndef _WIN32
// Started detached: a launcher may stay until the browser quits, and the sign-in must not wait.
bool start_detached(const QString& name, const QString& url) {
    const QString program = base::find_program(name);
    if (program.isEmpty()) return false;
    QProcess process;
    process.setProgram(program);
    process.setArguments({url});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}
#endif

} // namespace

bool SystemBrowserOpener::open_url(const QString& url) {
    if (!is_web_url(url)) return false;
#if defined(_WIN32)
    const std::wstring wide = url.toStdWString();
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
#elif defined(__APPLE__)
    return start_detached(QStringLiteral("open"), url);
#else
    return start_detached(QStringLiteral("xdg-open"), url);
#endif
}

} // namespace quillmere::storage::net
