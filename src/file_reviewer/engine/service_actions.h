#pragma once

#include "base/cancel.h"
#include "base/held_folder.h"
#include "base/safe_file.h"
#include "file_reviewer/engine/models.h"
#include "storage/provider_registry.h"
#include "trash/trash_service.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quillmere::file_reviewer {

// What a batch uses of the world; every empty member means the real thing.
struct FileActionServices {
    const storage::ProviderRegistry* registry = nullptr;                   // none: the default registry
    trash::TrashService* trash = nullptr;                                  // none: the system trash
    // Writes the source's bytes into the open temporary file of a local copy; none: a plain block copy.
    std::function<void(const std::filesystem::path& source, int destination_fd)> copy_contents;
    // False: local copies always go through a named ".part" file, as on file systems without unnamed ones.
    bool unnamed_temporaries = true;
};

// How one batch runs, whichever its action: the window fills in where and how, the worker what it reaches of the
// world (cancel, services, report). A delete reads only the root, report, cancel and services.
struct FileBatchOptions {
    // The scanned root (a cloud scan's display-name path): a local file is deleted only below it.
    std::filesystem::path root;
    std::optional<std::filesystem::path> destination_root;  // the local folder that receives the files
    // The destination folder as held when the person chose it, so that a disk that left since is never written
    // again under its bare mount point; none: held when the batch first needs it.
    std::shared_ptr<const base::HeldFolder> held_destination;
    bool preserve_structure = false;
    bool overwrite_conflicts = false;
    std::optional<std::filesystem::path> report_path;
    ShouldCancel should_cancel;
    FileActionServices services;
};

// One outcome per record, in input order. Local sources go through a ".part" file beside the
// destination and are verified by size and SHA-256 before they replace it; cloud sources are
// downloaded, and a cloud move checks the download against the scanned size (and the provider's
// content hash when there is one) before the cloud item is trashed.
// Throws FileReviewerActionError without a destination (nothing touched), and FileReviewerActionCancelled
// or FileReviewerActionError when the batch ends early; both then carry the outcomes of the records
// already handled as their partial result.
FileActionBatchResult copy_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options);
FileActionBatchResult move_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options);
// Local files go to the system trash (removed for good when it refuses); cloud files to the provider's. A
// local file goes only while it is the regular file below the root that its record describes.
FileActionBatchResult delete_files(const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options = {});

// The text report of a batch, when it has a report path.
void write_action_report(const FileActionBatchResult& result);

// ---- shared by the per-file procedures ----

// The destination folder no longer is the one the batch started with (its disk left, and the path now reaches the
// bare mount point or nothing): the batch stops before it writes anything more.
class FileReviewerDestinationUnavailable : public FileReviewerActionError {
public:
    explicit FileReviewerDestinationUnavailable(const std::filesystem::path& destination);
};

// A copy or move that keeps each file's folders below the scanned root, into that very root, would put every file
// onto itself: the batch is refused before anything is asked or touched. Told by folder identity, so a bind mount
// or a link that names the root again is the root. A destination inside the root or holding it is taken file by
// file (a file that would land on itself, or on another selected file, is kept); none then.
std::optional<QString> destination_overlap_refusal(const base::HeldFolder& scanned_root,
                                                   const base::HeldFolder& destination, bool preserve_structure);

// The roots of a batch, held once they are first needed (the destination from the start when one is given held).
class HeldRoots {
public:
    HeldRoots(std::filesystem::path source_root, std::optional<std::filesystem::path> destination_root,
              std::shared_ptr<const base::HeldFolder> held_destination = nullptr);

    // The scanned root; throws FileReviewerActionError when there is none or it cannot be opened.
    const base::HeldFolder& source() const;
    // The folder of a destination below the destination root, made when `create` (none when missing and not
    // made). A symbolic link on the way is a FileReviewerActionError; other failures throw std::system_error.
    std::optional<base::HeldFolder> destination_folder(const std::filesystem::path& relative, bool create) const;
    // Before each write: throws FileReviewerDestinationUnavailable when the destination's path no longer reaches
    // the folder held.
    void check_destination() const;
    // destination_overlap_refusal for these roots; none while either cannot be opened (each file then fails on
    // its own).
    std::optional<QString> overlap_refusal(bool preserve_structure) const;
    // Removes this program's stale ".part" files from a destination folder, once per folder and batch.
    void clean_once(const base::HeldFolder& folder) const;

private:
    std::filesystem::path source_root_;
    std::optional<std::filesystem::path> destination_root_;
    mutable std::optional<base::HeldFolder> source_;
    mutable std::optional<base::HeldFolder> destination_;
    mutable std::vector<std::pair<dev_t, ino_t>> cleaned_;
};

using FileKey = std::pair<dev_t, ino_t>;

// What a batch knows of the files it must not write over: those it placed itself, and the selected local sources
// (found once, when a target that may be replaced first exists).
class TransferLedger {
public:
    explicit TransferLedger(const std::vector<FileReviewFileRecord>& records) : records_(records) {}

    void placed(const FileKey& file) { placed_.insert(file); }
    bool was_placed(const FileKey& file) const { return placed_.count(file) != 0; }
    // Whether an existing target is one of the selected local sources.
    bool is_selected_source(const FileKey& file);

private:
    const std::vector<FileReviewFileRecord>& records_;
    std::set<FileKey> placed_;
    std::optional<std::set<FileKey>> sources_;  // none until first asked
};

struct TransferContext {
    const FileBatchOptions& options;
    bool remove_source = false;
    QString action_label;
    std::filesystem::path resolved_root;
    const HeldRoots& roots;
    TransferLedger& ledger;

    FileOutcome succeeded_outcome() const;
    FileOutcome failed_outcome() const;
    QString done_note() const;  // "Copied" or "Moved"
};

// A record of a transfer outcome; cloud records carry their item id.
FileActionRecord transfer_record(const FileReviewFileRecord& record, const std::filesystem::path& destination,
                                 FileOutcome outcome, const QString& note, bool changed_since_scan = false);

// The text of an error as it follows "Action failed: " or "Delete failed: "; for a system error only the
// system's text, since the record names the file already.
QString action_error_text(const std::exception& error);

// Where one transfer writes: its folder below the destination root, reached through held folders.
struct DestinationPlace {
    std::string name;
    std::optional<base::HeldFolder> folder;  // none while the folder does not exist yet
    std::optional<struct stat> existing;     // what stands at the name now (a link itself, not followed)
};
using FailureNote = std::function<void(const QString& message)>;
// Finds the destination's folder without making it; none, after `failed`, when a link stands on the way.
// Throws FileReviewerDestinationUnavailable.
std::optional<DestinationPlace> find_destination(const TransferContext& context, const std::filesystem::path& destination,
                                                 const FailureNote& failed);
// Makes the folder when it is missing; false, after `failed`, when a link stands on the way. Other failures
// throw, ending the batch.
bool make_destination_folder(const TransferContext& context, const std::filesystem::path& destination,
                             DestinationPlace& place, const FailureNote& failed);

// The path of a local record below the scanned root, for acting through held folders; none when it lies
// elsewhere.
std::optional<std::filesystem::path> path_below_root(const std::filesystem::path& path,
                                                     const std::filesystem::path& root,
                                                     const std::filesystem::path& resolved_root);

// The temporary of one transfer in its held destination folder. It is unnamed where the file system allows
// (nothing can be left behind), else ".quillmere-<random>-<inode>.part", a name that ties it to its own file
// and that clean_stale_part_files recognises. It holds a lock on the file while it lives, and removes a named
// temporary that was not placed.
class PartFile {
public:
    // unnamed=false: always a named file (a writer that needs a path).
    PartFile(const base::HeldFolder& folder, bool unnamed);
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    int fd() const { return fd_.get(); }
    // The temporary's name in its folder; empty while it is unnamed.
    const std::string& name() const { return name_; }
    // A path that reaches the named temporary through the held folder, for a writer that opens paths.
    std::filesystem::path writer_path() const;
    // Puts the temporary at `name` in its folder; replace=false refuses an existing entry (std::system_error
    // EEXIST). Afterwards it is no longer removed.
    void place(const std::string& name, bool replace);

private:
    void name_it();

    const base::HeldFolder& folder_;
    base::UniqueFd fd_;
    std::string name_;  // empty while unnamed
    bool placed_ = false;
};

// The name of a named temporary for the file with this inode.
std::string part_file_name(std::uint64_t random, ino_t inode);

// Removes the ".part" files in `folder` that this program left behind: a name from part_file_name whose
// inode is the file's own, this user's, and no longer locked by a transfer. Nothing else is touched.
void clean_stale_part_files(const base::HeldFolder& folder);

} // namespace quillmere::file_reviewer
