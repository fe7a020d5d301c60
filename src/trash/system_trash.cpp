/*
 * Moves files to the system trash and reports what became of each one. move_many_to_trash turns
 * paths into held entries and hands them to move_items_to_trash, which on freedesktop platforms
 * tries trash_entry first and keeps back what it cannot take. Those leftovers, and all items on
 * macOS or Windows, are checked against the held entry and then go to tool_step together. A tool's
 * success is not believed alone: a path must also have vanished before it counts as moved.
 */
#include "trash/system_trash.h"

#include "base/child_process.h"
#include "base/paths.h"

#include <QSysInfo>

#include <algorithm>
#include <climits>
#include <map>
#include <cerrno>
#include <set>
#include <system_error>
#include <sys/stat.h>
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

// Looks at the entry itself, so a link whose target is missing still exists. An error other than
// ENOENT, such as a folder that may not be searched, counts as existing, so a path that cannot be
// looked at is not reported as moved.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

QStringList native_texts(const std::vector<fs::path>& paths) {
    QStringList out;
    for (const auto& p : paths) out << base::to_qstring(p);
    return out;
}

std::set<fs::path> gone_of(const std::vector<fs::path>& paths) {
    std::set<fs::path> gone;
    for (const auto& p : paths) {
        if (!entry_exists(p)) gone.insert(p);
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
    // Asked first, so that a run cut off by the timeout is not taken for a plain failure, after
    // which another tool would be tried.
    if (result.timed_out) return ToolRun::timed_out;
    return result.succeeded() ? ToolRun::succeeded : ToolRun::failed;
}

// moved holds the paths seen gone after the run; run tells how it ended, which decides whether the
// rest count as timed out or stay refused.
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
    // FOF_ALLOWUNDO sends the file to the recycle bin; without it FO_DELETE would delete it for
    // good. The other flags keep dialogs from waiting for an answer.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}
#endif

bool is_darwin(const QString& platform) { return platform == QLatin1String("darwin"); }
bool is_windows(const QString& platform) { return platform.startsWith(QLatin1String("win")); }

StepResult tool_step(const std::vector<fs::path>& paths, const QString& platform, const TrashOptions& options) {
    if (is_darwin(platform)) return step_of(run_tool(macos_trash_command(paths), options), paths);
    StepResult step{.run = ToolRun::succeeded};
    // Items are recycled one by one here, so one that fails is just absent from moved and stays
    // refused. In a build for another system, the name "win32" moves nothing.
    if (is_windows(platform)) {
#ifdef _WIN32
        for (const auto& p : paths) {
            if (windows_recycle(p) && !entry_exists(p)) step.moved.insert(p);
        }
#endif
        return step;
    }
    const bool have_gio = !base::find_program(QStringLiteral("gio")).isEmpty();
    if (have_gio) {
        step = step_of(run_tool(gio_trash_command(paths), options), paths);
        // A tool that hung may still hold the files half moved: no second tool touches them.
        if (step.run != ToolRun::failed) return step;
    }
    if (!base::find_program(QStringLiteral("trash-put")).isEmpty()) {
        return step_of(run_tool(trash_put_command(paths), options), paths);
    }
    return {.run = ToolRun::failed};
}

// The path a tool is given for an item: where its folder is now, as the kernel names it.
fs::path tool_path_of(const TrashItem& item) {
    if (auto real = item.folder->real_path()) return *real / item.name;
    return fs::absolute(item.path());
}

// A tool resolves the path again when it runs: it gets one only while the path still leads to the held
// folder and the entry checked.
bool path_still_reaches(const TrashItem& item, const fs::path& path) {
    struct stat parent {};
    struct stat entry {};
    // stat follows links on the way to the folder, while lstat looks at the entry itself, so a
    // link is compared as a link and not as its target.
    if (::stat(path.parent_path().c_str(), &parent) != 0 || ::lstat(path.c_str(), &entry) != 0) return false;
    const struct stat held = item.folder->status();
    // Device and inode together identify the folder: another folder put at the same path has a
    // different pair, and the item is then kept from the tools.
    return parent.st_dev == held.st_dev && parent.st_ino == held.st_ino &&
           base::FileIdentity::of(entry) == item.expected;
}

} // namespace

// The paths follow the script on the command line, so osascript hands them to run as argv: for
// /a/x and /a/y the list gets two files and Finder is asked once.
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

// The paths must be absolute: a file named "-f" then arrives as "/dir/-f" and is not read as an
// option.
ToolCommand gio_trash_command(const std::vector<fs::path>& absolute_paths) {
    return {QStringLiteral("gio"), QStringList{QStringLiteral("trash")} + native_texts(absolute_paths)};
}

ToolCommand trash_put_command(const std::vector<fs::path>& absolute_paths) {
    return {QStringLiteral("trash-put"), native_texts(absolute_paths)};
}

std::vector<TrashOutcome> move_items_to_trash(const std::vector<TrashItem>& items, const TrashOptions& options) {
    // An item that no later step marks stays refused, which is also what a failed tool run leaves
    // behind.
    std::vector<TrashOutcome> outcomes(items.size(), TrashOutcome::refused);
    const QString platform = options.platform_name.value_or(running_platform());
    const bool freedesktop = !is_darwin(platform) && !is_windows(platform);
    std::vector<std::size_t> for_tools;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!freedesktop) {
            for_tools.push_back(i);
            continue;
        }
        const auto moved = trash_entry(*items[i].folder, items[i].name, items[i].expected, options.freedesktop);
        if (moved.result == FreedesktopResult::moved) {
            outcomes[i] = TrashOutcome::moved;
        } else if (moved.result == FreedesktopResult::changed) {
            outcomes[i] = TrashOutcome::changed;
        } else {
            for_tools.push_back(i);
        }
    }
    std::vector<fs::path> paths;
    // path_items[k] is the index in items of paths[k]. With three items of which only the last
    // needs a tool, path_items is {2}, so k = 0 writes outcomes[2].
    std::vector<std::size_t> path_items;
    for (const std::size_t i : for_tools) {
        try {
            const fs::path path = tool_path_of(items[i]);
            if (!path_still_reaches(items[i], path)) {
                outcomes[i] = TrashOutcome::changed;
            } else if (freedesktop && items[i].name.size() > longest_trash_name(NAME_MAX)) {
                // The desktop tools cannot name its info file either; one of them spins on it for minutes.
                outcomes[i] = TrashOutcome::refused;
            } else {
                paths.push_back(path);
                path_items.push_back(i);
            }
        } catch (const std::exception&) {
            outcomes[i] = TrashOutcome::refused;
        }
    }
    if (paths.empty()) return outcomes;
    const auto step = tool_step(paths, platform, options);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        // A successful run may still leave some paths in place; those match neither branch and
        // stay refused.
        if (step.moved.count(paths[k])) {
            outcomes[path_items[k]] = TrashOutcome::moved;
        } else if (step.run == ToolRun::timed_out) {
            outcomes[path_items[k]] = TrashOutcome::timed_out;
        }
    }
    return outcomes;
}

bool remove_item_for_good(const TrashItem& item) { return item.folder->remove_if_same(item.name, item.expected); }

TrashResult move_many_to_trash(const std::vector<fs::path>& paths, const TrashOptions& options) {
    TrashResult result;
    if (paths.empty()) return result;
    // Items keep pointers to the mapped folders. A std::map does not move its elements when others
    // are added, so the pointers stay valid; a vector would break them as it grew.
    std::map<fs::path, base::HeldFolder> folders;  // one descriptor per folder, kept while the items use it
    std::vector<TrashItem> items;
    std::vector<const fs::path*> given;  // as the caller wrote them, for the result
    for (const auto& p : paths) {
        const fs::path absolute = p.is_absolute() ? p : fs::absolute(p);
        struct stat st {};
        // A link without a target, a path ending in "/" and a path that is gone all end in
        // not_moved here, before a folder is opened for them.
        if (!exists_following_links(absolute) || !absolute.has_filename() || ::lstat(absolute.c_str(), &st) != 0) {
            result.not_moved.push_back(p);
            continue;
        }
        try {
            auto folder = folders.find(absolute.parent_path());
            if (folder == folders.end()) {
                folder = folders.emplace(absolute.parent_path(),
                                         base::HeldFolder::open_root(absolute.parent_path(), base::RootLink::follow))
                             .first;
            }
            items.push_back({.folder = &folder->second,
                             .name = absolute.filename().string(),
                             .expected = base::FileIdentity::of(st)});
            given.push_back(&p);
        } catch (const std::exception&) {
            result.not_moved.push_back(p);
        }
    }
    const auto outcomes = move_items_to_trash(items, options);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool moved = outcomes[i] == TrashOutcome::moved;
        (moved ? result.moved : result.not_moved).push_back(*given[i]);
        if (outcomes[i] == TrashOutcome::timed_out) result.timed_out.push_back(*given[i]);
    }
    return result;
}

// A timed out path is also in not_moved, so timed_out is asked first. A path given twice may be in
// both moved and not_moved, since the second try finds the entry gone; it then counts as refused.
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
    // unlink removes a link itself and leaves its target alone.
    if (::unlink(path.c_str()) != 0) {
        throw fs::filesystem_error("delete failed", path, std::error_code(errno, std::generic_category()));
    }
}

} // namespace quillmere::trash
