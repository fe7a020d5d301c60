#include "folder_sync/engine/copy/builtin_copy.h"

#include "folder_sync/engine/copy/held_target.h"
#include "folder_sync/engine/output/fs_errors.h"
#include "folder_sync/engine/run/cancel.h"

#include "base/held_folder.h"
#include "base/paths.h"
#include "base/worker_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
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

// A source still moving after this many copies fails instead of being copied torn.
constexpr int SOURCE_ATTEMPTS = 3;
// Below this size naming a finished copy costs more than its bytes, so a new file in a folder this run made is
// made under its own name; a larger one was measured no faster that way, and gets a temporary.
constexpr std::int64_t IN_PLACE_BELOW_BYTES = std::int64_t{1} << 20;

// Throws the current errno with a path that is made only now (making it must not disturb errno).
template <class PathOf>
[[noreturn]] void fail_errno(const PathOf& path_of) {
    const int error = errno;
    throw_errno(error, path_of());
}

// Copies the bytes [from, to) of `in` to the same offsets of `out`. In-kernel first (reflinks where the file
// system has them); a plain loop once the kernel refuses, for this range and the ones after it. False when the
// source ended early (it shrank meanwhile; the check after the copy sees it).
template <class SourceName, class TempName>
bool copy_range(int in, int out, loff_t from, loff_t to, bool& in_kernel, const SourceName& source_file,
                const TempName& temp_file) {
    // Offsets are given, so a second attempt on the same descriptor starts at the beginning again.
    loff_t in_offset = from;
    loff_t out_offset = from;
    while (in_kernel && in_offset < to) {
        const ssize_t n = ::copy_file_range(in, &in_offset, out, &out_offset, static_cast<std::size_t>(to - in_offset), 0);
        if (n > 0) continue;
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
            in_kernel = false;
            break;
        }
        fail_errno(temp_file);
    }
    if (in_offset >= to) return true;
    constexpr std::size_t buffer_size = std::size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    while (in_offset < to) {
        const ssize_t n = ::pread(in, buffer.get(), static_cast<std::size_t>(std::min<loff_t>(buffer_size, to - in_offset)),
                                  in_offset);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(source_file);
        }
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(n)) {
            const ssize_t w = ::pwrite(out, buffer.get() + written, static_cast<std::size_t>(n) - written,
                                       out_offset + static_cast<loff_t>(written));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail_errno(temp_file);
            }
            written += static_cast<std::size_t>(w);
        }
        in_offset += n;
        out_offset += n;
    }
    return true;
}

// The source's bytes into `out`, which is empty. The size read at the start bounds the copy, which spares a
// last call to learn of the end. Where the source has holes (fewer blocks than its length needs) only its data
// is copied, each stretch to its own offset, so the copy has the same holes and takes no more room.
template <class SourceName, class TempName>
void copy_bytes(int in, int out, const struct stat& source, const SourceName& source_file, const TempName& temp_file) {
    const auto size = static_cast<loff_t>(source.st_size);
    bool in_kernel = true;
    const bool may_have_holes = static_cast<loff_t>(source.st_blocks) * 512 < size;
    if (!may_have_holes) {
        copy_range(in, out, 0, size, in_kernel, source_file, temp_file);
        return;
    }
    loff_t offset = 0;
    while (offset < size) {
        const loff_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole from here to the end
            // No map of the file's data here: all of it, holes read as zeros.
            if (errno == EINVAL || errno == EOPNOTSUPP) {
                copy_range(in, out, offset, size, in_kernel, source_file, temp_file);
                return;
            }
            fail_errno(source_file);
        }
        if (data >= size) break;
        loff_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) fail_errno(source_file);
        hole = std::min(hole, size);
        if (!copy_range(in, out, data, hole, in_kernel, source_file, temp_file)) return;
        offset = hole;
    }
    // A hole at the end is the file's length alone.
    if (offset < size && ::ftruncate(out, size) != 0) fail_errno(temp_file);
}

// True when the source looks as it did before its bytes were read: nobody wrote to it meanwhile.
bool same_source(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// Told of every target folder that a copy created (relative, POSIX), parents before children.
using FolderCreated = std::function<void(const std::string&)>;

// Copies files of one folder through folders held on both sides, so that each file costs single-name
// lookups and nothing below the roots is ever resolved through a link.
class FolderCopier {
public:
    FolderCopier(const SyncConfig& config, const CopySession& session, std::string folder, FolderCreated on_created = {})
        : config_(config), session_(session), folder_(std::move(folder)), on_created_(std::move(on_created)) {}

    const std::string& folder() const noexcept { return folder_; }

    // The copy of one file of this folder, complete and not yet named, or the missing-source text. A
    // file-system error passes out.
    std::variant<PreparedFile, QString> prepare(const std::string& relative, const std::string& name) {
        auto source_file = [&] { return config_.source() / relative; };
        if (!source_opened_) open_source_folder();
        // Opened first and tested on the open file (links followed, as a source file may be one), so the file
        // copied is the file tested. O_NONBLOCK: a FIFO put where a file was must not block the copy; it fails
        // the test below (and it has no effect on reading a regular file).
        base::UniqueFd in;
        if (source_) {
            in = base::UniqueFd(::openat(source_.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        }
        struct stat st{};
        if (!source_ || !in) {
            const int error = source_ ? errno : source_error_;
            if (error != ENOENT && error != ENOTDIR && error != ELOOP) throw_errno(error, source_file());
        } else if (::fstat(in.get(), &st) != 0) {
            fail_errno(source_file);
        }
        if (!in || !S_ISREG(st.st_mode)) {
            return QStringLiteral("Builtin sync failed; source file is missing: ") + base::to_qstring(source_file());
        }
        if (!target_) open_target_folder();
        for (int attempt = 1;; ++attempt) {
            const auto size = static_cast<std::int64_t>(st.st_size);
            // In a folder this run made, a small new file goes straight to its name; others get one only once
            // they are complete.
            std::optional<PreparedFile> in_place;
            if (made_here_ && attempt == 1 && size < IN_PLACE_BELOW_BYTES) in_place = PreparedFile::create_in_place(target_, name, size, st.st_mode & 07777);
            PreparedFile prepared = in_place ? std::move(*in_place) : PreparedFile::create(target_, session_.temporaries, name, size);
            auto temp_file = [&] { return prepared.path_for_messages(); };
            copy_bytes(in.get(), prepared.fd(), st, source_file, temp_file);
            if (session_.after_content) session_.after_content(relative);
            struct stat after{};
            if (::fstat(in.get(), &after) != 0) fail_errno(source_file);
            if (same_source(st, after)) {
                prepared.finish(st);
                return prepared;
            }
            // Written to while it was read: the copy may hold parts of two versions under the old time.
            if (attempt >= SOURCE_ATTEMPTS) {
                throw LocalFileError(EBUSY, "source file changed while it was copied: " + source_file().string());
            }
            st = after;
        }
    }

    // prepare, then naming it at the target: none on success, or the missing-source text.
    std::optional<QString> copy(const std::string& relative, const std::string& name) {
        auto prepared = prepare(relative, name);
        if (auto* text = std::get_if<QString>(&prepared)) return *text;
        PreparedFile& file = std::get<PreparedFile>(prepared);
        file.commit(session_.expectations.get(), name, relative);
        if (session_.written) session_.written->file(relative, file.size());
        return std::nullopt;
    }

private:
    void open_source_folder() {
        source_opened_ = true;
        try {
            const base::HeldFolder root = base::HeldFolder::open_root(config_.source(), base::RootLink::follow);
            source_ = folder_.empty() ? root.duplicate() : root.open_folder(folder_);
        } catch (const std::system_error& error) {
            source_error_ = error.code().value();
        }
    }

    void open_target_folder() {
        const FolderMade made = [&](const std::string& created, const base::HeldFolder& held) {
            if (session_.made_folders) session_.made_folders->add(held);
            if (session_.written) session_.written->made_folder(created);
            if (on_created_) on_created_(created);
        };
        target_ = std::make_shared<const TargetFolder>(session_.target_root
                                                           ? TargetFolder::open(session_.target_root, folder_, made)
                                                           : TargetFolder::open(config_.target(), folder_, made));
        made_here_ = session_.made_folders && session_.made_folders->contains(target_->held());
    }

    const SyncConfig& config_;
    const CopySession& session_;
    std::string folder_;
    FolderCreated on_created_;
    bool source_opened_ = false;
    base::HeldFolder source_;
    int source_error_ = 0;
    std::shared_ptr<const TargetFolder> target_;
    bool made_here_ = false;  // the target folder is one this run made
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
    const bool leaves_roots = out.relative.empty() || out.relative.front() == '/' || out.relative == "." ||
                              out.relative == ".." || out.relative.rfind("../", 0) == 0 ||
                              out.relative.find("/../") != std::string::npos || out.relative.ends_with("/..");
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

// Outside a sync: temporaries under a token recorded nowhere, and no expectations.
const CopySession& default_session() {
    static const CopySession session{};
    return session;
}

} // namespace

// Workers claim runs of consecutive paths of one folder (one thread per folder at a time, so that each
// folder's lookups stay with one thread), never further than `window` paths ahead of the batch that takes
// them, nor while `byte_window` prepared bytes or `file_window` prepared files (each an open descriptor)
// wait.
struct CopyAhead::State {
    static constexpr std::size_t window = 1024;
    // Long enough for a whole folder of ordinary size: two threads making files in one folder spin on its lock
    // in the kernel.
    static constexpr std::size_t run_length = 256;
    static constexpr std::int64_t byte_window = std::int64_t{256} << 20;
    static constexpr std::size_t file_window = 384;

    struct Slot {
        bool done = false;
        std::optional<PreparedFile> file;  // none: to be copied when its batch takes it
    };

    State(const SyncConfig& config, const RelativePaths& paths, const CopySession& session)
        : config(config), paths(paths), session(session), slots(window) {}

    const SyncConfig& config;
    const RelativePaths& paths;
    const CopySession& session;
    std::mutex mutex;
    std::condition_variable room;   // workers: the batches took a path, or stop
    std::condition_variable ready;  // the taker: a path was prepared
    std::vector<Slot> slots;        // position % window, for the positions in [taken, taken + window)
    std::size_t next = 0;           // the first position no worker claimed
    std::size_t taken = 0;          // the first position the batches did not take
    std::int64_t bytes_waiting = 0;
    std::size_t files_waiting = 0;
    bool taker_waiting = false;
    int idle_workers = 0;
    bool stop = false;
    bool out_of_step = false;       // a batch named another path than the list: take nothing more
    std::vector<std::pair<std::size_t, std::string>> created;  // folders made ahead, and for which position
    std::vector<std::thread> threads;

    // Room for a whole run: claims of one path at a time would cost a wake-up each.
    bool may_claim() const {
        return next < paths.size() && std::min(paths.size(), next + run_length) <= taken + window &&
               bytes_waiting < byte_window && files_waiting < file_window;
    }

    // Called with the lock held whenever room may have come: one idle worker at a time, which passes it on.
    void wake_a_worker() {
        if (idle_workers > 0 && may_claim()) room.notify_one();
    }

    std::string folder_of(std::size_t position) const {
        const std::string text = posix_text(paths[position]);
        const std::size_t slash = text.rfind('/');
        return slash == std::string::npos ? std::string() : text.substr(0, slash);
    }

    void work() noexcept {
        std::optional<FolderCopier> copier;
        std::size_t position = 0;
        auto on_created = [this, &position](const std::string& folder) {
            const std::lock_guard lock(mutex);
            created.emplace_back(position, folder);
        };
        for (;;) {
            std::size_t end = 0;
            {
                std::unique_lock lock(mutex);
                ++idle_workers;
                room.wait(lock, [&] { return stop || next >= paths.size() || may_claim(); });
                --idle_workers;
                if (stop || next >= paths.size()) return;
                position = next;
                const std::string folder = folder_of(position);
                end = position + 1;
                while (end < paths.size() && end < taken + window && end - position < run_length && folder_of(end) == folder) ++end;
                next = end;
                wake_a_worker();
            }
            for (; position < end; ++position) {
                std::optional<PreparedFile> file;
                try {
                    const SplitPath path = split(paths[position]);
                    if (!copier || copier->folder() != path.folder) copier.emplace(config, session, path.folder, on_created);
                    auto prepared = copier->prepare(path.relative, path.name);
                    if (auto* done = std::get_if<PreparedFile>(&prepared)) file.emplace(std::move(*done));
                } catch (...) {
                    // The batch copies it again and reports what that copy meets.
                    copier.reset();
                }
                const std::lock_guard lock(mutex);
                if (stop) return;  // `file` is discarded on the way out
                Slot& slot = slots[position % window];
                if (file) {
                    bytes_waiting += file->size();
                    ++files_waiting;
                }
                slot.file = std::move(file);
                slot.done = true;
                if (taker_waiting && position == taken) ready.notify_one();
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
        if (file) {
            bytes_waiting -= file->size();
            --files_waiting;
        }
        ++taken;
        wake_a_worker();
        return file;
    }
};

CopyAhead::CopyAhead(const SyncConfig& config, const RelativePaths& paths, const CopySession& session)
    : state_(std::make_unique<State>(config, paths, session)) {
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
    // What no batch took goes with the slots; then the folders made only for it, deepest first (a folder that
    // holds anything else stays).
    state_->slots.clear();
    std::vector<std::string> folders;
    for (auto it = state_->created.rbegin(); it != state_->created.rend(); ++it) {
        if (it->first >= state_->taken) folders.push_back(it->second);
    }
    remove_empty_target_folders(state_->config.target(), folders);
}

std::optional<QString> copy_one_local_file(const SyncConfig& config, const fs::path& relative) {
    const SplitPath path = split(relative);
    FolderCopier copier(config, default_session(), path.folder);
    return copier.copy(path.relative, path.name);
}

int run_builtin_copy(const SyncConfig& config, const RelativePaths& paths, Logger& logger,
                     const ShouldCancel& should_cancel, CopyAhead* ahead, const CopySession* given_session) {
    if (paths.empty()) return 0;
    const CopySession& session = given_session ? *given_session : default_session();
    int failures = 0;
    auto record = [&](const fs::path& relative, const std::optional<QString>& text, std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::system_error& fs_error) {
                logger.log(QStringLiteral("Builtin sync failed for %1: %2").arg(posix_qstring(relative), error_text(fs_error)));
                ++failures;
                if (session.failed) session.failed(posix_text(relative), error_text(fs_error));
            }
            return;  // anything else has left through the rethrow
        }
        if (text) {
            logger.log(*text);
            ++failures;
            if (session.failed) session.failed(posix_text(relative), *text);
        }
    };
    if (ahead) {
        // Every path is taken, duplicates too, to keep in step with the list; a path that was not prepared,
        // or whose naming fails, is copied now, so each outcome is that of a copy made at the batch's turn.
        std::unordered_set<std::string> seen;
        std::optional<FolderCopier> copier;
        for (const fs::path& relative : paths) {
            raise_if_cancelled(should_cancel, logger);
            std::optional<PreparedFile> prepared = ahead->state_->take(relative);
            if (!seen.insert(posix_text(relative)).second) continue;
            FileOutcome outcome;
            try {
                const SplitPath path = split(relative);
                if (prepared) {
                    // A refusal of what stands at the target holds for a fresh copy too: it is final.
                    try {
                        prepared->commit(session.expectations.get(), path.name, path.relative);
                        if (session.written) session.written->file(path.relative, prepared->size());
                        record(relative, std::nullopt, nullptr);
                        continue;
                    } catch (const TargetRefused&) {
                        throw;
                    } catch (const std::system_error&) {
                        prepared.reset();
                    }
                }
                if (!copier || copier->folder() != path.folder) copier.emplace(config, session, path.folder);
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
            if (!copier || copier->folder() != path.folder) copier.emplace(config, session, path.folder);
            outcome.text = copier->copy(path.relative, path.name);
        } catch (const std::system_error&) {
            outcome.error = std::current_exception();
            copier.reset();  // the next file looks at its folder afresh
        }
        return outcome;
    };

    // Files of one folder are copied by one thread: creating files in one folder serialises on that folder in
    // the kernel, and threads contending for it are slower than one alone.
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
