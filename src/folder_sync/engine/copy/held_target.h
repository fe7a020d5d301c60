#pragma once

// The target side of every write and removal of a sync into a local folder, the cloud half's downloads
// included: folders held from the target root (made where missing, never entered through a link), files
// made without a name (or under one of the run's temporary names) and named only once complete, create-only
// where nothing stands, and a file that stands there replaced only while it is the file that was looked at and
// only where the run's expectations allow it.

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/run/target_expectations.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "base/held_folder.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::folder_sync {

// A target file that the sync would have replaced although it is not as the run saw it: the person's newer
// work. It is kept, and no later attempt of the run replaces it either.
class TargetRefused : public LocalFileError {
public:
    using LocalFileError::LocalFileError;
};

// The target folder is no longer where the run holds it: its path leads to another folder (a bare mount point
// once the disk left) or to nothing.
class TargetGone : public LocalFileError {
public:
    explicit TargetGone(const std::filesystem::path& target);
};

// The target root of one run, held from its start. Every folder the run writes in is reached from this
// descriptor, never through the path again, and before each write the path must still lead to it: a disk that
// left is neither written under its bare mount point nor, through the descriptor, any further.
class TargetRoot {
public:
    // Throws LocalFileError "target root is a symlink: {root}", or the error of the open.
    static std::shared_ptr<const TargetRoot> hold(const std::filesystem::path& target);
    // The same, making a target that does not exist yet (`made` tells) from the nearest folder above it, held,
    // and only while that folder is the one `seen` names (where the preview found the target): once its disk
    // has left, nothing is made under its bare mount point (TargetGone).
    static std::shared_ptr<const TargetRoot> make_and_hold(const std::filesystem::path& target,
                                                           const std::optional<TargetPlace>& seen, bool& made);

    const base::HeldFolder& folder() const noexcept { return folder_; }
    const std::filesystem::path& path() const noexcept { return folder_.path(); }
    // Whether the path still leads to the folder held (device and inode).
    bool reached() const;
    // TargetGone when it does not.
    void check() const;

private:
    explicit TargetRoot(base::HeldFolder folder);
    base::HeldFolder folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Told of each target folder made on the way: its relative POSIX path and the folder, held.
using FolderMade = std::function<void(const std::string& relative, const base::HeldFolder& folder)>;

// The target folders a run made, by identity. Nothing stood in such a folder before the run made it, so a new
// file may be made there under its own name at once: create-only keeps whatever someone else put there since.
class MadeFolders {
public:
    void add(const base::HeldFolder& folder);
    bool contains(const base::HeldFolder& folder) const;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> folders_;
};

// One folder below (or at) the target root, held.
class TargetFolder {
public:
    // Holds target_root / relative_folder ("" for the root), making the folders that are missing (each one
    // made is told to on_created, parents first). A link on the way fails with LocalFileError "target root is
    // a symlink: {root}" or "target path includes a symlink: {path}"; other errors pass as they are.
    static TargetFolder open(const std::filesystem::path& target_root, const std::string& relative_folder,
                             const FolderMade& on_created = {});

    // The same below a root the run holds: nothing is made once the root is gone (TargetGone), and what is
    // made later in this folder is checked against it too.
    static TargetFolder open(const std::shared_ptr<const TargetRoot>& target_root, const std::string& relative_folder,
                             const FolderMade& on_created = {});

    // The same without making anything: none when a folder on the way is missing.
    static std::optional<TargetFolder> find(const std::filesystem::path& target_root, const std::string& relative_folder);

    const base::HeldFolder& held() const noexcept { return folder_; }
    std::filesystem::path path_of(const std::string& name) const { return folder_.path_of(name); }
    // TargetGone when the folder lies below a held root that its path no longer reaches.
    void check_root() const {
        if (root_) root_->check();
    }

private:
    explicit TargetFolder(base::HeldFolder folder, std::shared_ptr<const TargetRoot> root = {})
        : folder_(std::move(folder)), root_(std::move(root)) {}
    base::HeldFolder folder_;
    std::shared_ptr<const TargetRoot> root_;
};

// A new file in a target folder, written through its descriptor and named only by commit(). Until then it has
// no name at all where the file system allows that (nothing of it survives a crash), else one of the run's
// temporary names; it is removed when dropped uncommitted.
class PreparedFile {
public:
    enum class Kind { unnamed_if_possible, named };

    // Throws std::system_error when the file cannot be made.
    static PreparedFile create(std::shared_ptr<const TargetFolder> folder, std::shared_ptr<OwnTemporaries> temporaries,
                               const std::string& name, std::int64_t size, mode_t mode = 0600,
                               Kind kind = Kind::unnamed_if_possible);
    // A file made at once under its own name, create-only, for a folder the run made (MadeFolders); none when
    // something stands there. Until it is committed it is the run's own: dropping it removes it (while it is
    // still the file made here). Throws std::system_error for any other failure.
    static std::optional<PreparedFile> create_in_place(std::shared_ptr<const TargetFolder> folder,
                                                       const std::string& name, std::int64_t size, mode_t mode);
    PreparedFile(PreparedFile&& other) noexcept;
    PreparedFile& operator=(PreparedFile&& other) noexcept;
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;
    ~PreparedFile();

    int fd() const noexcept { return fd_.get(); }
    std::int64_t size() const noexcept { return size_; }
    // The temporary's path, or the target's where the file has no name yet; for messages.
    std::filesystem::path path_for_messages() const;

    // Sets the permission bits (when given and not already so) and the access and modification times (when
    // given), then, for a file with a name, closes it so that a late write error shows before it counts as
    // copied. Throws std::system_error.
    void finish(std::optional<mode_t> mode, const struct timespec* times);
    void finish(const struct stat& source) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        finish(source.st_mode & 07777, times);
    }

    // Names it `name` in its folder. Where nothing stands the name is created and never replaces anything. A
    // regular file standing there is replaced only when `expectations` allow it (none: always) and only while it
    // is still the file looked at; otherwise TargetRefused, and it is kept. A link in the way fails with
    // LocalFileError "target path includes a symlink: {path}", anything else with an error of its own.
    void commit(const TargetExpectations* expectations, const std::string& name, const std::string& relative);

private:
    enum class Replaced { done, changed, vanished };
    PreparedFile(std::shared_ptr<const TargetFolder> folder, std::shared_ptr<OwnTemporaries> temporaries,
                 std::int64_t size)
        : folder_(std::move(folder)), temporaries_(std::move(temporaries)), size_(size) {}
    bool create_only(const std::string& name);
    void take_temporary_name(const std::string& name);
    Replaced replace(const std::string& name, const struct stat& seen);
    void done();
    void discard() noexcept;

    std::shared_ptr<const TargetFolder> folder_;
    std::shared_ptr<OwnTemporaries> temporaries_;
    base::UniqueFd fd_;
    std::string temp_name_;   // empty: no name (yet, or any more)
    std::string final_name_;  // made in place under this name
    std::optional<base::FileIdentity> identity_;  // of a file made in place, once finished
    std::optional<mode_t> mode_;                  // the permission bits it was made with
    std::int64_t size_ = 0;
    bool committed_ = false;
};

enum class RemoveWhat {
    regular_file,  // a regular file, or a link to one (the link is what goes)
    any_file,      // anything but a folder
};

// Removes the file at `relative` below the target root through folders held from it, while it is still the
// entry looked at; false when there was none to remove. before_remove runs once the file is found. A link on
// the way fails with LocalFileError "target path includes a symlink: {path}"; a folder on the way that is gone
// means no file.
bool remove_target_file(const std::filesystem::path& target_root, const std::filesystem::path& relative,
                        RemoveWhat what, const std::function<void()>& before_remove = {});

// Removes each of the folders (relative POSIX paths, in the order given) that is empty, through folders held
// from the target root. With `and_parents`, then its parents while they are empty, never the root itself.
void remove_empty_target_folders(const std::filesystem::path& target_root, const std::vector<std::string>& folders,
                                 bool and_parents = false);

} // namespace quillmere::folder_sync
