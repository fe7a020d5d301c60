/*
 * Reaches target folders through held descriptors, one path component at a time, and puts new
 * files there without overwriting what the caller did not expect. TargetRoot remembers the root's
 * device and inode, so that a root that was unmounted or swapped is noticed before files are made
 * or committed. TargetFolder walks down from the root, and PreparedFile makes a file in that
 * folder. A PreparedFile is created, written, finished and then committed under its name; if it is
 * destroyed before that, discard cleans up. The removal functions at the end use the same held
 * folders.
 */
#include "folder_sync/engine/copy/held_target.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

bool is_errno(const std::system_error& error, int number) { return error.code().value() == number; }

// A file without a name is named through its /proc entry: linkat with AT_EMPTY_PATH needs a privilege.
bool proc_fd_available() {
    // Looked up once per process; without /proc, PreparedFile::create goes straight to a file with
    // a temporary name.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::string proc_path(int fd) {
    // The prefix takes 14 characters and the largest descriptor 10 digits, so 32 bytes suffice.
    char text[32];
    std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
    return text;
}

// The process's umask, read without changing it (umask(2) can only set it, which other threads would see).
std::optional<mode_t> process_umask() {
    // Read on first use and then kept, so a umask set later in the process is not seen here.
    static const std::optional<mode_t> value = []() -> std::optional<mode_t> {
        FILE* status = std::fopen("/proc/self/status", "re");
        if (!status) return std::nullopt;
        char line[256];
        std::optional<mode_t> found;
        while (std::fgets(line, sizeof line, status)) {
            unsigned int mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = static_cast<mode_t>(mask);
                break;
            }
        }
        std::fclose(status);
        return found;
    }();
    return value;
}

// The permission bits a file made with `mode` has; none when that cannot be known.
std::optional<mode_t> mode_made(mode_t mode) {
    const std::optional<mode_t> mask = process_umask();
    if (!mask) return std::nullopt;
    // 0666 under a umask of 022 gives 0644. The last mask leaves only the permission bits, without
    // setuid, setgid or sticky.
    return mode & ~*mask & 0777;
}

// Device and inode identify the folder itself, so the result stays the same when it is renamed.
std::pair<dev_t, ino_t> identity_of(const base::HeldFolder& folder) {
    struct stat st{};
    if (::fstat(folder.fd(), &st) != 0) throw_errno(errno, folder.path());
    return {st.st_dev, st.st_ino};
}

// Empty parts are dropped: "a//b/" gives "a" and "b", and "" gives no parts, which makes walk_down
// return the root itself.
std::vector<std::string> components(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::size_t end = slash == std::string::npos ? relative.size() : slash;
        if (end > start) parts.push_back(relative.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

base::HeldFolder open_target_root(const fs::path& target_root) {
    try {
        return base::HeldFolder::open_root(target_root);
    } catch (const std::system_error& error) {
        if (is_errno(error, ELOOP)) throw LocalFileError(ELOOP, "target root is a symlink: " + target_root.string());
        throw;
    }
}

// One folder below `parent`, made when missing; `made` tells whether this call made it.
base::HeldFolder open_child(const base::HeldFolder& parent, const std::string& name, bool create, bool& made) {
    made = false;
    // The open comes first, since most calls would find the folder there. If it is missing, the
    // first round makes it and the second opens it; a folder that is missing again in the second
    // round ends in the ENOENT error.
    for (int attempt = 0;; ++attempt) {
        try {
            return parent.open_folder(name);
        } catch (const std::system_error& error) {
            // Not a folder when opened, yet a folder or a link now: a link stood there at the open.
            struct stat now{};
            const bool swapped = is_errno(error, ENOTDIR) &&
                                 ::fstatat(parent.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 (S_ISLNK(now.st_mode) || S_ISDIR(now.st_mode));
            if (is_errno(error, ELOOP) || swapped) {
                throw LocalFileError(ELOOP, "target path includes a symlink: " + parent.path_of(name).string());
            }
            if (!create || !is_errno(error, ENOENT) || attempt > 0) throw;
        }
        if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0) {
            // On EEXIST another thread or program made the folder first: made stays false, and the
            // next round opens theirs.
            made = true;
        } else if (errno != EEXIST) {
            throw_errno(errno, "cannot create", parent.path_of(name));
        }
    }
}

// The folder `parts` below `root`, each held from the one above it.
base::HeldFolder walk_down(base::HeldFolder current, const std::vector<std::string>& parts, bool create,
                           const FolderMade& on_created) {
    std::string so_far;
    for (const std::string& part : parts) {
        // With "a" present and "b" and "c" missing, on_created is told "a/b" and then "a/b/c",
        // each before anything is made inside it.
        so_far = so_far.empty() ? part : so_far + '/' + part;
        bool made = false;
        current = open_child(current, part, create, made);
        if (made && on_created) on_created(so_far, current);
    }
    return current;
}

} // namespace

TargetGone::TargetGone(const fs::path& target)
    : LocalFileError(ENODEV, "target folder is no longer available: " + target.string()) {}

TargetRoot::TargetRoot(base::HeldFolder folder) : folder_(std::move(folder)) {
    // Read from the held descriptor, not from the path, so the identity belongs to the folder that
    // is really open.
    const struct stat st = folder_.status();
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

std::shared_ptr<const TargetRoot> TargetRoot::hold(const fs::path& target) {
    return std::shared_ptr<const TargetRoot>(new TargetRoot(open_target_root(target)));
}

namespace {

// The folder `levels` above the target, and the path from it down to the target.
std::pair<fs::path, fs::path> split_target(const fs::path& target, int levels) {
    fs::path above = fs::absolute(target).lexically_normal();
    // A trailing slash leaves an empty last name after normalising, which would otherwise count as
    // one of the levels.
    if (!above.has_filename() && above.has_parent_path()) above = above.parent_path();
    fs::path below;
    // "/mnt/disk/backup/photos" with 2 levels gives "/mnt/disk" and "backup/photos".
    for (int i = 0; i < levels; ++i) {
        below = below.empty() ? above.filename() : above.filename() / below;
        above = above.parent_path();
    }
    return {above, below};
}

bool is_place(const struct stat& st, const TargetPlace& place) {
    return st.st_dev == place.device && st.st_ino == place.inode;
}

} // namespace

std::shared_ptr<const TargetRoot> TargetRoot::make_and_hold(const fs::path& target, const std::optional<TargetPlace>& seen,
                                                            bool& made) {
    made = false;
    const std::optional<TargetPlace> now = TargetPlace::of(target);
    // When no place is known or no level has to be made, hold opens the target or reports why it
    // cannot.
    if (!now || now->levels_up == 0) return hold(target);
    const auto [above, below] = split_target(target, now->levels_up);
    const base::HeldFolder folder = base::HeldFolder::open_root(above, base::RootLink::follow);
    const struct stat st = folder.status();
    // Without an earlier look there is nothing to compare. At the same depth the folder must have
    // the same device and inode; at another depth, as when part of the path was made since, the
    // earlier place judges the target itself.
    const bool as_seen = !seen || (seen->levels_up == now->levels_up ? is_place(st, *seen) : seen->holds(target));
    // The folder was opened after the look, so it is compared with that too. If a disk was
    // unmounted in between, the path leads to the bare mount point on another device, and no
    // folders are made there.
    if (!is_place(st, *now) || !as_seen) throw TargetGone(target);
    base::HeldFolder root = folder.open_or_create_folders(below);
    made = true;
    return std::shared_ptr<const TargetRoot>(new TargetRoot(std::move(root)));
}

// Looks the path up afresh and compares it with the folder held. A held descriptor keeps working
// after its folder was moved or its disk detached, so only this shows that the path still leads
// there.
bool TargetRoot::reached() const {
    struct stat now{};
    return ::stat(path().c_str(), &now) == 0 && S_ISDIR(now.st_mode) && now.st_dev == device_ && now.st_ino == inode_;
}

void TargetRoot::check() const {
    if (!reached()) throw TargetGone(path());
}

void MadeFolders::add(const base::HeldFolder& folder) {
    // Taken before the lock, so that a slow file system does not keep other threads waiting.
    const auto identity = identity_of(folder);
    const std::lock_guard lock(mutex_);
    folders_.insert(identity);
}

bool MadeFolders::contains(const base::HeldFolder& folder) const {
    const auto identity = identity_of(folder);
    const std::lock_guard lock(mutex_);
    return folders_.contains(identity);
}

TargetFolder TargetFolder::open(const fs::path& target_root, const std::string& relative_folder,
                                const FolderMade& on_created) {
    return TargetFolder(walk_down(open_target_root(target_root), components(relative_folder), true, on_created));
}

TargetFolder TargetFolder::open(const std::shared_ptr<const TargetRoot>& target_root, const std::string& relative_folder,
                                const FolderMade& on_created) {
    target_root->check();
    // walk_down gives up each folder as it steps into the next, so it gets a duplicate and the
    // shared root stays open.
    return TargetFolder(walk_down(target_root->folder().duplicate(), components(relative_folder), true, on_created),
                        target_root);
}

std::optional<TargetFolder> TargetFolder::find(const fs::path& target_root, const std::string& relative_folder) {
    try {
        return TargetFolder(walk_down(open_target_root(target_root), components(relative_folder), false, {}));
    } catch (const LocalFileError&) {
        // A link on the way must reach the caller as an error and not pass for a missing folder.
        throw;
    } catch (const std::system_error& error) {
        // ENOTDIR means that something other than a folder stands on the way, so the folder looked
        // for does not exist either.
        if (is_errno(error, ENOENT) || is_errno(error, ENOTDIR)) return std::nullopt;
        throw;
    }
}

PreparedFile PreparedFile::create(std::shared_ptr<const TargetFolder> folder, std::shared_ptr<OwnTemporaries> temporaries,
                                  const std::string& name, std::int64_t size, mode_t mode, Kind kind) {
    if (!temporaries) {
        static const auto unrecorded = std::make_shared<OwnTemporaries>();
        temporaries = unrecorded;
    }
    // Tested before the file is made, so that nothing is written into a folder the target path no
    // longer leads to.
    folder->check_root();
    PreparedFile file(std::move(folder), std::move(temporaries), size);
    const base::HeldFolder& held = file.folder_->held();
    // Remembered so that finish can skip fchmod when the wanted mode is already there; if unknown,
    // finish sets the mode.
    file.mode_ = mode_made(mode);
    if (kind == Kind::unnamed_if_possible && proc_fd_available()) {
        // A file without a name disappears with its last descriptor, so a crash leaves nothing to
        // clean up. O_EXCL is left out because it would forbid giving the file a name later.
        file.fd_ = base::UniqueFd(::openat(held.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file.fd_) return file;
        // A file system without such files: the named way below.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            throw_errno(errno, "cannot create a file in", held.path());
        }
    }
    auto made = held.create_unique_file([&](int) { return file.temporaries_->name_for(name); }, mode);
    // A filled temp_name_ marks the file as named from here on: create_only renames it instead of
    // linking it, and discard unlinks it.
    file.temp_name_ = std::move(made.first);
    file.fd_ = std::move(made.second);
    return file;
}

std::optional<PreparedFile> PreparedFile::create_in_place(std::shared_ptr<const TargetFolder> folder,
                                                          const std::string& name, std::int64_t size, mode_t mode) {
    folder->check_root();
    PreparedFile file(std::move(folder), nullptr, size);
    const base::HeldFolder& held = file.folder_->held();
    // O_EXCL makes sure that the file is new, so an existing one is not truncated or written to;
    // the caller gets none instead.
    file.fd_ = base::UniqueFd(::openat(held.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.fd_) {
        if (errno == EEXIST) return std::nullopt;
        throw_errno(errno, held.path_of(name));
    }
    // Set only after the open succeeded: discard removes a file by this name, and before that
    // point the name could be another program's.
    file.final_name_ = name;
    file.mode_ = mode_made(mode);
    return file;
}

// The names are exchanged for empty ones, since a plain move leaves a string's content unspecified
// and the old object's discard could then remove the file that now belongs to this one.
PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : folder_(std::move(other.folder_)), temporaries_(std::move(other.temporaries_)), fd_(std::move(other.fd_)),
      temp_name_(std::exchange(other.temp_name_, {})), final_name_(std::exchange(other.final_name_, {})),
      identity_(other.identity_), mode_(other.mode_), size_(other.size_), committed_(other.committed_) {}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is dropped first, while its folder and descriptor are still at
        // hand.
        discard();
        folder_ = std::move(other.folder_);
        temporaries_ = std::move(other.temporaries_);
        fd_ = std::move(other.fd_);
        temp_name_ = std::exchange(other.temp_name_, {});
        final_name_ = std::exchange(other.final_name_, {});
        identity_ = other.identity_;
        mode_ = other.mode_;
        size_ = other.size_;
        committed_ = other.committed_;
    }
    return *this;
}

PreparedFile::~PreparedFile() { discard(); }

fs::path PreparedFile::path_for_messages() const {
    if (!folder_) return {};
    if (!final_name_.empty()) return folder_->path_of(final_name_);
    return folder_->path_of(temp_name_.empty() ? std::string("(new file)") : temp_name_);
}

// Call it after the last write, as a later one would change the modification time again. An absent
// mode or null times leave that property as it is.
void PreparedFile::finish(std::optional<mode_t> mode, const struct timespec* times) {
    if (mode && mode != mode_) {
        if (::fchmod(fd_.get(), *mode) != 0) throw_errno(errno, path_for_messages());
        mode_ = mode;
    }
    if (times && ::futimens(fd_.get(), times) != 0) throw_errno(errno, path_for_messages());
    if (!final_name_.empty()) {
        // discard needs the identity to recognise the file once the descriptor is closed, so it is
        // read now, after mode and times are set.
        struct stat st{};
        if (::fstat(fd_.get(), &st) != 0) throw_errno(errno, path_for_messages());
        identity_ = base::FileIdentity::of(st);
    }
    // Closing here brings out a late write error before commit. A file without a name must stay
    // open: its descriptor is all that keeps it, and create_only links it through that.
    if (!temp_name_.empty() || !final_name_.empty()) {
        try {
            fd_.close();
        } catch (const std::system_error& error) {
            throw_errno(error.code().value(), path_for_messages());
        }
    }
}

// Gives the file its name only if the name is free; false means taken, with nothing changed. Both
// ways test and take the name in one step, so a file that appears at the last moment is not
// overwritten.
bool PreparedFile::create_only(const std::string& name) {
    const base::HeldFolder& held = folder_->held();
    if (temp_name_.empty()) {
        // The /proc entry is itself a link; AT_SYMLINK_FOLLOW makes linkat name the open file
        // behind it.
        if (::linkat(AT_FDCWD, proc_path(fd_.get()).c_str(), held.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        throw_errno(errno, held.path_of(name));
    }
    try {
        held.rename_entry(temp_name_, held, name, /*replace=*/false);
        // Cleared so that discard does not later remove something else that took this name.
        temp_name_.clear();
        return true;
    } catch (const std::system_error& error) {
        if (is_errno(error, EEXIST)) return false;
        throw_errno(error.code().value(), held.path_of(name));
    }
}

// The exchange in replace needs two names, so a file without one gets a temporary here; a later
// round of commit finds it already set. Taken names are tried again, nine tries in all.
void PreparedFile::take_temporary_name(const std::string& name) {
    if (!temp_name_.empty()) return;
    const base::HeldFolder& held = folder_->held();
    for (int attempt = 0;; ++attempt) {
        std::string temp = temporaries_->name_for(name);
        if (::linkat(AT_FDCWD, proc_path(fd_.get()).c_str(), held.fd(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_name_ = std::move(temp);
            return;
        }
        if (errno != EEXIST || attempt >= 8) throw_errno(errno, "cannot create", held.path_of(temp));
    }
}

// Swaps the new file with the one at `name` and only then checks what came out, so no moment lies
// between check and swap in which another file could be lost. `seen` must be the status that
// commit judged.
PreparedFile::Replaced PreparedFile::replace(const std::string& name, const struct stat& seen) {
    take_temporary_name(name);
    const base::HeldFolder& held = folder_->held();
    const base::FileIdentity expected = base::FileIdentity::of(seen);
    if (::renameat2(held.fd(), temp_name_.c_str(), held.fd(), name.c_str(), RENAME_EXCHANGE) == 0) {
        // The file that stood there now has the temporary's name: it goes only if it is the one looked at.
        const auto old = held.stat_entry(temp_name_);
        if (old && base::FileIdentity::of(*old) == expected) {
            // The new file already stands under its name, so a failure to remove the old one is
            // only noted and the replacement still counts as done.
            if (::unlinkat(held.fd(), temp_name_.c_str(), 0) != 0 && errno != ENOENT) temporaries_->left_behind();
            temp_name_.clear();
            return Replaced::done;
        }
        // It was another file, so both are swapped back; the temporary's name then means the new
        // file again, and discard can remove it.
        if (::renameat2(held.fd(), temp_name_.c_str(), held.fd(), name.c_str(), RENAME_EXCHANGE) != 0) {
            // The other file keeps the temporary's name; it is not this program's to remove.
            const fs::path kept = held.path_of(temp_name_);
            temp_name_.clear();
            throw TargetRefused(errno, "target file changed while it was replaced and was kept as " + kept.string());
        }
        return Replaced::changed;
    }
    // The target went away after it was looked at; commit then tries to create the name instead.
    if (errno == ENOENT) return Replaced::vanished;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw_errno(errno, held.path_of(name));
    // No exchange on this file system: the last look is the check.
    const auto now = held.stat_entry(name);
    if (!now) return Replaced::vanished;
    if (!(base::FileIdentity::of(*now) == expected)) return Replaced::changed;
    held.rename_entry(temp_name_, held, name, /*replace=*/true);
    temp_name_.clear();
    return Replaced::done;
}

void PreparedFile::commit(const TargetExpectations* expectations, const std::string& name, const std::string& relative) {
    folder_->check_root();
    // A file made in place already has its name; marking it as committed is what keeps discard
    // from removing it.
    if (!final_name_.empty() && final_name_ == name) {
        committed_ = true;
        return;
    }
    const base::HeldFolder& held = folder_->held();
    auto target_text = [&] { return held.path_of(name).string(); };
    // Each round first tries the free name, then judges the file that holds it, then replaces that
    // file. The state can change between these steps, so a name that vanishes starts a new round,
    // up to five in all.
    for (int round = 0;; ++round) {
        if (create_only(name)) return done();
        const auto st = held.stat_entry(name);
        if (!st) {
            if (round < 4) continue;  // taken and freed again: try once more to create it
            throw_errno(EEXIST, held.path_of(name));
        }
        if (S_ISLNK(st->st_mode)) throw LocalFileError(ELOOP, "target path includes a symlink: " + target_text());
        if (!S_ISREG(st->st_mode)) throw LocalFileError(S_ISDIR(st->st_mode) ? EISDIR : EEXIST, "target path is not a file: " + target_text());
        // Without expectations, a regular file at the name is replaced whatever its state.
        if (expectations) {
            const auto verdict = expectations->verdict(relative, *st);
            if (verdict == TargetExpectations::Verdict::appeared) {
                throw TargetRefused(EEXIST, "target file appeared after " + expectations->seen_by() +
                                                " and was kept: " + target_text());
            }
            if (verdict == TargetExpectations::Verdict::changed) {
                throw TargetRefused(EEXIST, "target file changed after " + expectations->seen_by() +
                                                " and was kept: " + target_text());
            }
        }
        // Passing on the status just judged ties the verdict to the file that is swapped out.
        switch (replace(name, *st)) {
        case Replaced::done: return done();
        case Replaced::vanished:
            if (round < 4) continue;
            throw_errno(ENOENT, held.path_of(name));
        case Replaced::changed:
            throw TargetRefused(EEXIST, "target file changed while it was replaced and was kept: " + target_text());
        }
    }
}

// A file that began without a name is still open here, since finish closes only named ones. A
// failing close is thrown although the file already stands under its name.
void PreparedFile::done() {
    committed_ = true;
    if (fd_) {
        try {
            fd_.close();
        } catch (const std::system_error& error) {
            throw_errno(error.code().value(), path_for_messages());
        }
    }
}

// Drops what was not committed: a file made in place, a temporary, or a file without a name. It
// runs from the destructor and from move assignment, so failures are swallowed or noted, not
// thrown.
void PreparedFile::discard() noexcept {
    if (!final_name_.empty() && !committed_ && folder_) {
        // Made in place and never taken: it goes while it is the file made here.
        struct stat st{};
        // If finish did not get as far as reading the identity, the open descriptor still can, so
        // this comes before the close.
        if (!identity_ && fd_ && ::fstat(fd_.get(), &st) == 0) identity_ = base::FileIdentity::of(st);
        fd_ = base::UniqueFd();
        try {
            // Removed only while the entry is still that same file; one that another program put
            // there stays.
            if (identity_) folder_->held().remove_if_same(final_name_, *identity_);
        } catch (const std::system_error&) {
            // It stays as a copy of its source; the next preview shows what it is.
        }
    }
    final_name_.clear();
    if (!temp_name_.empty() && folder_) {
        if (::unlinkat(folder_->held().fd(), temp_name_.c_str(), 0) != 0 && errno != ENOENT && temporaries_) {
            temporaries_->left_behind();
        }
    }
    temp_name_.clear();
    // For a file without a name this is the whole clean-up, as closing the descriptor frees its
    // data.
    fd_ = base::UniqueFd();
}

bool remove_target_file(const fs::path& target_root, const fs::path& relative, RemoveWhat what,
                        const std::function<void()>& before_remove) {
    const std::vector<std::string> parts = base::relative_components(relative);
    std::string parent;
    // "a/b/c.txt" gives the parent "a/b" and leaves "c.txt" as the name; `relative` must have at
    // least one component.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
    const std::optional<TargetFolder> target = TargetFolder::find(target_root, parent);
    if (!target) return false;
    const base::HeldFolder* folder = &target->held();
    const std::string& name = parts.back();
    const auto st = folder->stat_entry(name);
    if (!st || S_ISDIR(st->st_mode)) return false;
    if (what == RemoveWhat::regular_file && !S_ISREG(st->st_mode)) {
        // A link that leads to a regular file is accepted as well, but it is the link that gets
        // removed. A dangling link or one to a folder gives false.
        struct stat followed{};
        if (!S_ISLNK(st->st_mode) || ::fstatat(folder->fd(), name.c_str(), &followed, 0) != 0 || !S_ISREG(followed.st_mode)) {
            return false;
        }
    }
    // Runs only when a removal is about to be tried. The identity was read before it, so a file
    // swapped during the callback is not removed in its place.
    if (before_remove) before_remove();
    return folder->remove_if_same(name, base::FileIdentity::of(*st));
}

// Works as far as it can: a folder that is not empty or cannot be opened is left, and the next one
// in the list is tried. Without `and_parents`, "a/b" must be listed before "a" for both to go.
void remove_empty_target_folders(const fs::path& target_root, const std::vector<std::string>& folders, bool and_parents) {
    std::optional<base::HeldFolder> root;
    try {
        root.emplace(open_target_root(target_root));
    } catch (const std::system_error&) {
        return;
    }
    for (const std::string& folder : folders) {
        std::vector<std::string> parts = components(folder);
        // With `and_parents`, "a/b/c" is tried first, then "a/b", then "a", up to the first that
        // stays. The root has no parts and so is not removed.
        while (!parts.empty()) {
            try {
                std::string parent;
                for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
                const base::HeldFolder holder = parent.empty() ? root->duplicate() : root->open_folder(parent);
                if (!holder.remove_empty_folder(parts.back())) break;
            } catch (const std::system_error&) {
                break;
            }
            if (!and_parents) break;
            parts.pop_back();
        }
    }
}

} // namespace quillmere::folder_sync
