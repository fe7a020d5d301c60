#include "folder_sync/engine/copy/builtin_copy.h"

#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/run/cancel.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "base/worker_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// Throws the current errno with a path that is made only now (making it must not disturb errno).
template <class PathOf>
[[noreturn]] void fail_errno(const PathOf& path_of) {
    const int error = errno;
    throw_errno(error, path_of());
}

template <class SourceName, class TempName>
void copy_bytes(int in, int out, std::int64_t size, const SourceName& source_file, const TempName& temp_file) {
    // In-kernel copy first (reflinks where the file system has them); a plain loop where it is refused. The
    // size read at the start bounds the copy, which spares a last call to learn of the end.
    std::int64_t copied = 0;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - copied), 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) return;  // the file shrank meanwhile
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) break;
        fail_errno(temp_file);
    }
    if (copied >= size) return;
    constexpr std::size_t buffer_size = std::size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    while (copied < size) {
        const ssize_t n = ::read(in, buffer.get(), buffer_size);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(source_file);
        }
        try {
            base::write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        } catch (const std::system_error& error) {
            throw_errno(error.code().value(), temp_file());
        }
        copied += n;
    }
}

// The descriptors of one folder on both sides, shared by the files of that folder on their way.
struct FolderHandles {
    base::UniqueFd source;
    int source_error = 0;
    base::UniqueFd target;
};

// A temporary file with the copy of one source file, removed when it goes out of scope unless renamed.
class PreparedFile {
public:
    PreparedFile(std::shared_ptr<FolderHandles> folder, std::string temp_name, std::int64_t size)
        : folder_(std::move(folder)), temp_name_(std::move(temp_name)), size_(size) {}
    PreparedFile(PreparedFile&& other) noexcept
        : folder_(std::move(other.folder_)), temp_name_(std::exchange(other.temp_name_, {})), size_(other.size_) {}
    PreparedFile& operator=(PreparedFile&& other) noexcept {
        if (this != &other) {
            discard();
            folder_ = std::move(other.folder_);
            temp_name_ = std::exchange(other.temp_name_, {});
            size_ = other.size_;
        }
        return *this;
    }
    PreparedFile(const PreparedFile&) = delete;
    ~PreparedFile() { discard(); }

    std::int64_t size() const noexcept { return size_; }

    // Renames the temporary file onto `name`. A symbolic link standing there is refused and left alone; a
    // fresh name costs no look-up before the rename.
    void commit(const std::string& name, const std::function<fs::path()>& target_file) {
        const int folder = folder_->target.get();
        if (::renameat2(folder, temp_name_.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) fail_errno(target_file);
            struct stat existing{};
            if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(existing.st_mode)) {
                    throw LocalFileError(ELOOP, "target path includes a symlink: " + target_file().string());
                }
            } else if (errno != ENOENT) {
                fail_errno(target_file);
            }
            if (::renameat(folder, temp_name_.c_str(), folder, name.c_str()) != 0) fail_errno(target_file);
        }
        temp_name_.clear();
    }

private:
    void discard() noexcept {
        if (!temp_name_.empty()) ::unlinkat(folder_->target.get(), temp_name_.c_str(), 0);
        temp_name_.clear();
    }

    std::shared_ptr<FolderHandles> folder_;
    std::string temp_name_;
    std::int64_t size_;
};

// Told of every target folder that a copy created, parents before children.
using FolderCreated = std::function<void(const fs::path&)>;

// Copies files of one folder through descriptors of the source and target folders, so that each file costs
// single-name lookups and nothing below the checked folder is resolved by path again. The way to the target
// folder is checked for links and created once per folder.
class FolderCopier {
public:
    FolderCopier(const SyncConfig& config, std::string folder, FolderCreated on_created = {})
        : config_(config), folder_(std::move(folder)), on_created_(std::move(on_created)) {}

    const std::string& folder() const noexcept { return folder_; }

    // The copy of one file of this folder in a temporary file beside its target, or the missing-source text.
    // A file-system error passes out.
    std::variant<PreparedFile, QString> prepare(const std::string& relative, const std::string& name) {
        // Full paths are made only for messages.
        auto source_file = [&] { return config_.source() / relative; };
        if (!handles_) open_source_folder();
        // Opened first and tested on the open file (links followed), so the file copied is the file tested.
        // O_NONBLOCK: a FIFO put where a file was must not block the copy; it fails the test below (and it has
        // no effect on reading a regular file).
        base::UniqueFd in;
        if (handles_->source) {
            in = base::UniqueFd(::openat(handles_->source.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        }
        struct stat st{};
        if (!handles_->source || !in) {
            const int error = handles_->source ? errno : handles_->source_error;
            if (error != ENOENT && error != ENOTDIR && error != ELOOP) throw_errno(error, source_file());
        } else if (::fstat(in.get(), &st) != 0) {
            fail_errno(source_file);
        }
        if (!in || !S_ISREG(st.st_mode)) {
            return QStringLiteral("Builtin sync failed; source file is missing: ") + base::to_qstring(source_file());
        }
        if (!handles_->target) open_target_folder();
        return copy_to_temporary(in.get(), st, relative, name);
    }

    // prepare, then the rename onto the target file: none on success, or the missing-source text.
    std::optional<QString> copy(const std::string& relative, const std::string& name) {
        auto prepared = prepare(relative, name);
        if (auto* text = std::get_if<QString>(&prepared)) return *text;
        std::get<PreparedFile>(prepared).commit(name, [&] { return config_.target() / relative; });
        return std::nullopt;
    }

private:
    void open_source_folder() {
        handles_ = std::make_shared<FolderHandles>();
        const fs::path folder = folder_.empty() ? config_.source() : config_.source() / folder_;
        handles_->source = base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!handles_->source) handles_->source_error = errno;
    }

    void open_target_folder() {
        const fs::path folder = folder_.empty() ? config_.target() : config_.target() / folder_;
        reject_target_symlink_path(config_.target(), folder);
        fs::path current = config_.target();
        for (const auto& part : fs::path(folder_)) {
            current /= part;
            if (::mkdir(current.c_str(), 0777) == 0) {
                if (on_created_) on_created_(current);
            } else if (errno != EEXIST) {
                fail_errno([&] { return current; });
            }
        }
        // O_NOFOLLOW: a link swapped in since the check is refused rather than written through.
        base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            if (errno == ELOOP) throw LocalFileError(ELOOP, "target path includes a symlink: " + folder.string());
            throw_errno(errno, folder);
        }
        handles_->target = std::move(fd);
    }

    // Content, permission bits and both times (to the nanosecond) into a temporary file beside the target.
    // The temporary file is removed on every failure path.
    PreparedFile copy_to_temporary(int in, const struct stat& st, const std::string& relative, const std::string& name) {
        const int folder = handles_->target.get();
        std::string temp_name;
        base::UniqueFd out;
        auto target_folder = [&] { return (config_.target() / relative).parent_path(); };
        for (int attempt = 0;; ++attempt) {
            temp_name = own_temporary_name(name);
            out = base::UniqueFd(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out) break;
            if (errno != EEXIST || attempt >= 8) fail_errno([&] { return target_folder() / temp_name; });
        }
        PreparedFile prepared(handles_, temp_name, static_cast<std::int64_t>(st.st_size));
        auto temp_file = [&] { return target_folder() / temp_name; };
        copy_bytes(in, out.get(), static_cast<std::int64_t>(st.st_size), [&] { return config_.source() / relative; }, temp_file);
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail_errno(temp_file);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) fail_errno(temp_file);
        if (::close(out.release()) != 0) fail_errno(temp_file);
        return prepared;
    }

    const SyncConfig& config_;
    std::string folder_;
    FolderCreated on_created_;
    std::shared_ptr<FolderHandles> handles_;
};

// A relative path split into its POSIX text, folder and name.
struct SplitPath {
    std::string relative;
    std::string folder;
    std::string name;
};

SplitPath split(const fs::path& path) {
    SplitPath out{posix_text(path), {}, {}};
    // Every path names a file below both roots: one that would lead out of them is no file of this job.
    const bool leaves_roots = out.relative.front() == '/' || out.relative == "." || out.relative == ".." ||
                              out.relative.rfind("../", 0) == 0 || out.relative.find("/../") != std::string::npos ||
                              out.relative.ends_with("/..");
    if (leaves_roots) throw LocalFileError(EINVAL, "path is not inside the source and target folders: " + out.relative);
    const std::size_t slash = out.relative.rfind('/');
    if (slash == std::string::npos) {
        out.name = out.relative;
    } else {
        out.folder = out.relative.substr(0, slash);
        out.name = out.relative.substr(slash + 1);
    }
    return out;
}

struct FileOutcome {
    std::optional<QString> text;  // a failure described by the copy itself
    std::exception_ptr error;     // a file-system error
};

// Positions of the paths, grouped by their folder, groups and members in the order of first appearance.
std::vector<std::vector<std::size_t>> group_by_folder(const std::vector<SplitPath>& paths) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& folder = paths[i].folder;
        const auto it = std::find(folders.begin(), folders.end(), folder);
        if (it == folders.end()) {
            folders.push_back(folder);
            groups.push_back({i});
        } else {
            groups[static_cast<std::size_t>(it - folders.begin())].push_back(i);
        }
    }
    return groups;
}

} // namespace

// Workers claim runs of consecutive paths of one folder (creating and renaming in one folder serialises on it
// in the kernel, so one thread per folder at a time), never further than `window` paths ahead of the batch
// that takes them, nor while `byte_window` prepared bytes wait.
struct CopyAhead::State {
    static constexpr std::size_t window = 1024;
    static constexpr std::size_t run_length = 64;
    static constexpr std::int64_t byte_window = std::int64_t{256} << 20;

    struct Slot {
        bool done = false;
        std::optional<PreparedFile> file;  // none: to be copied when its batch takes it
    };

    State(const SyncConfig& config, const RelativePaths& paths) : config(config), paths(paths), slots(window) {}

    const SyncConfig& config;
    const RelativePaths& paths;
    std::mutex mutex;
    std::condition_variable room;   // workers: the batches took a path, or stop
    std::condition_variable ready;  // the taker: a path was prepared
    std::vector<Slot> slots;        // position % window, for the positions in [taken, taken + window)
    std::size_t next = 0;           // the first position no worker claimed
    std::size_t taken = 0;          // the first position the batches did not take
    std::int64_t bytes_waiting = 0;
    bool taker_waiting = false;
    bool stop = false;
    bool out_of_step = false;       // a batch named another path than the list: take nothing more
    std::vector<std::pair<std::size_t, fs::path>> created;  // folders made ahead, and for which position
    std::vector<std::thread> threads;

    bool may_claim() const {
        return next < paths.size() && next < taken + window && bytes_waiting < byte_window;
    }

    std::string folder_of(std::size_t position) const {
        const std::string text = posix_text(paths[position]);
        const std::size_t slash = text.rfind('/');
        return slash == std::string::npos ? std::string() : text.substr(0, slash);
    }

    void work() noexcept {
        std::optional<FolderCopier> copier;
        std::size_t position = 0;
        auto on_created = [this, &position](const fs::path& folder) {
            const std::lock_guard lock(mutex);
            created.emplace_back(position, folder);
        };
        for (;;) {
            std::size_t end = 0;
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return stop || next >= paths.size() || may_claim(); });
                if (stop || next >= paths.size()) return;
                position = next;
                const std::string folder = folder_of(position);
                end = position + 1;
                while (end < paths.size() && end < taken + window && end - position < run_length && folder_of(end) == folder) ++end;
                next = end;
            }
            for (; position < end; ++position) {
                std::optional<PreparedFile> file;
                try {
                    const SplitPath path = split(paths[position]);
                    if (!copier || copier->folder() != path.folder) copier.emplace(config, path.folder, on_created);
                    auto prepared = copier->prepare(path.relative, path.name);
                    if (auto* done = std::get_if<PreparedFile>(&prepared)) file.emplace(std::move(*done));
                } catch (...) {
                    // The batch copies it again and reports what that copy meets.
                    copier.reset();
                }
                const std::lock_guard lock(mutex);
                if (stop) return;  // `file` is removed on the way out
                Slot& slot = slots[position % window];
                if (file) bytes_waiting += file->size();
                slot.file = std::move(file);
                slot.done = true;
                if (taker_waiting) ready.notify_one();
            }
        }
    }

    void stop_threads() noexcept {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (auto& thread : threads) thread.join();
        threads.clear();
    }

    // The prepared copy of the next position, which must be `relative`; none when it is to be copied now.
    std::optional<PreparedFile> take(const fs::path& relative) {
        std::unique_lock lock(mutex);
        if (out_of_step || taken >= paths.size() || paths[taken] != relative) {
            out_of_step = true;
            return std::nullopt;
        }
        Slot& slot = slots[taken % window];
        taker_waiting = true;
        ready.wait(lock, [&] { return slot.done; });
        taker_waiting = false;
        std::optional<PreparedFile> file = std::move(slot.file);
        slot.file.reset();
        slot.done = false;
        if (file) bytes_waiting -= file->size();
        ++taken;
        room.notify_all();
        return file;
    }
};

CopyAhead::CopyAhead(const SyncConfig& config, const RelativePaths& paths)
    : state_(std::make_unique<State>(config, paths)) {
    const int workers = std::max(1, config.resolve_concurrency().transfer_workers);
    state_->threads.reserve(static_cast<std::size_t>(workers));
    try {
        for (int i = 0; i < workers; ++i) state_->threads.emplace_back([state = state_.get()] { state->work(); });
    } catch (...) {
        state_->stop_threads();
        throw;
    }
}

CopyAhead::~CopyAhead() {
    state_->stop_threads();
    // Temporaries no batch took go with the slots; then the folders made only for them, deepest first (a
    // folder that holds anything else stays).
    state_->slots.clear();
    for (auto it = state_->created.rbegin(); it != state_->created.rend(); ++it) {
        if (it->first >= state_->taken) ::rmdir(it->second.c_str());
    }
}

void reject_target_symlink_path(const fs::path& target_root, const fs::path& destination) {
    if (base::path_is_symlink(target_root)) {
        throw LocalFileError(ELOOP, "target root is a symlink: " + target_root.string());
    }
    const fs::path relative = destination.lexically_relative(target_root);
    fs::path current = target_root;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        current /= part;
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) return;  // not there yet: nothing below it can be a link
        if (S_ISLNK(st.st_mode)) throw LocalFileError(ELOOP, "target path includes a symlink: " + current.string());
    }
}

std::optional<QString> copy_one_local_file(const SyncConfig& config, const fs::path& relative) {
    const SplitPath path = split(relative);
    FolderCopier copier(config, path.folder);
    return copier.copy(path.relative, path.name);
}

int run_builtin_copy(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel, CopyAhead* ahead) {
    if (paths.empty()) return 0;
    int failures = 0;
    auto record = [&](const fs::path& relative, const std::optional<QString>& text, std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::system_error& fs_error) {
                logger.log(QStringLiteral("Builtin sync failed for %1: %2").arg(posix_qstring(relative), error_text(fs_error)));
                ++failures;
            }
            return;  // anything else has left through the rethrow
        }
        if (text) {
            logger.log(*text);
            ++failures;
        }
    };
    if (ahead) {
        // Every path is taken, duplicates too, to keep in step with the list; a path that was not prepared,
        // or whose rename fails, is copied now, so each outcome is that of a copy made at the batch's turn.
        std::unordered_set<std::string> seen;
        std::optional<FolderCopier> copier;
        for (const fs::path& relative : paths) {
            raise_if_cancelled(should_cancel, logger);
            std::optional<PreparedFile> prepared = ahead->state_->take(relative);
            if (!seen.insert(posix_text(relative)).second) continue;
            FileOutcome outcome;
            try {
                const SplitPath path = split(relative);
                try {
                    if (prepared) {
                        prepared->commit(path.name, [&] { return config.target() / path.relative; });
                        record(relative, std::nullopt, nullptr);
                        continue;
                    }
                } catch (const std::system_error&) {
                    prepared.reset();
                }
                if (!copier || copier->folder() != path.folder) copier.emplace(config, path.folder);
                outcome.text = copier->copy(path.relative, path.name);
            } catch (const std::system_error&) {
                outcome.error = std::current_exception();
                copier.reset();
            }
            record(relative, outcome.text, outcome.error);
        }
        return failures > 0 ? 1 : 0;
    }

    const RelativePaths unique = unique_paths(paths);
    const int workers = config.resolve_concurrency().transfer_workers;
    std::vector<SplitPath> split_paths;
    std::vector<std::exception_ptr> refused(unique.size());
    split_paths.reserve(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
        try {
            split_paths.push_back(split(unique[i]));
        } catch (const std::system_error&) {
            split_paths.push_back({});
            refused[i] = std::current_exception();
        }
    }
    auto copy_one = [&](std::optional<FolderCopier>& copier, std::size_t i) {
        const SplitPath& path = split_paths[i];
        FileOutcome outcome;
        if (refused[i]) {
            outcome.error = refused[i];
            return outcome;
        }
        try {
            if (!copier || copier->folder() != path.folder) copier.emplace(config, path.folder);
            outcome.text = copier->copy(path.relative, path.name);
        } catch (const std::system_error&) {
            outcome.error = std::current_exception();
            copier.reset();  // the next file looks at its folder afresh
        }
        return outcome;
    };

    // Files of one folder are copied by one thread: creating and renaming files in one folder serialises on
    // that folder in the kernel, and threads contending for it are slower than one alone.
    const std::vector<std::vector<std::size_t>> groups = group_by_folder(split_paths);
    if (unique.size() == 1 || workers <= 1 || groups.size() == 1) {
        std::optional<FolderCopier> copier;
        for (std::size_t i = 0; i < unique.size(); ++i) {
            raise_if_cancelled(should_cancel, logger);
            const FileOutcome outcome = copy_one(copier, i);
            record(unique[i], outcome.text, outcome.error);
        }
    } else {
        std::vector<std::vector<FileOutcome>> outcomes(groups.size());
        base::WorkerPool pool({.workers = workers, .on_finished = [&](std::size_t g) {
            const auto& members = groups[g];
            for (std::size_t k = 0; k < members.size(); ++k) {
                raise_if_cancelled(should_cancel, logger);
                record(unique[members[k]], outcomes[g][k].text, outcomes[g][k].error);
            }
        }});
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const auto queued = pool.submit([&, g](int) {
                std::optional<FolderCopier> copier;
                for (std::size_t i : groups[g]) outcomes[g].push_back(copy_one(copier, i));
            });
            if (!queued.has_value()) break;
        }
        pool.wait();
    }
    return failures > 0 ? 1 : 0;
}

} // namespace quillmere::folder_sync
