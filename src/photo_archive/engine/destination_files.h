#pragma once

// File-system steps inside a destination that never follow a symbolic link: folders are walked with
// openat from the destination, and a final file is published without replacing anything.

#include "base/safe_file.h"
#include "base/time_format.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::photo_archive {

// Opens destination/relative_folder component by component with O_NOFOLLOW, creating missing folders when
// asked. A linked component is UnsafeDestinationError "Archive file path cannot contain a symbolic link.";
// other failures are std::system_error.
base::UniqueFd open_destination_folder(const std::filesystem::path& destination,
                                       const std::filesystem::path& relative_folder, bool create);

// The same for a folder that files one after another are looked up in: opened once, kept in `opened`.
int destination_folder_in(const std::filesystem::path& destination, const std::filesystem::path& relative_folder,
                          std::map<std::filesystem::path, base::UniqueFd>& opened);

// Whether `name` exists in the folder (a link, even a broken one, counts).
bool entry_exists_at(int folder_fd, const std::string& name);

// A copy written (or a staged file moved) beside its final name and not yet published: unless it is
// published, its temporary is removed, or a moved file goes back where it came from; its data has not been
// forced to disk.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(base::UniqueFd folder, base::UniqueFd file, std::string temporary)
        : folder_(std::move(folder)), file_(std::move(file)), temporary_(std::move(temporary)) {}
    StagedFile(base::UniqueFd folder, base::UniqueFd file, std::string temporary, base::UniqueFd origin_folder,
               std::string origin_name)
        : folder_(std::move(folder)), file_(std::move(file)), temporary_(std::move(temporary)),
          origin_folder_(std::move(origin_folder)), origin_name_(std::move(origin_name)) {}
    StagedFile(StagedFile&& other) noexcept = default;
    StagedFile& operator=(StagedFile&& other) noexcept;
    ~StagedFile() { discard(); }

    explicit operator bool() const { return static_cast<bool>(folder_); }
    int fd() const { return file_.get(); }  // open for reading and writing until published
    // Gives the copy `name` without replacing anything; false when `name` was taken. The temporary is gone
    // afterwards either way.
    bool publish(const std::string& name, bool sync_folder);
    void discard() noexcept;

private:
    base::UniqueFd folder_;
    base::UniqueFd file_;
    std::string temporary_;
    base::UniqueFd origin_folder_;  // set for a moved file
    std::string origin_name_;
};

// Copies `source` into a temporary file in the folder, forces it to disk, gives it the modification time, and
// publishes it under `name` without replacing anything. False when `name` was taken; the temporary file is
// removed on every path. The new file has 0666 less the umask. With `sync_folder` false the caller forces the
// folder to disk before it records the file (once for many files). With `staged` given, it stops before the
// data is forced to disk and hands the copy over unpublished, so that many copies reach the disk together
// before any of them gets its name.
bool publish_without_replacing(const std::filesystem::path& source, int folder_fd, const std::string& name,
                               const std::optional<base::UtcTime>& modified_at, bool sync_folder = true,
                               StagedFile* staged = nullptr);

// Moves the file `source` beside `name` in the folder and hands it over unpublished like a staged copy of
// publish_without_replacing, with the modification time given: on one file system its bytes are not written a
// second time, so a staged file needs no room twice. Empty, with `source` left alone, when the folder is on
// another file system (or a temporary name is taken): then it is copied instead. The source is never replaced
// nor followed through a link.
std::optional<StagedFile> stage_by_moving(const std::filesystem::path& source, int folder_fd, const std::string& name,
                                          const std::optional<base::UtcTime>& modified_at);

// Whether `entry` is the temporary that publish_without_replacing or stage_by_moving makes for `name`:
// ".<name>.<12 lowercase hexadecimal digits>.quillmere-tmp".
bool is_publish_temporary_of(const std::string& entry, const std::string& name);

// Removes from the folder the regular files that are publish temporaries of any of `names` (a copy that was
// killed part-way leaves one); links and folders are left alone. Returns how many went.
std::size_t remove_publish_temporaries(int folder_fd, const std::set<std::string>& names);

// The regular files in the folder that are publish temporaries of `name`, by name.
std::vector<std::string> publish_temporaries_of(int folder_fd, const std::string& name);

// Opens a regular file in the folder for reading, never through a link.
base::UniqueFd open_file_at(int folder_fd, const std::string& name);

} // namespace quillmere::photo_archive
