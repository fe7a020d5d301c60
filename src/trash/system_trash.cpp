#include "trash/system_trash.h"

#include "base/child_process.h"
#include "base/paths.h"

#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace quillmere::trash {

namespace fs = std::filesystem;

namespace {

QString running_platform() {
#if defined(__APPLE__)
    return QStringLiteral("darwin");
#elif defined(_WIN32)
    return QStringLiteral("win32");
#else
    return QSysInfo::kernelType().toLower();  // "linux", "freebsd", ...
#endif
}

bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

QStringList native_texts(const std::vector<fs::path>& paths) {
    QStringList out;
    for (const auto& p : paths) out << base::to_qstring(p);
    return out;
}

std::set<fs::path> gone_of(const std::vector<fs::path>& paths) {
    std::set<fs::path> gone;
    for (const auto& p : paths) {
        if (!exists_following_links(p)) gone.insert(p);
    }
    return gone;
}

enum class ToolRun { succeeded, failed, timed_out };

// Runs a tool found on PATH; a tool that is missing or cannot start counts as a failed run.
ToolRun run_tool(const ToolCommand& command, const TrashOptions& options) {
    const QString program = base::find_program(command.program);
    if (program.isEmpty()) return ToolRun::failed;
    base::ChildProcessOptions run;
    run.timeout = options.tool_timeout;
    run.capture_output = false;
    const auto result = base::run_child_process(program, command.arguments, run);
    if (result.timed_out) return ToolRun::timed_out;
    return result.succeeded() ? ToolRun::succeeded : ToolRun::failed;
}

struct StepResult {
    std::set<fs::path> moved;
    ToolRun run = ToolRun::failed;
};

// The tool's run as a step result: only a successful run moves anything.
StepResult step_of(ToolRun run, const std::vector<fs::path>& paths) {
    return {.moved = run == ToolRun::succeeded ? gone_of(paths) : std::set<fs::path>{}, .run = run};
}

#ifdef _WIN32
bool windows_recycle(const fs::path& path) {
    // SHFileOperation wants a list ended by two NULs.
    std::wstring from = path.wstring();
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}
#endif

StepResult platform_step(const std::vector<fs::path>& paths, const QString& platform, const TrashOptions& options) {
    if (platform == QLatin1String("darwin")) return step_of(run_tool(macos_trash_command(paths), options), paths);
    StepResult step{.run = ToolRun::succeeded};
    if (platform.startsWith(QLatin1String("win"))) {
#ifdef _WIN32
        for (const auto& p : paths) {
            if (windows_recycle(p) && !exists_following_links(p)) step.moved.insert(p);
        }
#endif
        return step;
    }
    const bool have_gio = !base::find_program(QStringLiteral("gio")).isEmpty();
    const bool have_trash_put = !base::find_program(QStringLiteral("trash-put")).isEmpty();
    if (have_gio) {
        step = step_of(run_tool(gio_trash_command(paths), options), paths);
        // A tool that hung may still hold the files half moved: no second tool touches them.
        if (step.run != ToolRun::failed) return step;
    }
    if (have_trash_put) return step_of(run_tool(trash_put_command(paths), options), paths);
    if (!have_gio) {
        // No desktop tool at all: Qt's own freedesktop.org trash still beats deleting for good.
        for (const auto& p : paths) {
            QString in_trash;
            if (QFile::moveToTrash(base::to_qstring(p), &in_trash) && !exists_following_links(p)) step.moved.insert(p);
        }
    }
    return step;
}

} // namespace

ToolCommand macos_trash_command(const std::vector<fs::path>& absolute_paths) {
    const QString script = QStringLiteral(
        "on run argv\n"
        "    set theFiles to {}\n"
        "    repeat with p in argv\n"
        "        set end of theFiles to (POSIX file (contents of p))\n"
        "    end repeat\n"
        "    tell application \"Finder\" to delete theFiles\n"
        "end run\n");
    return {QStringLiteral("osascript"), QStringList{QStringLiteral("-e"), script} + native_texts(absolute_paths)};
}

ToolCommand gio_trash_command(const std::vector<fs::path>& absolute_paths) {
    return {QStringLiteral("gio"), QStringList{QStringLiteral("trash")} + native_texts(absolute_paths)};
}

ToolCommand trash_put_command(const std::vector<fs::path>& absolute_paths) {
    return {QStringLiteral("trash-put"), native_texts(absolute_paths)};
}

TrashResult move_many_to_trash(const std::vector<fs::path>& paths, const TrashOptions& options) {
    TrashResult result;
    if (paths.empty()) return result;
    // Absolute paths: a name starting with "-" can never be read as an option (gio has no "--").
    std::vector<fs::path> existing;           // absolute forms, for the tools
    std::vector<const fs::path*> existing_given;  // as the caller wrote them, for the result
    for (const auto& p : paths) {
        const fs::path absolute = p.is_absolute() ? p : fs::absolute(p);
        if (exists_following_links(absolute)) {
            existing.push_back(absolute);
            existing_given.push_back(&p);
        } else {
            result.not_moved.push_back(p);
        }
    }
    if (existing.empty()) return result;
    const auto step = platform_step(existing, options.platform_name.value_or(running_platform()), options);
    for (std::size_t i = 0; i < existing.size(); ++i) {
        const bool moved = step.moved.count(existing[i]) > 0;
        (moved ? result.moved : result.not_moved).push_back(*existing_given[i]);
        if (!moved && step.run == ToolRun::timed_out) result.timed_out.push_back(*existing_given[i]);
    }
    return result;
}

TrashOutcome outcome_of(const TrashResult& result, const fs::path& path) {
    const auto holds = [&path](const std::vector<fs::path>& paths) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    if (holds(result.timed_out)) return TrashOutcome::timed_out;
    return holds(result.moved) && !holds(result.not_moved) ? TrashOutcome::moved : TrashOutcome::refused;
}

bool move_to_trash(const fs::path& path, const TrashOptions& options) {
    return outcome_of(move_many_to_trash({path}, options), path) == TrashOutcome::moved;
}

void permanently_delete(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        throw fs::filesystem_error("delete failed", path, std::error_code(errno, std::generic_category()));
    }
}

} // namespace quillmere::trash
