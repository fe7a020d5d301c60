/*
 * Moves one folder entry into a trash directory with its "files" and "info" subfolders, and
 * reports it as moved, changed or unavailable. trash_entry compares the entry's device with the
 * home trash's and uses that trash when they match, else a trash at the top of the entry's own
 * file system. trash_into then reserves a name by creating the info file, renames the entry to
 * that name, and compares identities before and after the move so that a different file is not
 * trashed in its place. A trash that cannot take the entry throws Unavailable, which trash_entry
 * turns into the next candidate or the final reason.
 */
#include "trash/freedesktop_trash.h"

#include "base/safe_file.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quillmere::trash {

namespace {

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
constexpr mode_t TRASH_FOLDER_MODE = 0700;
// Attempts 0 to 9 use the plain or a numbered name, 10 to 39 a random one.
constexpr int NAME_ATTEMPTS = 40;

using base::FileIdentity;
using base::HeldFolder;

// The comparisons that choose a trash go through here, so an override in the options applies to
// both sides of each.
dev_t device_of(const FreedesktopTrashOptions& options, const struct stat& st) {
    return options.device_of ? options.device_of(st) : st.st_dev;
}

// Not derived from std::exception, so handlers for that type let it pass. The code is the error
// number of a failed move, and 0 for other failures.
struct Unavailable {
    std::string reason;
    int code = 0;
};

std::string reason_of(const std::exception& error) { return error.what(); }

// Relative values are ignored: a relative XDG_DATA_HOME falls through to HOME, and a relative or
// unset HOME to the user database. With HOME=/home/u the result is /home/u/.local/share; it is
// empty when no absolute home is found.
fs::path default_data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return fs::path(home) / ".local" / "share";
}

// The home trash, made when missing. Its own path is the person's setting and may pass through links.
struct HomeTrash {
    std::optional<HeldFolder> folder;  // none: it cannot be made
    std::optional<dev_t> device;       // its device, or that of the nearest folder above it that exists
};

// On failure the folder stays empty and the reason is set, but the device is still looked up,
// because trash_entry needs it to decide whether another trash may be tried.
HomeTrash open_home_trash(const FreedesktopTrashOptions& options, std::string& reason) {
    HomeTrash home;
    const fs::path data_home = options.data_home.value_or(default_data_home());
    if (data_home.empty()) {
        reason = "no home folder for the trash";
        return home;
    }
    try {
        base::create_private_directories(data_home / "Trash");
        home.folder = HeldFolder::open_root(data_home / "Trash", base::RootLink::follow);
        home.device = device_of(options, home.folder->status());
        return home;
    } catch (const std::exception& error) {
        reason = reason_of(error);
    }
    // Files of the home's own file system never go to another trash, even when the home trash is broken.
    for (fs::path above = data_home; !above.empty(); above = above.parent_path()) {
        struct stat st {};
        if (::stat(above.c_str(), &st) == 0) {
            home.device = device_of(options, st);
            break;
        }
        // The parent of "/" is "/" again, so without this the loop would not end when even the
        // root cannot be read.
        if (above == above.parent_path()) break;
    }
    return home;
}

// Reads the status of the folder already held, so the answer is about the very folder that will be
// used.
bool owned_folder(const HeldFolder& folder) {
    const struct stat st = folder.status();
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// $topdir/.Trash/$uid when .Trash is a real folder with the sticky bit, else $topdir/.Trash-$uid; each made
// when missing, and used only when it is this user's own.
std::vector<HeldFolder> top_trash_folders(const HeldFolder& top, std::string& reason) {
    // Both candidates are returned, the shared one first, so trash_entry can fall back to the
    // second when the first refuses. Each has its own try block for the same reason.
    std::vector<HeldFolder> out;
    const std::string uid = std::to_string(::geteuid());
    try {
        const auto shared = top.stat_entry(".Trash");
        if (shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX)) {
            HeldFolder trash = top.open_folder(".Trash");
            const struct stat held = trash.status();
            // The entry may have been replaced between the look and the opening, so the opened
            // folder is checked again.
            if (S_ISDIR(held.st_mode) && (held.st_mode & S_ISVTX)) {
                HeldFolder mine = trash.open_or_create_folders(uid, TRASH_FOLDER_MODE);
                if (owned_folder(mine)) out.push_back(std::move(mine));
            }
        }
    } catch (const std::exception& error) {
        reason = reason_of(error);
    }
    try {
        HeldFolder mine = top.open_or_create_folders(".Trash-" + uid, TRASH_FOLDER_MODE);
        if (owned_folder(mine)) {
            out.push_back(std::move(mine));
        } else {
            reason = top.path_of(".Trash-" + uid).string() + " belongs to another user";
        }
    } catch (const std::exception& error) {
        reason = reason_of(error);
    }
    return out;
}

// Where a held folder is, for the info file: as the kernel knows it, else as it was reached.
fs::path place_of(const HeldFolder& folder) {
    if (auto real = folder.real_path()) return *real;
    return fs::absolute(folder.path()).lexically_normal();
}

// The top folder of the file system that holds `folder`, and the path of `folder` below it.
std::optional<std::pair<HeldFolder, fs::path>> find_top(const HeldFolder& folder, dev_t device,
                                                        const FreedesktopTrashOptions& options) {
    // Climbs parent by parent while the device stays the same, counting levels, then takes that
    // many names from the end of the path. For /mnt/usb/a/b with a file system mounted at /mnt/usb
    // it climbs 2 levels; the parts are "/", mnt, usb, a, b, and the last two give a/b.
    HeldFolder current = folder.duplicate();
    int levels = 0;
    for (;;) {
        HeldFolder parent = current.open_parent();
        const struct stat here = current.status();
        const struct stat above = parent.status();
        // The parent of the root is the root itself. This asks whether both are the same folder,
        // so it uses the real device and inode, not the override.
        const bool is_root = above.st_dev == here.st_dev && above.st_ino == here.st_ino;
        if (is_root || device_of(options, above) != device) break;
        current = std::move(parent);
        ++levels;
    }
    const fs::path real = place_of(folder);
    std::vector<fs::path> parts(real.begin(), real.end());
    // A path with fewer names than levels climbed does not describe this folder, so no relative
    // path can be trusted to come from it.
    if (parts.empty() || static_cast<int>(parts.size()) - 1 < levels) return std::nullopt;
    fs::path below;
    for (std::size_t i = parts.size() - static_cast<std::size_t>(levels); i < parts.size(); ++i) below /= parts[i];
    return std::make_pair(std::move(current), below);
}

// Local time without a zone; a four-digit year gives 19 characters, well inside the buffer.
std::string local_time_text(std::time_t when) {
    struct tm local {};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A missing entry counts as not the same.
bool same_entry(const HeldFolder& folder, const std::string& name, const FileIdentity& expected) {
    const auto st = folder.stat_entry(name);
    return st && FileIdentity::of(*st) == expected;
}

int error_code_of(const std::system_error& error) { return error.code().value(); }

// One trash folder: info file first (create-only), then the move. Throws Unavailable when this folder cannot
// take the entry.
FreedesktopOutcome trash_into(const HeldFolder& trash, const std::string& info_path, const HeldFolder& folder,
                              const std::string& name, const FileIdentity& expected,
                              const FreedesktopTrashOptions& options) {
    HeldFolder files;
    HeldFolder info;
    try {
        files = trash.open_or_create_folders("files", TRASH_FOLDER_MODE);
        info = trash.open_or_create_folders("info", TRASH_FOLDER_MODE);
    } catch (const std::exception& error) {
        throw Unavailable{reason_of(error)};
    }
    // The info name is the longer of the pair, so its folder sets the limit. fpathconf gives -1
    // when there is no limit or it fails; 255 is used then, which leaves 245 bytes for the trashed
    // name.
    const long name_max = ::fpathconf(info.fd(), _PC_NAME_MAX);
    const std::size_t limit = longest_trash_name(name_max > 0 ? static_cast<std::size_t>(name_max) : 255);
    const std::string content = trash_info_text(info_path, options.now ? options.now() : std::time(nullptr));
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string trashed = trash_name_for(name, attempt, limit);
        const std::string info_name = trashed + std::string(INFO_SUFFIX);
        base::UniqueFd fd;
        try {
            // Exclusive creation is what reserves the name: of two processes trashing the same
            // name, one gets EEXIST and tries the next.
            fd = info.create_new_file(info_name, 0600);
        } catch (const std::system_error& error) {
            if (error_code_of(error) == EEXIST) continue;
            throw Unavailable{reason_of(error)};
        }
        // Needed on each way out that leaves no entry of ours under this name, or the info file
        // would describe nothing.
        const auto drop_info = [&] { ::unlinkat(info.fd(), info_name.c_str(), 0); };
        try {
            // Written in full before the move, so a trashed entry already has the record of where
            // it came from.
            base::write_all(fd.get(), content);
            fd.close();
        } catch (const std::exception& error) {
            drop_info();
            throw Unavailable{reason_of(error)};
        }
        // Checked again as late as possible, since the entry may have been replaced while the
        // trash was being prepared.
        if (!same_entry(folder, name, expected)) {
            drop_info();
            return {.result = FreedesktopResult::changed};
        }
        try {
            folder.rename_entry(name, files, trashed, /*replace=*/false);
        } catch (const std::system_error& error) {
            drop_info();
            const int code = error_code_of(error);
            if (code == EEXIST) continue;  // a file without an info file holds the name
            // The entry vanished after the check, which is a change at the source and not a fault
            // of this trash.
            if (code == ENOENT) return {.result = FreedesktopResult::changed};
            // The code lets trash_entry tell a cross-device refusal from other failures.
            throw Unavailable{reason_of(error), code};
        }
        // Between the check and the move another file may have taken the name: that one goes back.
        if (!same_entry(files, trashed, expected)) {
            try {
                // Also without replacing, so a newer file at the old place survives. The info file
                // goes only after the move back has succeeded.
                files.rename_entry(trashed, folder, name, /*replace=*/false);
                drop_info();
            } catch (const std::exception&) {
                // Its old place is taken again: it stays in the trash, where its info file finds it.
            }
            return {.result = FreedesktopResult::changed};
        }
        return {.result = FreedesktopResult::moved,
                .trashed_file = files.path_of(trashed),
                .info_file = info.path_of(info_name)};
    }
    // Reached only when each attempt found its name taken.
    throw Unavailable{"no free name in " + files.path().string()};
}

} // namespace

// With a limit of 255 the ten bytes of ".trashinfo" leave 245; limits of ten or less give 1.
std::size_t longest_trash_name(std::size_t name_max) {
    return name_max > INFO_SUFFIX.size() ? name_max - INFO_SUFFIX.size() : 1;
}

// For report.pdf, attempt 0 gives report.pdf, attempt 1 report.2.pdf and attempt 9 report.10.pdf.
// From attempt 10 on, 16 random hex digits stand in for the number, so a long run of taken names
// does not use up the attempts.
std::string trash_name_for(const std::string& name, int attempt, std::size_t limit) {
    std::string suffix;
    if (attempt >= 10) {
        char text[24];
        std::snprintf(text, sizeof text, ".%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        suffix = text;
    } else if (attempt > 0) {
        suffix = "." + std::to_string(attempt + 1);
    }
    std::string stem = name;
    std::string extension;
    const auto dot = name.rfind('.');
    // A leading dot starts no extension, so .bashrc stays whole, and a tail over 16 bytes, dot
    // included, counts as part of the stem. Only the last dot splits: archive.tar.gz becomes
    // archive.tar.2.gz.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    if (stem.size() + suffix.size() + extension.size() > limit) {
        // The suffix makes the name unique, so the extension is given up before it. With limit
        // 245, suffix ".2" and extension ".pdf", the room is 239 and a 250-byte stem is cut to
        // that.
        if (suffix.size() + extension.size() >= limit) extension.clear();
        const std::size_t room = limit > suffix.size() + extension.size() ? limit - suffix.size() - extension.size() : 1;
        std::size_t cut = std::min(room, stem.size());
        // Never split a UTF-8 sequence: back off over continuation bytes.
        while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        // No character boundary lies within the room: cut inside the character rather than lose
        // the whole stem.
        if (cut == 0) cut = std::min(room, stem.size());
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

// Works byte by byte and keeps slashes: "a b/é" in UTF-8 becomes "a%20b/%C3%A9".
std::string percent_encode_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          std::strchr("-_.~!*'()/", c) != nullptr;
        // strchr also finds the terminating zero, so a zero byte must be excluded here to be
        // encoded.
        if (keep && byte != 0) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
    return out;
}

// A line break in the path is encoded as %0A, so the path cannot spill into a line of its own.
std::string trash_info_text(std::string_view path, std::time_t when) {
    return "[Trash Info]\nPath=" + percent_encode_path(path) + "\nDeletionDate=" + local_time_text(when) + "\n";
}

FreedesktopOutcome trash_entry(const HeldFolder& folder, const std::string& name, const FileIdentity& expected,
                               const FreedesktopTrashOptions& options) {
    std::string reason;
    try {
        const auto st = folder.stat_entry(name);
        // Comes before any trash folder is made, so a changed entry leaves nothing behind.
        if (!st || !(FileIdentity::of(*st) == expected)) return {.result = FreedesktopResult::changed};
        const dev_t device = device_of(options, *st);
        const fs::path real_folder = place_of(folder);

        bool try_top = true;
        const HomeTrash home = open_home_trash(options, reason);
        // An unknown home device matches nothing, so the top folder is tried. A matching device
        // with an unusable home trash ends as unavailable.
        if (home.device == device) {
            try_top = false;
            if (home.folder) {
                try {
                    return trash_into(*home.folder, (real_folder / name).string(), folder, name, expected, options);
                } catch (const Unavailable& unavailable) {
                    reason = unavailable.reason;
                    // A bind mount shows the device of the home file system but refuses the move.
                    try_top = unavailable.code == EXDEV;
                }
            }
        }
        if (try_top) {
            if (auto top = find_top(folder, device, options)) {
                // A top trash records the path relative to its top folder, whereas the home trash
                // above records the absolute one.
                const std::string below = (top->second / name).string();
                for (const HeldFolder& trash : top_trash_folders(top->first, reason)) {
                    try {
                        // A changed result returns at once; only Unavailable moves on to the next
                        // folder.
                        return trash_into(trash, below, folder, name, expected, options);
                    } catch (const Unavailable& unavailable) {
                        reason = unavailable.reason;
                    }
                }
            } else {
                reason = "the top folder of " + folder.path().string() + " is not known";
            }
        }
    } catch (const std::exception& error) {
        reason = reason_of(error);
    }
    // Carries the last reason recorded, which may replace that of an earlier candidate.
    return {.result = FreedesktopResult::unavailable, .reason = reason};
}

} // namespace quillmere::trash
