#pragma once

// What every tool window hands to the desktop for one file: open it, show it in the platform's file manager,
// or open a cloud file's page (built by its provider; only https pages reach the desktop). Behind one class so
// that tests can see what was asked and make it fail.

#include "shell/ui/desktop_opener.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quillmere::shell {

// Starts a program with an argument list (never a shell); false when it could not be started.
using ProgramLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
// Starts the program and returns at once: for the GUI thread.
ProgramLauncher detached_program_launcher();
// Starts the program and waits for it (at most ten seconds); only a start that failed counts. For pool threads.
ProgramLauncher waiting_program_launcher();

struct RevealCommand {
    QString program;
    QStringList arguments;
    bool operator==(const RevealCommand&) const = default;
};
// The command that shows a file in the file manager of a platform named as QSysInfo::productType() names it
// (none: this one). The path is one argument whatever it holds; the Linux opener gets the absolute folder, so it
// cannot be read as an option.
RevealCommand reveal_command(const std::filesystem::path& path, const std::optional<QString>& platform = std::nullopt);

struct FileActionOptions {
    std::shared_ptr<DesktopOpener> opener{};  // default: the desktop's
    ProgramLauncher launcher{};               // default: detached_program_launcher()
    std::optional<QString> platform{};        // default: this system
};

// Safe to call from any thread when its opener and launcher are; the methods are virtual for test doubles.
class FileActions {
public:
    explicit FileActions(FileActionOptions options = {});
    virtual ~FileActions() = default;

    // False when the desktop could not open the file.
    virtual bool open_local(const std::filesystem::path& path);
    // False when the file manager could not be started.
    virtual bool reveal(const std::filesystem::path& path);
    // Any link but https (and mailto) is refused and reported as not opened.
    virtual bool open_web(const QUrl& url);

private:
    FileActionOptions options_;
};

} // namespace quillmere::shell
