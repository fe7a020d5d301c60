/*
 * Talks to the Photos helper by writing JSON requests to its standard input and turning its
 * replies into resources, digests or errors. Discovery and size estimates share a session, one
 * helper process kept in session_ that answers line by line; exports, moves to Recently Deleted
 * and opening an item each start a process of their own and read it to its exit. Authorization
 * uses either, depending on whether a cancel check is given. A session starts with the first
 * request that needs it and must be closed to end its helper, which discovery does itself. Both
 * ways poll for cancellation while they wait.
 */
#include "photo_archive/engine/photos_provider_client.h"

#include "base/child_process.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_failure.h"
#include "photos_helper/protocol/helper_protocol.h"

#include <QDateTime>
#include <QTimeZone>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif
#include <QUuid>

namespace quillmere::photo_archive {

namespace fs = std::filesystem;
using nlohmann::json;
namespace wire = quillmere::photos_helper;

namespace {

// The longest single wait before the cancel check is asked again.
constexpr auto kSessionPoll = std::chrono::milliseconds(50);

[[noreturn]] void provider_error(const QString& message) { throw PhotoKitProviderError(message); }
[[noreturn]] void helper_failed() { provider_error(QStringLiteral("PhotoKit helper failed.")); }
[[noreturn]] void invalid_response() { provider_error(QStringLiteral("PhotoKit helper returned an invalid response.")); }

json parse_reply(const QByteArray& bytes) {
    const QByteArray trimmed = bytes.trimmed();
    // The last argument turns parse exceptions off; bad or empty input comes back as a discarded
    // value and becomes the provider's own error.
    json reply = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (reply.is_discarded()) invalid_response();
    return reply;
}

// The object test comes first because value() throws on other kinds of JSON. A missing "ok" counts
// as failure.
bool reply_ok(const json& reply) { return reply.is_object() && reply.value("ok", false) == true; }

// A non-empty "error" text wins. Otherwise the status is used, in its refusal wording if it has
// one and as the bare word if not. With neither, the result is a null string.
QString failure_text(const json& reply) {
    if (reply.is_object()) {
        const auto error = reply.find("error");
        if (error != reply.end() && error->is_string() && !error->get<std::string>().empty()) {
            return QString::fromStdString(error->get<std::string>());
        }
        const auto status = reply.find("status");
        if (status != reply.end() && status->is_string()) {
            const std::string word = status->get<std::string>();
            const std::string refusal = wire::authorization_refusal_text(word);
            return QString::fromStdString(refusal.empty() ? word : refusal);
        }
    }
    return {};
}

std::string request_line(const wire::Request& request) { return wire::encode_request(request) + "\n"; }

base::UtcTime wire_time(const json& value) {
    if (!value.is_number()) throw PhotoKitProviderError(QStringLiteral("PhotoKit helper returned an invalid asset descriptor."));
    return base::from_epoch_seconds(value.get<double>());
}

// A name we could write: no NUL or control character, no separator, at most 255 bytes.
bool is_writable_name(const std::string& name) {
    // The limit counts UTF-8 bytes, not letters: 128 two-byte letters make 256 bytes and are
    // refused.
    if (name.empty() || name.size() > 255) return false;
    // Must be unsigned: where char is signed, the bytes of non-ASCII letters would be negative and
    // count as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/') return false;
    }
    return true;
}

// The name as it may be listed and reported: control characters would break a report line or a log.
QString listed_name(const std::string& name) {
    QString listed = QString::fromStdString(name);
    for (QChar& c : listed) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar(0xfffd);
    }
    return listed;
}

// A helper must never outlive the app that started it: an orphan would go on writing into the destination
// beside the next run's own helper. On Linux the kernel kills it when the thread that started it ends, and a
// helper whose starter was gone before that was set ends at once.
void tie_helper_to_this_process(QProcess& process) {
#ifdef __linux__
    const pid_t starter = ::getpid();
    // This runs in the child between fork and exec, so it may make only async-signal-safe calls.
    // The starter's id is taken before the fork for the child to compare with.
    process.setChildProcessModifier([starter] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != starter) ::_exit(127);
    });
#else
    base::tie_child_to_parent(process);
#endif
}

} // namespace

// Gives the local start of the day after the cutoff, so the whole cutoff day lies before it: 31
// December becomes 0:00 on 1 January, in seconds since 1970.
double discover_cutoff_instant(const QDate& cutoff) {
    const QDateTime midnight(cutoff.addDays(1), QTime(0, 0), QTimeZone::systemTimeZone());
    return static_cast<double>(midnight.toMSecsSinceEpoch()) / 1000.0;
}

// createdAt, filename, assetID and photoKitResourceType are required, and at() throws when one is
// missing; the other fields fall back to defaults. A name that cannot be written sets a refusal
// instead of throwing, so one such file does not end the discovery.
DiscoveredFile resource_from_payload(const json& entry) {
    if (!entry.is_object()) provider_error(QStringLiteral("PhotoKit helper returned an invalid asset descriptor."));
    const base::UtcTime created = wire_time(entry.at("createdAt"));
    const std::string raw_name = entry.at("filename").get<std::string>();
    std::string name = raw_name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    // Only the last component is kept: "a/b.jpg/" gives "b.jpg", and "///" gives nothing and is
    // rejected. After this, only length or control characters can make the name unwritable.
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") provider_error(QStringLiteral("PhotoKit helper returned an invalid filename."));
    std::optional<QString> refusal;
    if (!is_writable_name(name)) refusal = QString::fromLatin1(kInvalidDescriptor);
    const json& id = entry.at("assetID");
    const json& type = entry.at("photoKitResourceType");
    PhotoResource r;
    // An id that is not a string is kept as its JSON text, so 42 becomes "42".
    r.asset_id = QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
    // Item and resource type together name one file, for instance "A1:5", since one item can have
    // several resources.
    r.resource_id = r.asset_id + QLatin1Char(':') + QString::fromStdString(type.dump());
    r.filename = refusal ? listed_name(name) : QString::fromStdString(name);
    r.relative_path = derived_relative_path(r.filename, created);
    if (const auto bytes = entry.find("bytes"); bytes != entry.end() && bytes->is_number_integer()) {
        r.expected_bytes = bytes->get<std::int64_t>();
    }
    std::optional<QString> media;
    if (const auto value = entry.find("mediaType"); value != entry.end() && !value->is_null()) {
        // A value of another kind is passed on as JSON text, so the number 1 becomes "1" and
        // parse_media_type refuses it. Null is treated like an absent field.
        media = value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString::fromStdString(value->dump());
    }
    r.media_type = parse_media_type(media);
    r.photo_kit_resource_type =
        parse_photo_kit_resource_type(type.is_number_integer() ? std::optional<std::int64_t>(type.get<std::int64_t>())
                                                               : std::nullopt);
    // Compares JSON values instead of converting to bool, so 1 or "true" reads as false and does
    // not throw.
    auto flag = [&](const char* key) { return entry.value(key, json(false)) == json(true); };
    r.is_raw = flag("isRaw");
    r.is_live_photo_companion = flag("isLivePhotoCompanion");
    r.is_live_photo_image = flag("isLivePhotoImage");
    r.is_current_edit = flag("isCurrentEdit");
    r.created_at = created;
    if (const auto modified = entry.find("modifiedAt"); modified != entry.end() && modified->is_number()) {
        r.modified_at = base::from_epoch_seconds(modified->get<double>());
    }
    // resources_for skips the selection rule for refused files, so this value stands.
    if (refusal) r.is_selected = false;
    return {std::move(r), std::move(refusal)};
}

MacOSPhotosProvider::MacOSPhotosProvider(fs::path helper_path) : helper_path_(std::move(helper_path)) {}

MacOSPhotosProvider::~MacOSPhotosProvider() { close_session(false); }

void MacOSPhotosProvider::close() { close_session(false); }

// Ends the session helper, if there is one, and waits for its exit without a time limit. Closing
// its input tells it that no more requests will come; terminate also asks it to stop at once.
void MacOSPhotosProvider::close_session(bool terminate) {
    // Taken out of the member first, so a second call does nothing and the next request starts a
    // new helper.
    std::unique_ptr<QProcess> process = std::move(session_);
    if (!process) return;
    if (terminate && process->state() != QProcess::NotRunning) process->terminate();
    process->closeWriteChannel();
    process->waitForFinished(-1);
}

// Sends one line and returns the one line that answers it. Replies carry nothing that is checked
// against the request, so order alone matches them: a request must have its reply read, or the
// session closed, before the next is sent.
json MacOSPhotosProvider::session_request(const std::string& line, const ShouldCancel& should_cancel) {
    if (!session_) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(base::to_qstring(helper_path_));
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardErrorFile(QProcess::nullDevice());
        tie_helper_to_this_process(*process);
        process->start();
        if (!process->waitForStarted(-1)) {
            throw std::system_error(ENOENT, std::generic_category(), process->errorString().toStdString());
        }
        // Stored only once it has started, so a failed start leaves no session behind and the next
        // request tries again.
        session_ = std::move(process);
    }
    QProcess& process = *session_;
    process.write(line.data(), static_cast<qint64>(line.size()));
    process.waitForBytesWritten(-1);
    // The second test still takes a reply that the helper wrote just before it exited.
    while (process.state() == QProcess::Running || process.canReadLine()) {
        // Cancelling ends the session because the late reply would otherwise be read as the answer
        // to the next request. Closing destroys the object that process refers to, so nothing may
        // use it afterwards.
        base::raise_if_canceled_after<PhotoKitProviderCanceled>(
            should_cancel, [&] { close_session(true); }, QStringLiteral("PhotoKit request canceled by user."));
        if (process.canReadLine() || process.waitForReadyRead(static_cast<int>(kSessionPoll.count()))) {
            // Data can arrive in pieces; wait on until the newline is there.
            if (!process.canReadLine()) continue;
            return parse_reply(process.readLine());
        }
    }
    // The helper stopped without a full line. Dropping the session lets the next request start a
    // new one.
    close_session(false);
    helper_failed();
}

// Runs a helper for a single request and parses its whole output after it exits. A cancellation
// sets the flag and returns an empty object if the caller passed one; without a flag it throws the
// general helper failure.
json MacOSPhotosProvider::one_shot_request(const std::string& line, const ShouldCancel& should_cancel, bool* canceled) {
    QProcess process;
    process.setProgram(base::to_qstring(helper_path_));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    tie_helper_to_this_process(process);
    process.start();
    if (!process.waitForStarted(-1)) {
        throw std::system_error(ENOENT, std::generic_category(), process.errorString().toStdString());
    }
    process.write(line.data(), static_cast<qint64>(line.size()));
    // End of input shows the helper that this request is the last.
    process.closeWriteChannel();
    QByteArray output;
    while (process.state() != QProcess::NotRunning) {
        if (cancel_requested(should_cancel)) {
            base::stop_process(process, stop_grace_);
            if (canceled) {
                *canceled = true;
                return json::object();
            }
            helper_failed();
        }
        // Returns early when the helper exits, otherwise after the poll interval, so the loop can
        // check for cancellation.
        process.waitForFinished(static_cast<int>(kSessionPoll.count()));
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    // Checked before the output is parsed: a refusal reaches the caller with its own text only if
    // the helper still exits with 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) helper_failed();
    return parse_reply(output);
}

void MacOSPhotosProvider::request_authorization(const ShouldCancel& should_cancel) {
    const auto line = request_line({.command = std::string(wire::command::authorize)});
    // With a cancel check the session is used and stays open for later requests; without one, a
    // separate process answers and ends.
    const json reply = should_cancel ? session_request(line, should_cancel) : one_shot_request(line, {}, nullptr);
    if (!reply_ok(reply)) throw PhotoKitAuthorizationError(QStringLiteral("Photos permission was not granted."));
}

void MacOSPhotosProvider::resources_for(const ArchiveRequest& request, const ShouldCancel& should_cancel,
                                        const ResourceSink& sink) {
    // Closes the session on every way out, including a sink that stops early and an exception.
    struct SessionCloser {
        MacOSPhotosProvider& provider;
        ~SessionCloser() { provider.close_session(false); }
    } closer{*this};
    // A session needs a cancel check to poll; an absent one never cancels.
    const ShouldCancel check = should_cancel ? should_cancel : ShouldCancel([] { return false; });
    std::int64_t offset = 0;
    for (;;) {
        // The first page asks for one entry, so the sink gets something without waiting for a
        // fuller page; later pages ask for ten.
        wire::Request page{.command = std::string(wire::command::discover),
                           .cutoff = discover_cutoff_instant(request.cutoff),
                           .include_photos = request.media_policy != MediaPolicy::videos_only,
                           .include_videos = request.media_policy != MediaPolicy::photos_only,
                           .offset = offset,
                           .limit = offset == 0 ? 1 : 10};
        const json reply = session_request(request_line(page), check);
        if (!reply_ok(reply)) provider_error(failure_text(reply));
        if (const auto assets = reply.find("assets"); assets != reply.end() && assets->is_array()) {
            for (const auto& entry : *assets) {
                DiscoveredFile file = resource_from_payload(entry);
                if (!file.refusal) {
                    file.resource.is_selected =
                        is_selected_by_policy(file.resource, request.edit_policy, request.media_policy);
                }
                if (!sink(file)) return;
            }
        }
        const auto next = reply.find("nextOffset");
        // The offset must grow. A missing one is the end, and one that stays or goes back, such as
        // 11 after 11, would fetch the same page forever.
        if (next == reply.end() || !next->is_number_integer() || next->get<std::int64_t>() <= offset) return;
        offset = next->get<std::int64_t>();
    }
}

QString MacOSPhotosProvider::export_resource(const PhotoResource& resource, const fs::path& staging_path,
                                             const ByteProgress& progress, const ShouldCancel& should_cancel) {
    if (cancel_requested(should_cancel)) return {};
    // What an earlier attempt left at the staging name is not this export's: start from nothing.
    struct stat status {};
    // lstat looks at the name itself, so a symbolic link there is removed and its target left
    // alone. A directory is refused, not deleted.
    if (::lstat(staging_path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) base::throw_errno(EISDIR, staging_path);
        if (::unlink(staging_path.c_str()) != 0) base::throw_errno(errno, staging_path);
    }
    // Each export writes a name of its own and takes the staging name only once it succeeded, so no other
    // helper (one left from a killed run, say) ever writes into the file this one reports on.
    const fs::path attempt =
        staging_path.parent_path() /
        ("." + QUuid::createUuid().toString(QUuid::Id128).left(16).toLower().toStdString() + ".export");
    // Declared before the request so that a cancellation, a refusal or an exception removes the
    // partial file. A failing unlink is ignored, as the helper may not have created the file yet.
    struct RemoveAttempt {
        const fs::path& path;
        bool keep = false;
        ~RemoveAttempt() {
            if (!keep) ::unlink(path.c_str());
        }
    } remove_attempt{attempt};
    const auto line = request_line({.command = std::string(wire::command::export_),
                                    .asset_id = resource.asset_id.toStdString(),
                                    .photo_kit_resource_type = resource.photo_kit_resource_type,
                                    .destination = attempt.string()});
    bool canceled = false;
    const json reply = one_shot_request(line, should_cancel, &canceled);
    if (canceled) return {};
    if (!reply_ok(reply)) {
        // A file the helper could not write is the destination's failure, not one Photos could mend.
        const QString text = failure_text(reply);
        // Matched against the attempt's path because that is the one the helper was given; the
        // error raised names the staging folder instead.
        if (const auto number = helper_write_error(text, attempt)) {
            throw ArchiveDestinationError(staging_path.parent_path(), *number);
        }
        provider_error(text);
    }
    const auto digest = reply.find("sha256");
    // A SHA-256 is 32 bytes, hence 64 hex digits. An export without one is refused before its file
    // can take the staging name.
    if (digest == reply.end() || !digest->is_string() || digest->get<std::string>().size() != 64) {
        provider_error(QStringLiteral("PhotoKit helper did not provide a source SHA-256."));
    }
    // Both names are in the same folder, so the rename is a single step and the staging name
    // appears only with the finished file.
    if (::rename(attempt.c_str(), staging_path.c_str()) != 0) base::throw_errno(errno, staging_path);
    // From here the attempt's name no longer exists and there is nothing to remove.
    remove_attempt.keep = true;
    // Reported once, after the export, with the size from the reply or 0 if it has none.
    if (progress) {
        const auto bytes = reply.find("bytes");
        progress({.bytes = bytes != reply.end() && bytes->is_number_integer() ? bytes->get<std::int64_t>() : 0});
    }
    return QString::fromStdString(digest->get<std::string>());
}

std::int64_t MacOSPhotosProvider::estimate_resource_bytes(const PhotoResource& resource,
                                                          const ShouldCancel& should_cancel) {
    base::raise_if_cancelled<PhotoKitProviderCanceled>(should_cancel,
                                                       QStringLiteral("Photo size estimate canceled by user."));
    const auto line = request_line({.command = std::string(wire::command::estimate),
                                    .asset_id = resource.asset_id.toStdString(),
                                    .photo_kit_resource_type = resource.photo_kit_resource_type});
    // The session stays open afterwards, so a series of estimates shares one helper until close(),
    // the destructor or the end of a discovery.
    const json reply = session_request(line, should_cancel ? should_cancel : ShouldCancel([] { return false; }));
    const auto bytes = reply.is_object() ? reply.find("bytes") : reply.end();
    if (!reply_ok(reply) || bytes == reply.end() || !bytes->is_number_integer()) provider_error(failure_text(reply));
    return bytes->get<std::int64_t>();
}

void MacOSPhotosProvider::move_to_recently_deleted(const std::vector<QString>& asset_ids) {
    std::vector<std::string> ids;
    for (const auto& id : asset_ids) ids.push_back(id.toStdString());
    // No cancel check is passed, so the request runs until the helper exits; stopping it midway
    // would leave it unknown whether the items had moved.
    const json reply =
        one_shot_request(request_line({.command = std::string(wire::command::reclaim), .asset_ids = ids}), {}, nullptr);
    if (reply_ok(reply)) return;
    // The archive tells this refusal apart: for a batch it sent before, it means the items are already gone.
    if (reply.is_object() && reply.value("status", json()) == json(std::string(wire::status::missing))) {
        // This is a kind of PhotoKitProviderError, so a caller that treats it differently must
        // catch it first.
        throw PhotoKitAssetsMissing(failure_text(reply));
    }
    provider_error(failure_text(reply));
}

// The time limit is folded into the cancel check, so one_shot_request stops the helper the same
// way for both. Which of the two it was is worked out afterwards.
void MacOSPhotosProvider::open_asset(const QString& asset_id, const ShouldCancel& should_cancel) {
    const auto deadline = std::chrono::steady_clock::now() + open_time_limit_;
    bool stopped = false;
    const json reply = one_shot_request(
        request_line({.command = std::string(wire::command::open), .asset_id = asset_id.toStdString()}),
        [deadline, &should_cancel] {
            return cancel_requested(should_cancel) || std::chrono::steady_clock::now() >= deadline;
        },
        &stopped);
    if (stopped) {
        // Asks the caller's check alone: if it holds, this throws, even when the time ran out as
        // well. Otherwise the deadline was the cause.
        base::raise_if_cancelled<PhotoKitProviderCanceled>(should_cancel, QStringLiteral("Opening in Photos canceled."));
        provider_error(QStringLiteral("PhotoKit helper did not answer the open request in time."));
    }
    if (!reply_ok(reply)) provider_error(failure_text(reply));
}

} // namespace quillmere::photo_archive
