#pragma once

// Failures of the archive destination's own disk (full, read-only, failing). They are not one file's
// problem: they stop a preview or an archive with a message that names the destination, so that the run can
// go on once the disk has room again, instead of every remaining file being counted as not archived.

#include "photo_archive/engine/errors.h"

#include <exception>
#include <filesystem>
#include <optional>

namespace quillmere::photo_archive {

class ArchiveDestinationError : public ArchiveRuntimeError {
public:
    ArchiveDestinationError(const std::filesystem::path& destination, int error_number);
    const std::filesystem::path& destination() const { return destination_; }
    int error_number() const { return error_number_; }

private:
    std::filesystem::path destination_;
    int error_number_;
};

// The destination folder a run started with is no longer what its path reaches (its disk left, or another
// folder took its place): the run stops before it writes anything there.
class ArchiveDestinationUnavailable : public ArchiveRuntimeError {
public:
    explicit ArchiveDestinationUnavailable(const std::filesystem::path& destination);
    const std::filesystem::path& destination() const { return destination_; }

private:
    std::filesystem::path destination_;
};

// The text a person reads: what happened to which folder, and what to do.
QString destination_write_message(const std::filesystem::path& destination, int error_number);

// The errno of an error that says the disk can take no write: a system error ENOSPC, EDQUOT or EROFS, or a
// database error of a file on that disk (full, read-only, I/O error); none for anything else.
std::optional<int> destination_write_error(const std::exception& error);

// The errno the Photos helper met writing `written_path`, when its failure text is the system's text for a
// full or read-only disk, or the folder's disk has no room left; none when the failure was Photos' own.
std::optional<int> helper_write_error(const QString& failure_text, const std::filesystem::path& written_path);

// Whether the failure is a name the destination's file system will not take (too long, or bytes it refuses),
// met by this program or reported by the Photos helper.
bool is_name_error(const std::exception& error);

// Runs `step`; a failure of the destination's disk in it comes out as ArchiveDestinationError for `destination`.
template <typename Step>
decltype(auto) writing_destination(const std::filesystem::path& destination, Step&& step) {
    try {
        return step();
    } catch (const ArchiveDestinationError& error) {
        if (error.destination() == destination) throw;
        throw ArchiveDestinationError(destination, error.error_number());
    } catch (const std::exception& error) {
        if (const auto number = destination_write_error(error)) throw ArchiveDestinationError(destination, *number);
        throw;
    }
}

} // namespace quillmere::photo_archive
