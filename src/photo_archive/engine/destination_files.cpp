/*
 * Brings files into a destination so that a copy gets its final name only once it is complete, and
 * nothing already there is replaced. Folders are held as descriptors, and names are looked up
 * relative to them. A file first lands under a temporary name, by a copy in
 * publish_without_replacing or a move in stage_by_moving; a hard link or a rename that refuses
 * taken names then gives it the final one. A StagedFile holds the state between those two steps
 * and undoes the first if the second never comes.
 */
#include "photo_archive/engine/destination_files.h"

#include "base/system_error.h"
#include "photo_archive/engine/errors.h"

#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so a caller that makes other system calls after the failure has to save
// errno and put it back first.
[[noreturn]] void system_failure(const std::string& what) { base::throw_errno(errno, what); }

[[noreturn]] void linked() {
    throw UnsafeDestinationError(QStringLiteral("Archive file path cannot contain a symbolic link."));
}

bool is_link_at(int folder_fd, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

void copy_all(int from, int to, const fs::path& source) {
    // In-kernel copy first; fall back to plain reads where the file systems refuse it.
    for (;;) {
        // Null offsets make the kernel advance both files' own positions, so if a refusal comes
        // after some bytes were copied, the reads below go on from that point. A call may copy
        // less than the 1 GiB asked for; 0 is the end of the source.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        system_failure(source.string());
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            system_failure(source.string());
        }
        if (n == 0) return;
        base::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

} // namespace

base::UniqueFd open_destination_folder(const fs::path& destination, const fs::path& relative_folder, bool create) {
    base::UniqueFd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) system_failure(destination.string());
    for (const auto& part : relative_folder) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") throw UnsafeDestinationError(QStringLiteral("Archive resource path must remain inside the destination."));
        int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means that something else made the entry in between; the second open then
            // takes it only if it is a real folder.
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) system_failure(name);
            fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // A link and a plain file in the way can give the same errno, so the entry itself is
            // looked at. That call may change errno, hence the saved copy.
            const int saved = errno;
            if (is_link_at(folder.get(), name)) linked();
            errno = saved;
            system_failure((destination / relative_folder).string());
        }
        folder = base::UniqueFd(fd);
    }
    return folder;
}

bool entry_exists_at(int folder_fd, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // Being unable to look, for example for lack of permission, must not pass for a free name.
    if (errno != ENOENT) system_failure(name);
    return false;
}

base::UniqueFd open_file_at(int folder_fd, const std::string& name) {
    base::UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) linked();
        system_failure(name);
    }
    return fd;
}

namespace {
constexpr std::string_view kTemporarySuffix = ".quillmere-tmp";
constexpr std::size_t kTemporaryIdLength = 12;

// The part of the final name that a temporary carries: all of it unless the temporary's name would pass
// the 255-byte limit, else its start, cut at a character boundary.
std::string temporary_stem(const std::string& name) {
    // Two dots, 12 digits and the 14-byte suffix take 28 bytes, which leaves 227 for the stem.
    constexpr std::size_t kLongest = 255 - (1 + 1 + kTemporaryIdLength + kTemporarySuffix.size());
    if (name.size() <= kLongest) return name;
    // A byte of the form 10xxxxxx continues a UTF-8 character. If a two-byte character fills bytes
    // 226 and 227, name[227] is its second byte, so end steps back to 226 and the character is
    // left out whole.
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end);
}

// Fresh random digits let several attempts at one name stand side by side. temporary_target takes
// this shape apart again, so the two must change together.
std::string temporary_name(const std::string& name) {
    return "." + temporary_stem(name) + "." +
           QUuid::createUuid().toString(QUuid::Id128).left(kTemporaryIdLength).toLower().toStdString() +
           std::string(kTemporarySuffix);
}

// The name stem a temporary was made for, or empty when `entry` is not shaped like one.
std::string temporary_target(const std::string& entry) {
    const std::size_t fixed = 1 + 1 + kTemporaryIdLength + kTemporarySuffix.size();
    if (entry.size() <= fixed || entry.front() != '.' || !entry.ends_with(kTemporarySuffix)) return {};
    // ".a.jpg.0123456789ab.quillmere-tmp" has 33 characters: id_start is 33 - 14 - 12 = 7, the dot
    // before it is at 6, and substr(1, 5) gives "a.jpg".
    const std::size_t id_start = entry.size() - kTemporarySuffix.size() - kTemporaryIdLength;
    if (entry[id_start - 1] != '.') return {};
    for (std::size_t i = id_start; i < id_start + kTemporaryIdLength; ++i) {
        const char c = entry[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    return entry.substr(1, id_start - 2);
}
} // namespace

bool is_publish_temporary_of(const std::string& entry, const std::string& name) {
    // Stems are compared, not names, so a name over 227 bytes is matched by its start. An empty
    // name is ruled out because its stem would equal the answer for entries that are no temporary.
    return !name.empty() && temporary_target(entry) == temporary_stem(name);
}

namespace {
// The names in the folder for which `wanted` holds.
std::vector<std::string> entries_where(int folder_fd, const std::function<bool(const std::string&)>& wanted) {
    // Opening "." gives this listing a position of its own, which a dup of folder_fd would share
    // with other listings. fdopendir takes the descriptor over, and closedir closes it.
    const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) system_failure("folder");
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        system_failure("folder");
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        if (wanted(entry->d_name)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return found;
}
} // namespace

std::size_t remove_publish_temporaries(int folder_fd, const std::set<std::string>& names) {
    std::set<std::string> stems;
    for (const auto& name : names) stems.insert(temporary_stem(name));
    // The names are gathered before the first removal, so the folder is not changed by this call
    // while it is being read.
    const auto doomed = entries_where(folder_fd, [&](const std::string& entry_name) {
        const std::string target = temporary_target(entry_name);
        return !target.empty() && stems.count(target) > 0;
    });
    std::size_t removed = 0;
    for (const auto& entry_name : doomed) {
        struct stat status {};
        if (::fstatat(folder_fd, entry_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        if (::unlinkat(folder_fd, entry_name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            system_failure(entry_name);
        }
    }
    return removed;
}

std::vector<std::string> publish_temporaries_of(int folder_fd, const std::string& name) {
    return entries_where(folder_fd, [&](const std::string& entry_name) {
        struct stat status {};
        return is_publish_temporary_of(entry_name, name) &&
               ::fstatat(folder_fd, entry_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
    });
}

// The map owns the descriptor: the returned number is good while its entry stays there, and the
// caller must not close it. The key is the relative folder alone, so one map serves one
// destination. A missing folder throws.
int destination_folder_in(const fs::path& destination, const fs::path& relative_folder,
                          std::map<fs::path, base::UniqueFd>& opened) {
    auto folder = opened.find(relative_folder);
    if (folder == opened.end()) {
        folder = opened.emplace(relative_folder, open_destination_folder(destination, relative_folder, false)).first;
    }
    return folder->second.get();
}

namespace {
// Gives the temporary its final name without replacing anything; the temporary is gone on every path.
bool link_in_place(int folder_fd, const std::string& temporary, const std::string& name, bool sync_folder) {
    // linkat fails with EEXIST on a taken name, where a plain rename would replace the file. The
    // unlink that follows can overwrite errno, so it is kept first.
    const bool linked = ::linkat(folder_fd, temporary.c_str(), folder_fd, name.c_str(), 0) == 0;
    const int error = errno;
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    if (!linked) {
        if (error == EEXIST) return false;
        errno = error;
        system_failure(name);
    }
    if (sync_folder) ::fsync(folder_fd);
    return true;
}

void set_modification_time(int fd, const std::optional<base::UtcTime>& modified_at, const std::string& name) {
    if (!modified_at) return;
    const auto micros = modified_at->time_since_epoch().count();
    // Rounds down, because tv_nsec must not be negative. For -1500000 microseconds, seconds is
    // -(2499999 / 1000000) = -2 and tv_nsec is (-1500000 + 2000000) * 1000 = 500000000.
    const auto seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>((micros - seconds * 1000000) * 1000);
    times[1] = times[0];
    if (::futimens(fd, times) != 0) system_failure(name);
}

enum class Moved { yes, other_file_system, name_taken };

// Renames without replacing anything; where the file system cannot promise that, a hard link and the
// removal of the old name do the same.
Moved move_no_replace(int from_folder, const std::string& from, int to_folder, const std::string& to) {
#if defined(__linux__)
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::yes;
    if (errno == EXDEV) return Moved::other_file_system;
    if (errno == EEXIST) return Moved::name_taken;
    // These three say that the flag or the call is not supported here, and lead on to the hard
    // link.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) system_failure(from);
#endif
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
        // EPERM is what a file system without hard links answers. The caller treats it like
        // another file system: the file cannot be moved this way.
        if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP) return Moved::other_file_system;
        if (errno == EEXIST) return Moved::name_taken;
        system_failure(from);
    }
    // If the old name cannot be removed, the new link is taken back, so that the file does not
    // stay under two names.
    if (::unlinkat(from_folder, from.c_str(), 0) != 0) {
        const int error = errno;
        ::unlinkat(to_folder, to.c_str(), 0);
        errno = error;
        system_failure(from);
    }
    return Moved::yes;
}

} // namespace

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is undone first, as its temporary would otherwise have no owner
        // left.
        discard();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        temporary_ = std::move(other.temporary_);
        origin_folder_ = std::move(other.origin_folder_);
        origin_name_ = std::move(other.origin_name_);
    }
    return *this;
}

// Works once: whether it returns or throws, folder_ ends up empty and the destructor finds nothing
// to undo. The file is closed at the start, so a caller that wants its data on disk before the
// name appears has to sync fd() beforehand.
bool StagedFile::publish(const std::string& name, bool sync_folder) {
    file_ = base::UniqueFd();
    if (origin_folder_) {
        // A moved file that cannot have its name goes back to staging, not away.
        Moved moved = Moved::name_taken;
        try {
            moved = move_no_replace(folder_.get(), temporary_, folder_.get(), name);
        } catch (...) {
            discard();
            throw;
        }
        if (moved != Moved::yes) {
            discard();
            return false;
        }
        if (sync_folder) ::fsync(folder_.get());
        folder_ = base::UniqueFd();
        origin_folder_ = base::UniqueFd();
        return true;
    }
    const base::UniqueFd folder = std::move(folder_);
    return link_in_place(folder.get(), temporary_, name, sync_folder);
}

// With folder_ empty no name is touched, so a second call, or one after publish, changes nothing
// on disk.
void StagedFile::discard() noexcept {
    // A moved file goes back to its staging place, for a later attempt to take up again.
    if (folder_ && !(origin_folder_ && ::renameat(folder_.get(), temporary_.c_str(), origin_folder_.get(),
                                                  origin_name_.c_str()) == 0)) {
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    }
    folder_ = base::UniqueFd();
    file_ = base::UniqueFd();
    origin_folder_ = base::UniqueFd();
}

std::optional<StagedFile> stage_by_moving(const fs::path& source, int folder_fd, const std::string& name,
                                          const std::optional<base::UtcTime>& modified_at) {
    const std::string source_name = source.filename().string();
    base::UniqueFd origin(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!origin) system_failure(source.parent_path().string());
    struct stat status {};
    if (::fstatat(origin.get(), source_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) system_failure(source.string());
    if (!S_ISREG(status.st_mode)) base::throw_errno(EINVAL, source);
    const std::string temporary = temporary_name(name);
    if (move_no_replace(origin.get(), source_name, folder_fd, temporary) != Moved::yes) return std::nullopt;
    StagedFile staged;
    try {
        base::UniqueFd file(::openat(folder_fd, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file) system_failure(name);
        // A StagedFile closes its folder, so it gets a descriptor of its own and the caller keeps
        // folder_fd.
        base::UniqueFd folder(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
        if (!folder) system_failure(name);
        staged = StagedFile(std::move(folder), std::move(file), temporary, std::move(origin), source_name);
        set_modification_time(staged.fd(), modified_at, name);
    } catch (...) {
        // Until staged is filled, no object would bring the file back, so it is renamed here;
        // afterwards origin has moved into staged.
        if (!staged) ::renameat(folder_fd, temporary.c_str(), origin.get(), source_name.c_str());
        throw;  // a staged file goes back as it is discarded
    }
    return staged;
}

bool publish_without_replacing(const fs::path& source, int folder_fd, const std::string& name,
                               const std::optional<base::UtcTime>& modified_at, bool sync_folder, StagedFile* staged) {
    base::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) system_failure(source.string());
    const std::string temporary = temporary_name(name);
    base::UniqueFd output(::openat(folder_fd, temporary.c_str(),
                                   (staged ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!output) system_failure(name);
    try {
        copy_all(input.get(), output.get(), source);
        // The data has to reach the disk before the name does, or a power loss could leave the
        // final name on an incomplete file. For a staged copy this falls to the caller, before
        // publish.
        if (!staged) base::fsync_fd(output.get());
        // Comes after the copy, since each write would set the modification time anew.
        set_modification_time(output.get(), modified_at, name);
        if (staged) {
            base::UniqueFd folder(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
            if (!folder) system_failure(name);
            *staged = StagedFile(std::move(folder), std::move(output), temporary);
            return true;
        }
        output.close();
    } catch (...) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        throw;
    }
    // Stands outside the try because link_in_place removes the temporary itself, also when it
    // fails.
    return link_in_place(folder_fd, temporary, name, sync_folder);
}

} // namespace quillmere::photo_archive
