/*
 * Turns the enumerations into their stored texts and back, decides which resources a run takes,
 * hashes files and formats stored times. Each enumeration has one name table, which text() indexes
 * by enumerator and the parse functions search, so both directions share the same words. The media
 * and resource type parsers stand apart: they check values from the Photos helper and throw its
 * error kind. The two verify functions share one read loop, and their result is what
 * matches_source compares.
 */
#include "photo_archive/engine/model.h"

#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/system_error.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::photo_archive {

namespace {

// The enumerator's number is the index. A value outside the table makes at() throw
// std::out_of_range.
template <typename E, std::size_t N>
QString text_of(E value, const std::array<const char*, N>& names) {
    return QString::fromLatin1(names.at(static_cast<std::size_t>(value)));
}

// Matches exactly, including case, and casts the position found back to the enumerator. The last
// argument only words the error.
template <typename E, std::size_t N>
E parse_of(const QString& value, const std::array<const char*, N>& names, const char* what) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == QLatin1String(names[i])) return static_cast<E>(i);
    }
    throw ArchiveValueError(QStringLiteral("Unknown %1: %2").arg(QLatin1String(what), value));
}

// Each table must keep the order of its enumeration in the header: jpeg_only is enumerator 2 and
// kRaw[2] is its text. Inserting or reordering on one side alone would shift the meaning of stored
// values, and rewording an entry would make texts already stored fail to parse.
constexpr std::array<const char*, 3> kRaw = {"raw_and_jpeg", "raw_only", "jpeg_only"};
constexpr std::array<const char*, 2> kEdit = {"originals_only", "include_current_edits"};
constexpr std::array<const char*, 3> kLive = {"both", "image_only", "motion_only"};
constexpr std::array<const char*, 3> kMedia = {"photos_and_videos", "photos_only", "videos_only"};
constexpr std::array<const char*, 2> kMediaType = {"photo", "video"};
constexpr std::array<const char*, 8> kRunState = {"preview_running", "preview_completed", "preview_canceled",
                                                  "preview_failed", "archive_running", "archive_completed",
                                                  "archive_canceled", "archive_failed"};
constexpr std::array<const char*, 2> kMode = {"copy_only", "archive_and_reclaim"};
constexpr std::array<const char*, 5> kState = {"pending", "staging", "verified", "unavailable", "failed"};

} // namespace

QString text(RawPolicy value) { return text_of(value, kRaw); }
QString text(EditPolicy value) { return text_of(value, kEdit); }
QString text(LivePhotoPolicy value) { return text_of(value, kLive); }
QString text(MediaPolicy value) { return text_of(value, kMedia); }
QString text(MediaType value) { return text_of(value, kMediaType); }
QString text(ArchiveRunState value) { return text_of(value, kRunState); }
QString text(ArchiveMode value) { return text_of(value, kMode); }
QString text(ResourceState value) { return text_of(value, kState); }
RawPolicy parse_raw_policy(const QString& v) { return parse_of<RawPolicy>(v, kRaw, "RAW policy"); }
EditPolicy parse_edit_policy(const QString& v) { return parse_of<EditPolicy>(v, kEdit, "edit policy"); }
LivePhotoPolicy parse_live_photo_policy(const QString& v) {
    return parse_of<LivePhotoPolicy>(v, kLive, "Live Photo policy");
}
MediaPolicy parse_media_policy(const QString& v) { return parse_of<MediaPolicy>(v, kMedia, "media policy"); }
ArchiveRunState parse_run_state(const QString& v) { return parse_of<ArchiveRunState>(v, kRunState, "run state"); }
ArchiveMode parse_archive_mode(const QString& v) { return parse_of<ArchiveMode>(v, kMode, "archive mode"); }
ResourceState parse_resource_state(const QString& v) {
    return parse_of<ResourceState>(v, kState, "resource state");
}

MediaType parse_media_type(const std::optional<QString>& value) {
    // An absent or empty type counts as a photo; other unknown words are refused.
    if (!value || value->isEmpty()) return MediaType::photo;
    if (*value == QLatin1String("photo")) return MediaType::photo;
    if (*value == QLatin1String("video")) return MediaType::video;
    throw PhotoKitProviderError(QStringLiteral("PhotoKit helper returned an unsupported media type."));
}

std::int64_t parse_photo_kit_resource_type(std::optional<std::int64_t> value) {
    // Absent, zero and negative values are refused; a positive number passes unchanged, even one
    // this code has no name for.
    if (!value || *value <= 0) {
        throw PhotoKitProviderError(QStringLiteral("PhotoKit helper returned an invalid resource type."));
    }
    return *value;
}

// Both policies must agree: an edited video under include_current_edits and photos_only passes the
// edit test but is dropped by the media test.
bool is_selected_by_policy(const PhotoResource& resource, EditPolicy edit_policy, MediaPolicy media_policy) {
    if (resource.is_current_edit && edit_policy == EditPolicy::originals_only) return false;
    const bool video = resource.media_type == MediaType::video;
    if (video && media_policy == MediaPolicy::photos_only) return false;
    if (!video && media_policy == MediaPolicy::videos_only) return false;
    return true;
}

std::vector<PhotoResource> selected_resources(std::vector<PhotoResource> resources, RawPolicy, EditPolicy edit_policy,
                                              MediaPolicy media_policy, LivePhotoPolicy) {
    // Nothing is removed or reordered. The flag is overwritten whatever it held before.
    for (auto& resource : resources) resource.is_selected = is_selected_by_policy(resource, edit_policy, media_policy);
    return resources;
}

VerificationResult verify_file(const std::filesystem::path& path) {
    // Owned here; verify_descriptor borrows the number and leaves closing to its caller.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) base::throw_errno(errno, path);
    return verify_descriptor(fd.get(), path.string());
}

VerificationResult verify_descriptor(int fd_number, const std::string& name, const ShouldCancel& should_cancel) {
    // Gives the plain number a get() without taking ownership, so the caller's descriptor stays
    // open, positioned after the last byte read.
    struct Borrowed { int get() const { return value; } int value; } fd{fd_number};
    const std::string path_text = name;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Left uninitialised: zeroing a mebibyte for every small file was a measurable share of an archive.
    const std::unique_ptr<char[]> chunk(new char[kVerifyChunkBytes]);
    base::Sha256 hash;
    std::int64_t total = 0;
    for (;;) {
        // Asked before the first read too, so a cancellation made earlier throws without reading
        // anything.
        base::raise_if_cancelled<ArchiveCancelled>(should_cancel, QStringLiteral("Verification canceled."));
        const ssize_t n = ::read(fd.get(), chunk.get(), kVerifyChunkBytes);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the loop passes the cancellation
            // check and reads again.
            if (errno == EINTR) continue;
            base::throw_errno(errno, path_text);
        }
        // Zero means end of file. A shorter read is no end, so just its n bytes are hashed; an
        // empty file yields a count of 0 and the hash of no data.
        if (n == 0) break;
        hash.update(chunk.get(), static_cast<std::size_t>(n));
        total += n;
    }
    return {total, QString::fromLatin1(hash.hex_digest())};
}

bool matches_source(const VerificationResult& result, std::optional<std::int64_t> expected_bytes,
                    const QString& source_sha256) {
    // The hash must match in every case, letter case included. The size counts only when it is
    // known: 2048 expected and 2047 read fails, while no expected size leaves the decision to the
    // hash.
    return result.sha256 == source_sha256 && (!expected_bytes || *expected_bytes == result.byte_count);
}

QString format_stored_time(base::UtcTime time) {
    // Rounds down, not towards zero, so half a second before 1970 falls in second -1 and not 0.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(time)));
    std::tm local{};
    // The offset is the one in force at that moment, so a summer time keeps its summer offset when
    // formatted in winter.
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff;
    // The sign is taken off before dividing, so hours and minutes both come out positive: -12600
    // seconds gives 12600, then 3 and 30, written as -03:30.
    const long magnitude = offset < 0 ? -offset : offset;
    return base::format_local_iso(time, base::Fraction::MicrosUnlessZero) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
               .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
}

} // namespace quillmere::photo_archive
