/*
 * Backs the file actions with two kinds of check: content digests that show whether two copies
 * agree, and path rules that decide whether a record may still be acted on and where it lands.
 * Local refusals leave as FileReviewerActionError and cancellations as
 * FileReviewerActionCancelled, while a cloud name's refusal is returned as text. The functions
 * share no state, so each answer holds only for the moment of the call.
 */
#include "file_reviewer/engine/service_common.h"

#include "base/paths.h"
#include "base/system_error.h"
#include "base/safe_file.h"
#include "base/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DROPBOX_BLOCK_SIZE = 4 * 1024 * 1024;

// Two digits make one byte: "0aff" gives 0x0a and 0xff. An odd last digit is dropped.
std::string hex_to_bytes(const std::string& hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

[[noreturn]] void refuse(const char* message) { throw FileReviewerActionError(QString::fromLatin1(message)); }

} // namespace

QString hash_file(const fs::path& path) {
    return QString::fromStdString(base::sha256_file(path).hex);
}

bool files_match(const fs::path& source, const fs::path& destination) {
    // Sizes come first because they cost no reading; differing files are never hashed. A file
    // whose size cannot be read throws here.
    if (fs::file_size(source) != fs::file_size(destination)) return false;
    return hash_file(source) == hash_file(destination);
}

// A 9 MiB file is hashed as blocks of 4, 4 and 1 MiB; an empty file has no blocks and gives the
// digest of no input.
QString dropbox_content_hash(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) base::throw_errno(errno, path);
    std::vector<char> block(DROPBOX_BLOCK_SIZE);
    base::Sha256 overall;
    for (;;) {
        std::size_t filled = 0;
        // One read may return less than asked for, so the block is filled up first: a shifted
        // block boundary would change the result.
        while (filled < block.size()) {
            const ssize_t n = ::read(fd.get(), block.data() + filled, block.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                base::throw_errno(errno, path);
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // Reached when the size is an exact multiple of the block: after 8 MiB the third pass
        // reads nothing, and an empty block must not be added.
        if (filled == 0) break;
        base::Sha256 part;
        part.update(block.data(), filled);
        // The outer hash takes the 32 raw bytes of each digest, not its 64 hex digits.
        overall.update(hex_to_bytes(part.hex_digest()));
        if (filled < block.size()) break;
    }
    return QString::fromStdString(overall.hex_digest());
}


bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

QString escaped_cloud_name(std::string_view path) {
    // The explicit length keeps the text after a NUL.
    QString shown = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    return shown;
}

std::optional<QString> cloud_name_refusal(const FileReviewFileRecord& record) {
    if (!record.is_remote() || (!holds_nul(record.relative_path()) && !holds_nul(record.path()))) return std::nullopt;
    return QStringLiteral("The cloud name %1 cannot be a local file name. Rename it in the cloud first.")
        .arg(escaped_cloud_name(record.relative_path()));
}

bool stays_inside_folder(const fs::path& relative_path) {
    if (relative_path.empty() || relative_path.has_root_path()) return false;
    for (const auto& component : relative_path) {
        // A trailing "/" yields an empty last component, so "a/b/" is refused too.
        if (component.empty() || component == "." || component == "..") return false;
    }
    return true;
}

void revalidate_source_for_action(const FileReviewFileRecord& record, const fs::path& root) {
    const fs::path source(record.path());
    std::error_code ec;
    // Follows links, so a dangling link counts as missing, as does a source whose status cannot be
    // read.
    if (!fs::exists(source, ec)) refuse("Source file is missing.");
    fs::path resolved;
    try {
        resolved = fs::canonical(source);
    } catch (const fs::filesystem_error& error) {
        throw FileReviewerActionError(QStringLiteral("Source path could not be resolved: ") +
                                      QString::fromStdString(error.code().message()));
    }
    // Compares resolved paths, which catches a parent folder now linking outside the root; a link
    // that stays inside is left to the next check.
    if (!base::is_within(resolved, fs::weakly_canonical(root))) refuse("Source file is no longer inside the scanned root.");
    if (base::path_is_symlink(source)) refuse("Source path became a symlink after scan.");
    if (!base::is_regular_file_no_follow(source)) refuse("Source path is no longer a regular file.");
}

fs::path destination_relative_path(const FileReviewFileRecord& record, const fs::path& root) {
    const fs::path relative(record.relative_path());
    if (record.is_remote()) return relative;
    const fs::path resolved = fs::weakly_canonical(fs::path(record.path()));
    // With root /data, /data/a/b.txt gives a/b.txt. Outside the root, the recorded relative path
    // serves, then the bare file name.
    if (base::is_within(resolved, root)) return resolved.lexically_relative(root);
    if (!relative.empty() && relative.is_relative()) return relative;
    return fs::path(record.path()).filename();
}

void raise_if_action_cancelled(const ShouldCancel& should_cancel) {
    base::raise_if_cancelled<FileReviewerActionCancelled>(
        should_cancel, QStringLiteral("File action canceled after a possible system sleep or resume."));
}

void raise_if_storage_action_cancelled(const storage::StorageError& error) {
    // Any other storage error returns normally and stays with the caller.
    if (error.is_operation_canceled()) {
        throw FileReviewerActionCancelled(QStringLiteral("File action canceled by user."));
    }
}

} // namespace quillmere::file_reviewer
