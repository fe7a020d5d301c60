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
#include <memory>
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

// Removes a temporary file below a folder descriptor when it goes out of scope, unless released.
class RemoveTemporary {
public:
    RemoveTemporary(int folder_fd, std::string name) : folder_fd_(folder_fd), name_(std::move(name)) {}
    RemoveTemporary(const RemoveTemporary&) = delete;
    RemoveTemporary& operator=(const RemoveTemporary&) = delete;
    ~RemoveTemporary() {
        if (!name_.empty()) ::unlinkat(folder_fd_, name_.c_str(), 0);
    }
    void release() { name_.clear(); }

private:
    int folder_fd_;
    std::string name_;
};

// Copies files of one folder through descriptors of the source and target folders, so that each file costs
// single-name lookups and nothing below the checked folder is resolved by path again. The way to the target
// folder is checked for links and created once per folder.
class FolderCopier {
public:
    FolderCopier(const SyncConfig& config, std::string folder)
        : config_(config), folder_(std::move(folder)) {}

    const std::string& folder() const noexcept { return folder_; }

    // The copy of one file of this folder: none on success, the missing-source text, or a file-system error.
    std::optional<QString> copy(const std::string& relative, const std::string& name) {
        // Full paths are made only for messages.
        auto source_file = [&] { return config_.source() / relative; };
        auto target_file = [&] { return config_.target() / relative; };
        if (!source_opened_) open_source_folder();
        // Opened first and tested on the open file (links followed), so the file copied is the file tested.
        // O_NONBLOCK: a FIFO put where a file was must not block the copy; it fails the test below (and it has
        // no effect on reading a regular file).
        base::UniqueFd in;
        if (source_fd_) in = base::UniqueFd(::openat(source_fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st{};
        if (!source_fd_ || !in) {
            const int error = source_fd_ ? errno : source_error_;
            if (error != ENOENT && error != ENOTDIR && error != ELOOP) throw_errno(error, source_file());
        } else if (::fstat(in.get(), &st) != 0) {
            fail_errno(source_file);
        }
        if (!in || !S_ISREG(st.st_mode)) {
            return QStringLiteral("Builtin sync failed; source file is missing: ") + base::to_qstring(source_file());
        }

        if (!target_fd_) open_target_folder();
        struct stat existing{};
        if (::fstatat(target_fd_.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(existing.st_mode)) {
                throw LocalFileError(ELOOP, "target path includes a symlink: " + target_file().string());
            }
        } else if (errno != ENOENT) {
            fail_errno(target_file);
        }
        copy_into_place(in.get(), st, relative, name);
        return std::nullopt;
    }

private:
    void open_source_folder() {
        source_opened_ = true;
        const fs::path folder = folder_.empty() ? config_.source() : config_.source() / folder_;
        source_fd_ = base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!source_fd_) source_error_ = errno;
    }

    void open_target_folder() {
        const fs::path folder = folder_.empty() ? config_.target() : config_.target() / folder_;
        reject_target_symlink_path(config_.target(), folder);
        fs::create_directories(folder);
        // O_NOFOLLOW: a link swapped in since the check is refused rather than written through.
        base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            if (errno == ELOOP) throw LocalFileError(ELOOP, "target path includes a symlink: " + folder.string());
            throw_errno(errno, folder);
        }
        target_fd_ = std::move(fd);
    }

    // Content, permission bits and both times (to the nanosecond) into a temporary file beside the target,
    // then renamed onto it. The temporary file is removed on every failure path.
    void copy_into_place(int in, const struct stat& st, const std::string& relative, const std::string& name) {
        const int folder = target_fd_.get();
        std::string temp_name;
        base::UniqueFd out;
        auto target_folder = [&] { return (config_.target() / relative).parent_path(); };
        for (int attempt = 0;; ++attempt) {
            temp_name = own_temporary_name(name);
            out = base::UniqueFd(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out) break;
            if (errno != EEXIST || attempt >= 8) fail_errno([&] { return target_folder() / temp_name; });
        }
        RemoveTemporary remove_temp(folder, temp_name);
        auto temp_file = [&] { return target_folder() / temp_name; };
        copy_bytes(in, out.get(), static_cast<std::int64_t>(st.st_size), [&] { return config_.source() / relative; }, temp_file);
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail_errno(temp_file);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) fail_errno(temp_file);
        if (::close(out.release()) != 0) fail_errno(temp_file);
        if (::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0) {
            fail_errno([&] { return config_.target() / relative; });
        }
        remove_temp.release();
    }

    const SyncConfig& config_;
    std::string folder_;
    bool source_opened_ = false;
    base::UniqueFd source_fd_;
    int source_error_ = 0;
    base::UniqueFd target_fd_;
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
                     const ShouldCancel& should_cancel) {
    if (paths.empty()) return 0;
    const RelativePaths unique = unique_paths(paths);
    const int workers = config.resolve_concurrency().transfer_workers;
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
