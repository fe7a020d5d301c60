/*
 * Turns an exported bundle into a Desktop copy, and fills the structures that describe a report
 * and its failure. A bundle folder is zipped in memory and a single file is read whole; both then
 * go through write_under_free_name, which writes a temporary file and renames it to a free name.
 * Errors leave as exceptions, while a missing Desktop is an ordinary empty result. Since whole
 * files are held in memory, the space needed grows with the bundle.
 */
#include "folder_sync/ui/issue_report_bundle.h"

#include "base/paths.h"
#include "base/safe_file.h"
#include "base/system_error.h"

#include <QDir>

#include <zip.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace quillmere::folder_sync::ui {
namespace {

namespace fs = std::filesystem;

// Counts the plain name as the first try, so the last one is "{stem}-100{ext}".
constexpr int MAX_NAME_TRIES = 100;

// A zip without entries: only the end-of-central-directory record.
constexpr char EMPTY_ZIP[22] = {'P', 'K', 5, 6};

std::string read_file_no_follow(const fs::path& path) {
    base::UniqueFd fd = base::open_no_follow(path, O_RDONLY);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A read may return less than the buffer holds, so the loop goes on until it returns 0. A
        // call interrupted by a signal has moved no data and is repeated.
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, "cannot read", path);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

[[noreturn]] void throw_zip(const char* step, zip_error_t* error) {
    // The text is copied before zip_error_fini because libzip may keep the message inside the
    // error object. The error is used up here, so callers must not touch it afterwards.
    const std::string text = std::string("cannot build the zip (") + step + "): " + zip_error_strerror(error);
    zip_error_fini(error);
    throw DesktopCopyError(text);
}

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// Moves from to `to` unless `to` exists (EEXIST); a file system without the flag gets a hard link instead.
bool move_no_replace(const fs::path& from, const fs::path& to) {
    // Check and move are one atomic step, so a file that appears under the name in the meantime is
    // not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL comes from a file system that lacks the flag, ENOSYS from a kernel without the call.
    // link also refuses an existing target with EEXIST, so the test below works for either path,
    // reading the errno of whichever call failed last.
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    if (errno == EEXIST) return false;
    base::throw_errno(errno, "cannot move the copy to", to);
}

// Writes the bytes to a temporary file beside the first free name and moves it there whole, so the name
// never shows a part of the copy; EEXIST moves on to the next name.
fs::path write_under_free_name(const fs::path& folder, const fs::path& name, std::string_view bytes, mode_t mode) {
    // Only the last extension is split off: "bundle.zip" is followed by "bundle-2.zip", but
    // "logs.tar.gz" by "logs.tar-2.gz".
    const fs::path stem = name.stem();
    const fs::path extension = name.extension();
    // Lies in the target folder because a rename or hard link cannot cross file systems. The guard
    // removes it if anything below throws or no name is free.
    base::RemoveOnExit temporary(base::temporary_sibling(folder / name));
    {
        base::UniqueFd fd = base::create_exclusive(temporary.path(), mode);
        base::write_all(fd.get(), bytes);
        // Flushed before the move, so that after a crash the final name does not stand for data
        // that never reached the disk.
        base::fsync_fd(fd.get());
        fd.close();
    }
    for (int index = 1; index <= MAX_NAME_TRIES; ++index) {
        const fs::path candidate =
            index == 1 ? folder / name : folder / (stem.string() + "-" + std::to_string(index) + extension.string());
        if (move_no_replace(temporary.path(), candidate)) {
            // The file now lives under its final name, so the guard must let go of the temporary
            // one.
            temporary.release();
            return candidate;
        }
    }
    base::throw_errno(EEXIST, "no free name for", folder / name);
}

fs::path copy_single_file(const fs::path& source, const fs::path& desktop) {
    struct stat info {};
    // lstat describes a link itself, so a link fails the regular-file test below instead of being
    // followed. The times are also taken before the file is read, which could change its access
    // time.
    if (::lstat(source.c_str(), &info) != 0) base::throw_errno(errno, "cannot read", source);
    if (!S_ISREG(info.st_mode)) base::throw_errno(EINVAL, "not a regular file:", source);
    const fs::path written =
        write_under_free_name(desktop, source.filename(), read_file_no_follow(source), info.st_mode & 07777);
    // The umask narrowed the mode at creation; the copy keeps the source's bits and times.
    if (::chmod(written.c_str(), info.st_mode & 07777) != 0) base::throw_errno(errno, "cannot set mode of", written);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, written.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        base::throw_errno(errno, "cannot set times of", written);
    }
    return written;
}

} // namespace

std::string zip_folder(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // symlink_status looks at the entry and not at its target, so links are left out, as are
        // sockets and pipes. An empty folder leaves no trace in the zip.
        if (entry.symlink_status().type() == fs::file_type::regular)
            files.push_back(entry.path().lexically_relative(folder));
    }
    // Directory iteration has no defined order; sorting gives the same folder the same entry order
    // each time.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
    // Answered by hand because libzip does not write an archive without entries; it removes it at
    // close.
    if (files.empty()) return std::string(EMPTY_ZIP, sizeof EMPTY_ZIP);

    // libzip reads the buffers at zip_close, so they live until then.
    std::vector<std::string> contents;
    contents.reserve(files.size());
    for (const fs::path& file : files) contents.push_back(read_file_no_follow(folder / file));

    zip_error_t error;
    zip_error_init(&error);
    SourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) throw_zip("buffer", &error);
    zip_source_keep(target.get()); // the archive's close drops one reference, ours stays
    zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw_zip("open", &error);

    auto fail = [&](const char* step) {
        // The archive owns its error and zip_discard frees it, so the codes are copied out first.
        // throw_zip does not return, so neither does fail.
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        throw_zip(step, &error);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The final 0 tells libzip not to free the buffer, which stays the property of contents.
        // That vector must not change until zip_close is done.
        zip_source_t* source = zip_source_buffer(archive, contents[i].data(), contents[i].size(), 0);
        if (source == nullptr) fail("entry");
        const zip_int64_t index = zip_file_add(archive, files[i].generic_string().c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            fail("entry");
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0) {
            fail("compression");
        }
    }
    // Compression and writing happen here. If this fails the archive is still open, so fail can
    // read its error and discard it.
    if (zip_close(archive) < 0) fail("close");

    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size field means something only when its valid bit is set, and it decides how large the
    // result buffer is.
    if (zip_source_stat(target.get(), &stat) < 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        throw_zip("size", &error);
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_source_open(target.get()) < 0) throw_zip("read", zip_source_error(target.get()));
    const zip_int64_t got = zip_source_read(target.get(), bytes.data(), stat.size);
    zip_source_close(target.get());
    // A short read would give a truncated zip, so anything but the full size is an error.
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
        zip_error_set(&error, ZIP_ER_READ, 0);
        throw_zip("read", &error);
    }
    zip_error_fini(&error);
    return bytes;
}

std::optional<fs::path> copy_issue_bundle_to_desktop(const fs::path& bundle_path, const std::optional<fs::path>& home) {
    const fs::path desktop = (home ? *home : base::to_path(QDir::homePath())) / "Desktop";
    std::error_code error;
    // The error_code overload makes a missing or unreadable Desktop a plain false instead of an
    // exception.
    if (!fs::is_directory(desktop, error)) return std::nullopt;
    if (base::is_directory_no_follow(bundle_path)) {
        // Appends to the whole folder name, so "report.1" becomes "report.1.zip"; replacing the
        // extension would lose the ".1".
        const fs::path name = bundle_path.filename().string() + ".zip";
        return write_under_free_name(desktop, name, zip_folder(bundle_path), base::PRIVATE_FILE_MODE);
    }
    // Whatever is not a folder ends up here, and copy_single_file throws unless it is a regular
    // file. The copy takes the source's mode, whereas a zip gets PRIVATE_FILE_MODE.
    return copy_single_file(bundle_path, desktop);
}

// The labels are derived from the same list as the paths, so both describe the same artifacts.
observability::IssueBundleContext build_issue_bundle_context(const std::vector<fs::path>& related_artifacts,
                                                             const observability::ObservedFailure& failure,
                                                             const QString& failure_id, const QString& sync_mode,
                                                             const QString& backend, const QString& user_note) {
    return {.workflow = QStringLiteral("folder_sync"),
            .sync_mode = sync_mode,
            .backend = backend,
            .failure = failure,
            .failure_id = failure_id,
            .user_note = user_note,
            .related_artifacts = observability::artifact_labels(related_artifacts),
            .related_artifact_paths = related_artifacts};
}

// The failure is filed under report_issue, which keeps it apart from the preview or sync failure
// being reported.
observability::ObservedFailure build_issue_report_failure(std::exception_ptr error, const QString& backend) {
    return observability::failure_from_exception(error, observability::FailedOperation::report_issue, backend,
                                                 QStringLiteral("report_issue"));
}

} // namespace quillmere::folder_sync::ui
