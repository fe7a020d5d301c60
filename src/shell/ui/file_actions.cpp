/*
 * Turns a file path or link into a request to the desktop: opening goes through the opener, while
 * showing a file in its folder builds a command for the launcher to start. The constructor fills
 * in a missing opener or launcher, so the methods call both without a check.
 */
#include "shell/ui/file_actions.h"

#include "base/child_process.h"
#include "base/paths.h"

#include <QDir>
#include <QProcess>
#include <QSysInfo>

#include <chrono>

namespace quillmere::shell {
namespace fs = std::filesystem;

ProgramLauncher detached_program_launcher() {
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

ProgramLauncher waiting_program_launcher() {
    return [](const QString& program, const QStringList& arguments) {
        // The exit status says nothing useful (file managers differ); only a start that failed counts.
        return base::run_child_process(program, arguments, {.timeout = std::chrono::seconds(10), .capture_output = false})
            .started;
    };
}

RevealCommand reveal_command(const fs::path& path, const std::optional<QString>& platform) {
    const QString name = platform.value_or(QSysInfo::productType()).trimmed().toLower();
    if (name == QLatin1String("macos") || name == QLatin1String("osx") || name == QLatin1String("darwin")) {
        return {QStringLiteral("open"), {QStringLiteral("-R"), base::to_qstring(path)}};
    }
    if (name == QLatin1String("windows") || name == QLatin1String("win32")) {
        // The switch and the path form one argument with backslashes: C:/a/b.txt gives
        // /select,C:\a\b.txt.
        return {QStringLiteral("explorer"), {QStringLiteral("/select,") + QDir::toNativeSeparators(base::to_qstring(path))}};
    }
    // Any name not matched above ends here, where the parent folder is opened and no file is
    // selected.
    return {QStringLiteral("xdg-open"), {base::opener_argument(path.parent_path())}};
}

FileActions::FileActions(FileActionOptions options) : options_(std::move(options)) {
    if (!options_.opener) options_.opener = system_desktop_opener();
    if (!options_.launcher) options_.launcher = detached_program_launcher();
}

bool FileActions::open_local(const fs::path& path) {
    return options_.opener->open_url(base::local_file_url(fs::absolute(path)));
}

bool FileActions::reveal(const fs::path& path) {
    // Made absolute first, because a bare name such as b.txt has an empty parent path and would
    // leave the last branch no folder.
    const RevealCommand command = reveal_command(fs::absolute(path), options_.platform);
    return options_.launcher(command.program, command.arguments);
}

bool FileActions::open_web(const QUrl& url) {
    return open_external_link(*options_.opener, url);
}

} // namespace quillmere::shell
