/*
 * Carries out a confirmed sync that has at least one cloud side. A run compares a fresh preview
 * with the authorized one, lists both sides again for ids and times, copies the source-only and
 * changed files, and then, for a mirror, deletes the target-only ones. Each copy goes through one
 * per-file step: a download into the local target, or an upload whose bytes come from an opened
 * local file or, between two clouds, from a temporary file. Worker threads share one runtime,
 * which keeps clients per thread and remembers the cloud folders already resolved. Failures leave
 * as exceptions, so an error while copying means no deletion starts.
 */
#include "folder_sync/cloud/provider_sync.h"

#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/config/config_validation.h"
#include "folder_sync/engine/copy/mirror_delete.h"
#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/preview/report.h"
#include "folder_sync/engine/scan/own_temporaries.h"
#include "errors/sync_errors.h"

#include "base/error.h"
#include "base/number_format.h"
#include "base/paths.h"
#include "base/held_folder.h"
#include "base/safe_file.h"
#include "base/system_error.h"
#include "base/worker_pool.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync::cloud {

namespace {

const QString LABEL_SCANNING_FILES = QStringLiteral("Scanning files");

QString grouped(std::int64_t value) { return base::group_digits(value); }

QString provider_of(const storage::StorageLocation& location) {
    return provider_display_name(storage::normalize_provider_key(location.provider()));
}

// How a log line names the place of a record: "local:{root}" or "{provider}:{root id}:{path}".
QString location_label(const std::optional<storage::StorageLocation>& location) {
    // A failure line uses this for a path that has no source record, so the absent location gets a
    // word of its own instead of an error.
    if (!location) return QStringLiteral("unknown");
    if (location->is_local()) {
        const auto& root = location->local_path();
        // A missing path is written out rather than demanded with require_local_path(), because
        // this label is built while another error is being reported.
        return QStringLiteral("local:") + (root ? base::to_qstring(*root) : QStringLiteral("(unavailable)"));
    }
    return location->provider() + QLatin1Char(':') + location->root_id() + QLatin1Char(':') + location->provider_path();
}

// "{kind}: {text}" of an error in flight, for the failure lines.
QString describe_error(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is reached. The system_error handler has
    // to stand before the std::exception one, its base, or the error number would never be logged.
    // A full disk, for instance, ends in "No space left on device errno=28" on Linux.
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        QString text = QString::fromStdString(e.code().message());
        if (e.code().value() != 0) text += QStringLiteral(" errno=") + QString::number(e.code().value());
        return QString::fromStdString(exception_type_name(e)) + QStringLiteral(": ") + text;
    } catch (const std::exception& e) {
        const QString kind = QString::fromStdString(exception_type_name(e));
        const QString text = QString::fromUtf8(e.what());
        // An exception with an empty text repeats its type name, so the line never ends in a bare
        // colon.
        return kind + QStringLiteral(": ") + (text.isEmpty() ? kind : text);
    } catch (...) {
        return QStringLiteral("unknown: unknown error");
    }
}

// A stop by the user can arrive as OperationCanceled or as a storage error that marks a cancelled
// request. The failure loggers ask here first, so that neither form is written to the log as a
// failed file.
bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceled&) {
        return true;
    } catch (const storage::StorageError& e) {
        return e.is_operation_canceled();
    } catch (...) {
        return false;
    }
}

// Runs `step`, turning a local file-system error into the sync error of that action and stage.
template <class Step>
auto local_step(const QString& action, const QString& stage, Step&& step) {
    // Only std::system_error, which includes std::filesystem::filesystem_error, is translated.
    // Anything else, such as a SyncError or StorageError thrown inside the step, passes through
    // with its own type and code. The step's result is returned by value; a step without one works
    // too.
    try {
        return step();
    } catch (const std::system_error& error) {
        raise_local_sync_error(error, action, stage);
    }
}

// A provider path becomes a local path only when every component is one plain name: "..", an absolute path or
// a separator inside a name would put the file somewhere else on disk.
fs::path checked_local_relative_path(const std::string& relative_path) {
    const QString text = QString::fromStdString(relative_path);
    // Empty parts are kept by this split, so a stray slash is not silently dropped: "a//b" reaches
    // the check as "a", "" and "b".
    const QStringList parts = text.split(QLatin1Char('/'));
    bool valid = !text.isEmpty();
    for (const QString& part : parts) {
        // A zero character needs its own test because system calls end a name there: a file "a\0b"
        // would be created as "a", which is not the name that was checked.
        if (!storage::is_single_path_component(part) || part.contains(QChar(0))) valid = false;
    }
    if (!valid) {
        const QString message = QStringLiteral("Quillmere could not sync '%1' because its name cannot be used on this computer.")
                                    .arg(text);
        throw SyncError(message, SyncFailureDetails{
                                     .error_code = QStringLiteral("sync_invalid_remote_path"),
                                     .error_stage = QStringLiteral("write"),
                                     .backend = QStringLiteral("builtin"),
                                     .user_action_context = QStringLiteral("sync_running"),
                                     .safe_message = QStringLiteral(
                                         "A cloud file has a name that cannot be used as a local file name. Rename it, "
                                         "then rerun Preview and try again."),
                                 });
    }
    return fs::path(relative_path);
}

// The path by which a client that opens files by path reaches exactly the file held open here, whatever
// happens to the folders on the way meanwhile.
fs::path held_file_path(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

// A temporary file of a cloud-to-cloud transfer in the output folder, removed when the step ends, whichever way.
class OutputTemporary {
public:
    // The folder is opened first and the file is created through it, so creation and the later
    // removal act on the same folder even if its path is renamed or replaced in between.
    explicit OutputTemporary(const fs::path& output_dir) : folder_(base::HeldFolder::open_root(output_dir)) {
        static const OwnTemporaries names;
        auto made = folder_.create_unique_file([&](int) { return names.name_for("transfer"); }, 0666);
        name_ = std::move(made.first);
        fd_ = std::move(made.second);
    }
    // One object owns the name. A copy's destructor would remove the file while the other object
    // still needed it.
    OutputTemporary(const OutputTemporary&) = delete;
    OutputTemporary& operator=(const OutputTemporary&) = delete;
    // The members are still alive while this body runs, so the held folder is open for the unlink.
    // A failed removal is ignored, as a destructor has no way to report it.
    ~OutputTemporary() { ::unlinkat(folder_.fd(), name_.c_str(), 0); }

    // For log lines and messages only; reading and writing go through held_path().
    fs::path path() const { return folder_.path_of(name_); }
    // Valid only while this object lives: the path names a descriptor number, and once that is
    // closed the number can belong to another file.
    fs::path held_path() const { return held_file_path(fd_.get()); }

private:
    base::HeldFolder folder_;
    std::string name_;
    base::UniqueFd fd_;
};

// The text is a verb phrase because raise_local_sync_error puts it after "could not". It names the
// source's provider, since the temporary file receives the bytes downloaded from there.
QString temporary_action(ProviderSyncRuntime& runtime) {
    return QStringLiteral("create a temporary file for the %1 transfer").arg(provider_of(runtime.source_location()));
}

// The two paths mean the same file. temp_path is the readable one for the log, while held_path,
// such as "/proc/self/fd/17", is what the client writes to. The caller must keep that descriptor
// open until this returns.
void download(const EntryRecord& source_record, const fs::path& temp_path, const fs::path& held_path,
              const ShouldCancel& should_cancel, ProviderSyncRuntime& runtime) {
    runtime.logger().log(QStringLiteral("Downloading %1 file %2 into temp file: %3")
                             .arg(provider_of(runtime.source_location()), source_record.item_id, base::to_qstring(temp_path)));
    runtime.read_client().download_file(source_record.item_id, held_path, should_cancel);
}

// Checks the name, holds the target folder, fills a temporary file, sets its time and then commits
// it under the final name. Nothing acts on the final name before the commit, so a download that
// fails or is cancelled leaves an earlier file there as it was.
void download_into_local_target(const SyncConfig& config, const std::string& relative_path,
                                const EntryRecord& source_record, const ShouldCancel& should_cancel,
                                ProviderSyncRuntime& runtime) {
    const fs::path& root = config.target_location().require_local_path();
    // Checked before any folder is opened or made, so a refused name leaves no trace on disk.
    const fs::path relative = checked_local_relative_path(relative_path);
    const fs::path destination = root / relative;
    Logger& logger = runtime.logger();
    logger.log(QStringLiteral("Preparing local destination: ") + base::to_qstring(destination));
    // Every step acts through the folder held here: one swapped for a link meanwhile leads nowhere else.
    const auto folder = local_step(QStringLiteral("create the target folder"), QStringLiteral("write"), [&] {
        // For "a/b/c.txt" the parent is "a/b" and the name below is "c.txt"; a file directly in
        // the root has an empty parent.
        const std::string parent = relative.parent_path().generic_string();
        // A run that holds its target root reaches the folder through that root. Only without one
        // is the root opened again by its path.
        return std::make_shared<const TargetFolder>(runtime.target_root() ? TargetFolder::open(runtime.target_root(), parent)
                                                                          : TargetFolder::open(root, parent));
    });
    const std::string name = relative.filename().string();
    PreparedFile temp = local_step(temporary_action(runtime), QStringLiteral("temp"), [&] {
        return PreparedFile::create(folder, runtime.temporaries(), name, 0, 0666, PreparedFile::Kind::named);
    });
    download(source_record, temp.path_for_messages(), held_file_path(temp.fd()), should_cancel, runtime);

    // Without a time from the provider no time is set, and the file keeps the one it got from
    // being written.
    if (source_record.modified_epoch) {
        // Set on the temporary file, so the file appears at its place complete with its time.
        local_step(QStringLiteral("preserve the source file modified time on the local target file"),
                   QStringLiteral("write"), [&] {
                       // Access and modification time both get the source's whole second with zero
                       // nanoseconds. The preview compares whole-second times, so the copied file
                       // matches its source there the next time.
                       const struct timespec times[2] = {{*source_record.modified_epoch, 0},
                                                         {*source_record.modified_epoch, 0}};
                       temp.finish(std::nullopt, times);
                   });
    }
    logger.log(QStringLiteral("Moving downloaded temp file into local destination: %1 -> %2")
                   .arg(base::to_qstring(temp.path_for_messages()), base::to_qstring(destination)));
    local_step(QStringLiteral("move the downloaded file into the target folder"), QStringLiteral("write"), [&] {
        temp.commit(nullptr, name, relative.generic_string());
    });
    // Logged only after the commit, because the line names the destination and until then the time
    // was set on the temporary file alone.
    if (source_record.modified_epoch) {
        logger.log(QStringLiteral("Preserved local file modified time: %1 -> %2")
                       .arg(base::to_qstring(destination), QString::number(*source_record.modified_epoch)));
    }
}

// The local source file, open through folders held from the source root.
base::UniqueFd open_local_source(const fs::path& root, const fs::path& relative) {
    // The chosen source root may itself be a link and is followed; the folders below it are then
    // reached from the held root and not by resolving the full path again.
    const base::HeldFolder source_root = base::HeldFolder::open_root(root, base::RootLink::follow);
    const base::HeldEntry entry = base::hold_entry(source_root, relative);
    // O_NONBLOCK keeps the open from hanging when a pipe with no writer has taken the file's
    // place, and O_NOCTTY keeps a terminal from becoming the process's controlling one. What was
    // really opened is checked below.
    base::UniqueFd fd(::openat(entry.folder.fd(), entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) base::throw_errno(errno, entry.path());
    struct stat st{};
    // The check is made on the open descriptor and not on the path, so the object examined is the
    // very one that will be read.
    if (::fstat(fd.get(), &st) != 0) base::throw_errno(errno, entry.path());
    // A folder, pipe or device found at this path counts as a missing file, hence ENOENT.
    if (!S_ISREG(st.st_mode)) base::throw_errno(ENOENT, entry.path());
    return fd;
}

// Resolves the parent folder in the cloud, gets a local descriptor that holds the source's bytes,
// and uploads from it. The parent comes first, so if it cannot be found or made, no time is spent
// on a download between two clouds.
void upload_into_cloud_target(const SyncConfig& config, const std::string& relative_path,
                              const EntryRecord& source_record, const EntryRecord* target_record,
                              const ShouldCancel& should_cancel, ProviderSyncRuntime& runtime) {
    storage::RemoteProviderClient& client = runtime.write_client();
    const storage::StorageLocation& target = config.target_location();
    const fs::path relative(relative_path);
    const std::string parent = relative.parent_path().generic_string();
    // For "a/b/c.txt" this is the id of "a/b", made if needed; for a file at the top it is the id
    // of the target root.
    const QString parent_id = runtime.ensure_remote_parent_folder(target, parent, should_cancel);
    const QString name = base::to_qstring(relative.filename());

    // Declared outside the branches because upload_from only names a descriptor owned by one of
    // these two. Were either to end with its branch, the path would be dead before upload_file
    // reads it.
    std::optional<OutputTemporary> temp;
    base::UniqueFd local_source;
    fs::path upload_source;
    fs::path upload_from;
    if (config.source_location().is_local()) {
        upload_source = config.source_location().require_local_path() / relative;
        local_source = open_local_source(config.source_location().require_local_path(), relative);
        upload_from = held_file_path(local_source.get());
    } else {
        // Only creating the temporary file counts as a local step; the download below stays
        // outside, so its errors are not relabelled as the "temp" stage.
        local_step(temporary_action(runtime), QStringLiteral("temp"), [&] { temp.emplace(config.output_dir()); });
        upload_source = temp->path();
        upload_from = temp->held_path();
        download(source_record, upload_source, upload_from, should_cancel, runtime);
    }
    // The id comes from the target listing made for this run. It tells the client which existing
    // file the upload belongs to; no record at this path means a new file.
    const std::optional<QString> existing_id =
        target_record ? std::optional<QString>(target_record->item_id) : std::nullopt;
    runtime.logger().log(QStringLiteral("Uploading local file to %1: source=%2 parent_id=%3 name=%4 existing_file_id=%5")
                             .arg(provider_of(target), base::to_qstring(upload_source), parent_id, name,
                                  existing_id.value_or(QStringLiteral("(new)"))));
    client.upload_file(parent_id, name, upload_from,
                       {.should_cancel = should_cancel,
                        .source_modified_epoch = source_record.modified_epoch,
                        .drive_id = target.container_id(),
                        .existing_file_id = existing_id});
}

// Jobs of one list on a pool: the outcomes are drained on the calling thread as they finish; the first
// failure or a cancel stops every job that has not started, and the running ones end before it leaves. A
// failure stops the others on its own thread, before on_failure(index, error) reports it there, so no job
// starts once the failure can be seen.
template <class Job, class OnFailure, class OnDone>
void run_jobs_in_pool(std::size_t count, int workers, const ShouldCancel& should_cancel, Job&& job,
                      OnFailure&& on_failure, OnDone&& on_done) {
    // Read and set by several threads, hence atomic. The count below needs no such care, since it
    // is touched only where outcomes are drained, on the calling thread.
    std::atomic<bool> stop{false};
    std::int64_t finished = 0;
    base::WorkerPool pool({.workers = workers, .on_finished = [&](std::size_t) {
        if (stop.load()) return;  // a job that saw the stop did nothing
        try {
            // A cancel is looked for after each finished job. The flag is set before the exception
            // goes on, so that queued jobs return at once instead of starting new transfers while
            // the pool winds down.
            raise_if_cancelled(should_cancel);
        } catch (...) {
            stop.store(true);
            throw;
        }
        // Counts completions, not positions: if job 4 finishes first, on_done gets 1.
        on_done(++finished);
    }});
    for (std::size_t index = 0; index < count; ++index) {
        // The index is copied because the loop variable moves on before the job runs. The rest is
        // captured by reference, which holds because this function does not leave before its jobs
        // have ended.
        const auto queued = pool.submit([&, index](int) {
            if (stop.load()) return;
            try {
                job(index);
            } catch (...) {
                stop.store(true);
                on_failure(index, std::current_exception());
                throw;
            }
        });
        // No value from submit ends the queueing; the jobs already accepted are still waited for
        // below.
        if (!queued.has_value()) break;
    }
    pool.wait();
}

// The pointer leads into the map, so it holds only as long as the map does and the record is not
// removed. The lookup is by exact path, and a missing one gives nullptr.
const EntryRecord* find_record(const EntryRecords& records, const std::string& path) {
    const auto found = records.find(path);
    return found == records.end() ? nullptr : &found->second;
}

// For a path that the preview wanted copied but that the later source listing no longer holds. The
// stage name is the same for a cloud source.
[[noreturn]] void raise_source_vanished(const std::string& path) {
    throw SyncError(QStringLiteral("Source file is no longer available: %1").arg(QString::fromStdString(path)),
                    SyncFailureDetails{
                        .error_code = QStringLiteral("provider_source_missing"),
                        .error_stage = QStringLiteral("stale_local_state"),
                        .backend = QStringLiteral("builtin"),
                        .user_action_context = QStringLiteral("sync_running"),
                        .safe_message = QStringLiteral("A source file changed or disappeared during sync. Run "
                                                       "Preview again before trying the sync."),
                    });
}

} // namespace

ProviderSyncRuntime::ProviderSyncRuntime(Logger& logger, std::shared_ptr<storage::VendorRequestBudget> request_budget,
                                         storage::StorageLocation source_location,
                                         storage::StorageLocation target_location,
                                         const storage::ProviderRegistry& registry)
    : logger_(logger), registry_(registry), budget_(std::move(request_budget)), source_(std::move(source_location)),
      target_(std::move(target_location)) {
    // Adapters are looked up once, here, before worker threads use the runtime. A local side keeps
    // an empty adapter, which side_client treats as a misuse if a client is asked for it.
    if (source_.is_remote()) source_adapter_ = registry_.adapter_for(source_.provider());
    if (target_.is_remote()) target_adapter_ = registry_.adapter_for(target_.provider());
}

ProviderSyncRuntime::~ProviderSyncRuntime() = default;

// The lock covers only finding or adding the entry. The caller then uses the reference without it,
// which works because each thread touches only its own entry; clients_ must therefore be a
// container whose elements stay in place when others are added.
ProviderSyncRuntime::ThreadClients& ProviderSyncRuntime::thread_clients() {
    std::lock_guard lock(clients_mutex_);
    return clients_[std::this_thread::get_id()];
}

// Reading means the source side and writing the target side. A client is made when a thread first
// needs it and reused for that thread's later files, so a worker in a download-only run never
// builds a write client.
storage::RemoteProviderClient& ProviderSyncRuntime::side_client(bool write_access) {
    ThreadClients& clients = thread_clients();
    std::unique_ptr<storage::RemoteProviderClient>& client = write_access ? clients.write : clients.read;
    if (!client) {
        const auto& adapter = write_access ? target_adapter_ : source_adapter_;
        if (!adapter) {
            throw std::logic_error(write_access ? "the target of this run is not a cloud folder"
                                                : "the source of this run is not a cloud folder");
        }
        // All clients get the same budget object, so requests from every thread and from both
        // sides count against one allowance.
        client = adapter->client(
            {.write_access = write_access, .location = write_access ? target_ : source_, .request_budget = budget_});
    }
    return *client;
}

storage::RemoteProviderClient& ProviderSyncRuntime::read_client() { return side_client(false); }
storage::RemoteProviderClient& ProviderSyncRuntime::write_client() { return side_client(true); }

// Walks down from the root one name at a time, each id found being the parent for the next name.
// The first thread to need a folder asks the provider; others wait for its answer. Without that,
// two uploads into a new folder "a" could both find it absent and both try to create it.
QString ProviderSyncRuntime::ensure_remote_parent_folder(const storage::StorageLocation& target_location,
                                                         const std::string& relative_parent,
                                                         const ShouldCancel& should_cancel) {
    QString folder_id = target_location.root_id();
    // Files at the top of the target need no folder and no request.
    if (relative_parent.empty() || relative_parent == ".") return folder_id;
    const auto adapter = target_location == target_ && target_adapter_
                             ? target_adapter_
                             : registry_.adapter_for(target_location.provider());
    // Entries are kept apart by provider, root and container, so equal paths in different targets
    // never share an id. A target without a container uses an empty field there.
    const QString prefix = storage::normalize_provider_key(target_location.provider()) + QLatin1Char('\n') +
                           target_location.root_id() + QLatin1Char('\n') +
                           target_location.container_id().value_or(QString()) + QLatin1Char('\n');
    QString so_far;
    for (const QString& name : QString::fromStdString(relative_parent).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name == QLatin1String(".")) continue;
        // The key takes the whole path so far and not just the name: "x/img" and "y/img" are
        // different folders. For "a/b" the loop looks up "a" and then "a/b".
        so_far = so_far.isEmpty() ? name : so_far + QLatin1Char('/') + name;
        const QString key = prefix + so_far;

        std::shared_ptr<RemoteParentResolution> resolution;
        bool owner = false;
        {
            // Held for the lookup and the insertion together, so exactly one thread finds the key
            // absent and becomes its owner. It is released before the provider is asked, which
            // lets other folders be resolved meanwhile.
            std::lock_guard lock(folders_mutex_);
            auto found = folders_.find(key);
            if (found == folders_.end()) {
                resolution = std::make_shared<RemoteParentResolution>();
                folders_.emplace(key, resolution);
                owner = true;
            } else if (const QString* id = std::get_if<QString>(&found->second)) {
                // Already settled by an earlier file, so the walk goes straight on to the next
                // name.
                folder_id = *id;
                continue;
            } else {
                resolution = std::get<std::shared_ptr<RemoteParentResolution>>(found->second);
            }
        }

        if (owner) {
            try {
                // Runs with no lock held, since it may wait on the network. By now the parent's id
                // is settled, so an owner never waits for another thread's folder while others
                // wait for its own.
                const QString id = adapter->ensure_child_folder(write_client(), folder_id, name, should_cancel);
                {
                    std::lock_guard lock(resolution->mutex);
                    resolution->folder_id = id;
                    resolution->finished = true;
                }
                resolution->done.notify_all();
                std::lock_guard lock(folders_mutex_);
                // The plain id replaces the pending entry once the waiters have been told. A
                // thread that comes in between still finds the finished resolution, and waiters
                // keep their own shared pointer, so the replacement cannot take it from under
                // them.
                folders_[key] = id;
                folder_id = id;
            } catch (...) {
                {
                    std::lock_guard lock(resolution->mutex);
                    // The waiting threads get this same error. The map entry stays, so a later
                    // request for the folder in this run fails likewise without asking the
                    // provider again.
                    resolution->error = std::current_exception();
                    resolution->finished = true;
                }
                resolution->done.notify_all();
                throw;
            }
        } else {
            std::unique_lock lock(resolution->mutex);
            // The condition covers spurious wake-ups as well as an owner that finished before this
            // wait began. A cancel is not watched for here; it arrives as the owner's error when
            // the owner's own request is cancelled.
            resolution->done.wait(lock, [&] { return resolution->finished; });
            if (resolution->error) std::rethrow_exception(resolution->error);
            folder_id = resolution->folder_id;
        }
    }
    return folder_id;
}

void raise_local_sync_error(const std::system_error& error, const QString& action, const QString& stage) {
    // Only these two categories carry errno values here. A code 2 from some other category would
    // otherwise be taken for ENOENT; it becomes 0 and is reported by its text in the last branch.
    const int number = error.code().category() == std::generic_category() || error.code().category() == std::system_category()
                           ? error.code().value()
                           : 0;
    QString code;
    QString error_stage = stage;
    QString message;
    QString safe;
    if (number == ENOENT) {
        code = QStringLiteral("sync_local_file_missing");
        // A missing item overrides the caller's stage, whatever step met it, because it means that
        // the folders have moved on since the preview.
        error_stage = QStringLiteral("stale_local_state");
        message = QStringLiteral("Quillmere could not %1 because a local file or folder was no longer available.").arg(action);
        safe = QStringLiteral("Quillmere could not %1 because a local source or target item changed or disappeared "
                              "during sync. Run Preview again before trying the sync.")
                   .arg(action);
    } else if (number == EACCES || number == EPERM || number == EROFS) {
        code = QStringLiteral("sync_local_permission_denied");
        message = QStringLiteral("Quillmere could not %1 because the local filesystem denied access.").arg(action);
        safe = QStringLiteral("Quillmere could not %1 because the local filesystem denied access. Check local file "
                              "permissions and folder access, then rerun Preview and try again.")
                   .arg(action);
    } else if (number == ENOSPC) {
        code = QStringLiteral("sync_local_disk_full");
        message = QStringLiteral("Quillmere could not %1 because the destination disk is full.").arg(action);
        safe = QStringLiteral("Quillmere could not %1 because the destination disk ran out of space. Free up disk "
                              "space, then rerun Preview and try again.")
                   .arg(action);
    } else {
        // The reason is the system's text for the number, else the exception's own text, and a
        // fixed phrase when both are blank.
        QString reason = number != 0 ? QString::fromUtf8(std::strerror(number)) : QString();
        if (reason.trimmed().isEmpty()) reason = QString::fromUtf8(error.what());
        // Trailing stops go because the sentence below adds its own: "Disk error.." becomes "Disk
        // error". The second trim is for a blank that stood before the stops, as in "Disk error
        // .".
        reason = reason.trimmed();
        while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
        reason = reason.trimmed();
        if (reason.isEmpty()) reason = QStringLiteral("an unexpected local filesystem error");
        code = QStringLiteral("sync_local_io_error");
        message = QStringLiteral("Quillmere could not %1 because the local filesystem returned an error.").arg(action);
        safe = QStringLiteral("Quillmere could not %1. The local filesystem reported: %2. Check the target folder, "
                              "output folder, and available disk space, then try again.")
                   .arg(action, reason);
    }
    // The error number decides the code and the advice, while the caught error travels along as
    // the cause. That cause is a copy of type std::system_error, even when a derived type was
    // caught.
    throw SyncError(message,
                    SyncFailureDetails{
                        .error_code = code,
                        .error_stage = error_stage,
                        .backend = QStringLiteral("builtin"),
                        .is_retryable = false,
                        .user_action_context = QStringLiteral("sync_running"),
                        .safe_message = safe,
                    },
                    std::make_exception_ptr(error));
}

// The target alone decides the direction: a local one means a download, and a cloud one an upload,
// even when the source is a cloud too. target_record matters only for the upload, where it may be
// null.
void sync_one_path(const SyncConfig& config, const std::string& relative_path, const EntryRecord& source_record,
                   const EntryRecord* target_record, const ShouldCancel& should_cancel, ProviderSyncRuntime& runtime) {
    const bool source_local = config.source_location().is_local();
    const bool target_local = config.target_location().is_local();
    if (source_local && target_local) throw std::logic_error("a provider sync needs a cloud side");
    if (target_local) {
        download_into_local_target(config, relative_path, source_record, should_cancel, runtime);
    } else {
        upload_into_cloud_target(config, relative_path, source_record, target_record, should_cancel, runtime);
    }
}

// Copies the listed paths one after another or on a pool, with the same transfer, failure log and
// progress report for both. The first error ends the copying and reaches the caller; files copied
// before it stay.
void sync_paths_parallel(const SyncConfig& config, const std::vector<std::string>& sync_paths,
                         const EntryRecords& source_entries, const EntryRecords& target_entries,
                         const ShouldCancel& should_cancel, const ProgressCallback& progress, int transfer_workers,
                         ProviderSyncRuntime& runtime) {
    const auto n = static_cast<std::int64_t>(sync_paths.size());
    const QString n_text = grouped(n);
    Logger& logger = runtime.logger();
    auto transfer = [&](std::size_t index) {
        const std::string& path = sync_paths[index];
        const EntryRecord* source = find_record(source_entries, path);
        // The paths come from the preview and the records from a later listing, so a file removed
        // in between shows up here as a null record.
        if (!source) raise_source_vanished(path);
        sync_one_path(config, path, *source, find_record(target_entries, path), should_cancel, runtime);
    };
    auto log_failure = [&](std::size_t index, const std::exception_ptr& error) {
        if (is_cancellation(error)) return;
        const std::string& path = sync_paths[index];
        // Looked up again instead of taken from the transfer, because a missing record may be the
        // very failure being logged.
        const EntryRecord* source = find_record(source_entries, path);
        logger.log(QStringLiteral("Provider sync file transfer failed: path=%1 source=%2 target=%3 error=%4")
                       .arg(QString::fromStdString(path),
                            source && source->side_location ? location_label(std::make_optional(source->location()))
                                                            : location_label(std::nullopt),
                            location_label(config.target_location()), describe_error(error)));
    };
    auto report = [&](std::int64_t done) {
        emit_progress(progress, LABEL_SYNC_IN_PROGRESS,
                      {.detail = QStringLiteral("%1 of %2 files").arg(grouped(done), n_text),
                       .done = done,
                       .total = std::max<std::int64_t>(n, 1)});
    };

    // With a single file or worker the calling thread does the work itself, in list order. An
    // empty list also comes this way and returns without a report.
    if (n <= 1 || transfer_workers <= 1) {
        for (std::int64_t i = 1; i <= n; ++i) {
            raise_if_cancelled(should_cancel);
            logger.log(QStringLiteral("Syncing [%1/%2]: %3")
                           .arg(grouped(i), n_text, QString::fromStdString(sync_paths[static_cast<std::size_t>(i - 1)])));
            try {
                transfer(static_cast<std::size_t>(i - 1));
            } catch (...) {
                log_failure(static_cast<std::size_t>(i - 1), std::current_exception());
                throw;
            }
            report(i);
        }
        return;
    }
    run_jobs_in_pool(
        sync_paths.size(), transfer_workers, should_cancel,
        [&](std::size_t index) {
            // The number is the file's place in the list, so with several workers these lines can
            // appear out of order; progress counts finished files instead. "[3/5]" may be logged
            // while progress still says "1 of 5 files".
            logger.log(QStringLiteral("Syncing [%1/%2]: %3")
                           .arg(grouped(static_cast<std::int64_t>(index) + 1), n_text,
                                QString::fromStdString(sync_paths[index])));
            transfer(index);
        },
        log_failure, report);
}

// A cloud file is removed by its item id, so it needs the record. A local one is removed by its
// path, and the record is not looked at.
void delete_target_only_path(const SyncConfig& config, const std::string& relative_path,
                             const EntryRecord* target_record, const ShouldCancel& should_cancel,
                             ProviderSyncRuntime& runtime) {
    const storage::StorageLocation& target = config.target_location();
    if (!target.is_local()) {
        // A file that the second listing no longer holds is already gone.
        if (!target_record) return;
        runtime.write_client().trash_file(target_record->item_id, should_cancel);
        return;
    }
    const fs::path& root = target.require_local_path();
    // The same check as for downloads: a ".." in the path must never lead a delete out of the
    // target folder.
    const fs::path relative = checked_local_relative_path(relative_path);
    const fs::path file = root / relative;
    local_step(QStringLiteral("delete the local target-only file"), QStringLiteral("delete"), [&] {
        // Looked at and removed through the folder that holds it, so that a folder swapped for a link after the
        // look cannot send the delete outside the target.
        remove_target_file(root, relative, RemoveWhat::any_file, [&] {
            runtime.logger().log(QStringLiteral("Deleting local target-only file: ") + base::to_qstring(file));
        });
    });
    // Comes after the removal, since until then the folder still holds at least this file.
    remove_empty_target_parents(config, file.parent_path());
}

void delete_target_only_paths_parallel(const SyncConfig& config, const std::vector<std::string>& target_only_paths,
                                       const EntryRecords& target_entries, const ShouldCancel& should_cancel,
                                       const ProgressCallback& progress, int delete_workers,
                                       ProviderSyncRuntime& runtime) {
    const auto n = static_cast<std::int64_t>(target_only_paths.size());
    const QString n_text = grouped(n);
    Logger& logger = runtime.logger();
    // Sent before the first deletion, so the display leaves the copying label even if that
    // deletion takes long.
    emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                  {.detail = n_text + QStringLiteral(" files queued"), .done = 0, .total = n});
    auto report = [&](std::int64_t done) {
        emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                      {.detail = QStringLiteral("%1 of %2 files").arg(grouped(done), n_text), .done = done, .total = n});
    };
    auto remove = [&](std::size_t index) {
        const std::string& path = target_only_paths[index];
        delete_target_only_path(config, path, find_record(target_entries, path), should_cancel, runtime);
    };

    if (n <= 1 || delete_workers <= 1) {
        for (std::int64_t i = 1; i <= n; ++i) {
            // Asked before each file, so a cancel leaves the remaining target-only files in place.
            raise_if_cancelled(should_cancel);
            const std::string& path = target_only_paths[static_cast<std::size_t>(i - 1)];
            logger.log(QStringLiteral("Deleting target-only [%1/%2]: %3").arg(grouped(i), n_text, QString::fromStdString(path)));
            remove(static_cast<std::size_t>(i - 1));
            report(i);
        }
        return;
    }
    run_jobs_in_pool(
        target_only_paths.size(), delete_workers, should_cancel, remove,
        [&](std::size_t index, const std::exception_ptr& error) {
            if (is_cancellation(error)) return;
            logger.log(QStringLiteral("Provider target-only cleanup failed: path=%1 error=%2")
                           .arg(QString::fromStdString(target_only_paths[index]), describe_error(error)));
        },
        report);
}

// Returns 0 both when files were synced and when there was nothing to do; every failure or cancel
// leaves as an exception. The order is fixed: confirm the preview, prepare the target, list both
// sides, copy, then delete.
int run_provider_sync(const SyncConfig& config, const ProviderSyncOptions& options) {
    const ShouldCancel& should_cancel = options.should_cancel;
    const ProgressCallback& progress = options.progress;
    ensure_output_directory(config.output_dir());
    const ResolvedSyncConcurrency concurrency = config.resolve_concurrency();

    Logger logger(options.log_file.resolve(config), options.stream);
    // Has to come before the first log line, which it would otherwise wipe.
    if (options.reset_log_file) logger.reset();
    auto provider_key = [](const storage::StorageLocation& location) {
        return location.is_local() ? QString::fromLatin1(storage::LOCAL_PROVIDER_KEY)
                                   : storage::normalize_provider_key(location.provider());
    };
    logger.log(QStringLiteral("Provider-backed sync starting: source=%1 (%2) target=%3 (%4)")
                   .arg(config.source_display_name(), provider_key(config.source_location()),
                        config.target_display_name(), provider_key(config.target_location())));

    // The block spans preview, listings and transfers, so a cancelled storage request in any of
    // them ends as the same SyncCancelled.
    try {
        const FolderSyncRunStore store(options.db_path);
        // Nothing is looked at, let alone changed, for a preview that is no longer the confirmed one.
        store.require_preview(options.authorized_preview, config);
        const PreviewResult preview =
            run_provider_preview(config, should_cancel, progress, options.activity, options.providers);
        // The folders may have changed since the user confirmed. If, say, a file has since been
        // added to the source, its path is new among the source-only ones and the run stops here,
        // before anything is created, copied or deleted.
        assert_preview_matches_authorized(preview, options.db_path, options.authorized_preview);

        const DifferenceResult diff{.total_files = preview.total_source_files,
                                    .missing = to_relative_paths(preview.source_only),
                                    .changed = to_relative_paths(preview.changed)};
        print_diff_summary(diff, logger, to_relative_paths(preview.target_only));
        std::shared_ptr<OwnTemporaries> temporaries;
        std::shared_ptr<const TargetRoot> target_root;
        if (config.target_location().is_local() && !config.dry_run()) {
            const fs::path& root = config.target_location().require_local_path();
            // Made only now that the person confirmed, and held: a disk that leaves is not written under its
            // mount point.
            bool made = false;
            target_root = local_step(QStringLiteral("open the target folder"), QStringLiteral("write"), [&] {
                return TargetRoot::make_and_hold(root, TargetPlace::parse(store.preview_target_place(options.authorized_preview)),
                                                 made);
            });
            if (made) logger.log(QStringLiteral("Created target folder: ") + base::to_qstring(root));
            // Runs before this run records its own temporaries, so the cleanup concerns only what
            // earlier runs left behind.
            remove_own_temporaries(options.db_path, root, logger);
            temporaries = OwnTemporaries::record(options.db_path, root);
        }

        const PathList sync_paths = preview.sync_paths();
        // Copied into vectors because the jobs address their paths by index.
        const std::vector<std::string> to_copy(sync_paths.begin(), sync_paths.end());
        const std::vector<std::string> target_only(preview.target_only.begin(), preview.target_only.end());
        const bool mirror = config.delete_extra_target_files();
        // Target-only files count as work only for a mirror: with nothing to copy and four extra
        // files in the target, a plain sync ends here. This also spares the second listing.
        if (to_copy.empty() && (!mirror || target_only.empty())) {
            // Part of the source was never seen, so the run must not report that both sides are in
            // sync.
            if (!preview.unreadable_source_folders.empty()) {
                throw unread_source_folders_error(config, preview.unreadable_source_folders);
            }
            emit_activity(options.activity, QStringLiteral("Source and target are already in sync. Nothing to sync."));
            return 0;
        }

        const auto n = static_cast<std::int64_t>(to_copy.size());
        if (n > 0) {
            emit_progress(progress, LABEL_SYNC_IN_PROGRESS,
                          {.detail = QStringLiteral("Preparing remote file operations"), .done = 0,
                           .total = std::max<std::int64_t>(n, 1)});
        } else {
            emit_progress(progress, LABEL_DELETING_TARGET_ONLY,
                          {.detail = QStringLiteral("Preparing remote cleanup"), .done = 0,
                           .total = static_cast<std::int64_t>(target_only.size())});
        }

        const QStringList patterns = config.effective_exclude_patterns();
        // The preview supplies which paths to act on; these listings supply the item ids, sizes
        // and times the transfers need. They use the configuration's effective exclude patterns
        // and no progress callback.
        const CollectionResult source_entries =
            collect_entries(config.fields().source_location, patterns, should_cancel, {}, LABEL_SCANNING_FILES,
                            concurrency.scan_workers, options.providers);
        const CollectionResult target_entries =
            collect_entries(config.fields().target_location, patterns, should_cancel, {}, LABEL_SCANNING_FILES,
                            concurrency.scan_workers, options.providers);

        // Decides only whose default budget applies when the configuration sets none. Between two
        // clouds it is the source's provider.
        const storage::StorageLocation& first_cloud =
            config.source_location().is_remote() ? config.source_location() : config.target_location();
        const storage::VendorRequestBudgetConfig budget_config =
            concurrency.request_budget ? *concurrency.request_budget
                                       : storage::default_vendor_request_budget_config(first_cloud.provider());
        ProviderSyncRuntime runtime(logger, storage::vendor_request_budget(budget_config.provider_key, budget_config),
                                    config.source_location(), config.target_location(),
                                    options.providers.providers());
        // Both are set before any worker starts, as the download step reads them from worker
        // threads. For a cloud target they stay empty.
        runtime.set_temporaries(temporaries);
        runtime.set_target_root(target_root);

        // A mirror with only deletions gets here with n = 0; the total is then given as 1, never
        // 0.
        emit_progress(progress, LABEL_SYNC_IN_PROGRESS,
                      {.detail = grouped(n) + QStringLiteral(" files queued"), .done = 0,
                       .total = std::max<std::int64_t>(n, 1)});
        // Copying must finish without an error before the deletion below is reached. A failed or
        // cancelled transfer thus leaves the target-only files untouched.
        sync_paths_parallel(config, to_copy, source_entries.records, target_entries.records, should_cancel, progress,
                            concurrency.transfer_workers, runtime);
        if (mirror && !target_only.empty()) {
            delete_target_only_paths_parallel(config, target_only, target_entries.records, should_cancel, progress,
                                              concurrency.delete_workers, runtime);
        }
        // Raised only at the end, so the files that could be read are copied before the run is
        // reported as incomplete. A mirror does not get this far with an unlisted local source
        // folder, as its preview fails; otherwise files from that folder could pass for
        // target-only and be deleted.
        if (!preview.unreadable_source_folders.empty()) {
            throw unread_source_folders_error(config, preview.unreadable_source_folders);
        }
        emit_activity(options.activity, QStringLiteral("Sync complete"));
        logger.log(QStringLiteral("Provider-backed sync complete."));
        return 0;
    } catch (const storage::StorageError& error) {
        // Returns for anything but a cancel, and the bare throw then passes the original error on
        // with its full type.
        raise_if_storage_cancelled(error);
        throw;
    }
}

} // namespace quillmere::folder_sync::cloud
