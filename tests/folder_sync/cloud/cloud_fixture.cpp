/*
 * Gives the cloud sync tests a private world: temporary folders, fake provider servers, an
 * in-memory secret store and a clock that moves without waiting. The first call to dropbox() or
 * google() builds that provider's fake, stores a sign-in and registers its adapter, and later
 * calls return the same fake. A test then makes a config, takes a preview, stores it through
 * authorize() and passes the returned reference to sync(), or lets preview_and_sync() do all
 * three. Requests pass through HookTransport, where a test can answer or watch them, and a
 * Recorder gathers progress, events and text.
 */
#include "cloud_fixture.h"

#include "storage/dropbox/adapter.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/keychain.h"
#include "storage/google_drive/adapter.h"
#include "storage/google_drive/keychain.h"
#include "storage/google_drive/settings.h"
#include "storage/net/browser_opener.h"
#include "storage/net/curl_http_transport.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace quillmere::folder_sync::cloud::testing {
namespace {

// No test may open a real browser: a sign-in that was not expected fails instead.
class RefusingBrowser final : public storage::net::BrowserOpener {
public:
    bool open_url(const QString&) override { return false; }
};

// Wall time that moves only when a client sleeps.
class FakeClock {
public:
    double seconds() const { return seconds_.load(); }
    void advance(double by) { seconds_.store(seconds_.load() + by); }

private:
    std::atomic<double> seconds_{1'700'000'000.0};
};

QString format_number(const std::optional<std::int64_t>& value) {
    // A missing number prints as "-", which keeps it distinct from a real 0.
    return value ? QString::number(*value) : QStringLiteral("-");
}

} // namespace

// --- HookTransport

HookTransport::HookTransport() : inner_(std::make_shared<storage::net::CurlHttpTransport>()) {}

storage::net::HttpResponse HookTransport::send(const storage::net::HttpRequest& request,
                                               storage::net::HttpResponseSink* sink) {
    // The hooks are copied under the lock and called outside it. A hook may therefore install
    // another hook without deadlocking, and concurrent requests do not wait for each other's
    // network traffic.
    Before before;
    After after;
    {
        std::lock_guard lock(mutex_);
        before = before_;
        after = after_;
    }
    if (before) {
        // A reply from the hook replaces the real request: nothing goes out and this function
        // writes nothing to the sink. An empty result lets the request through.
        if (auto reply = before(request)) {
            if (after) after(request, *reply);
            return *reply;
        }
    }
    auto reply = inner_->send(request, sink);
    // Runs for made-up and real replies alike, but not when the inner transport throws.
    if (after) after(request, reply);
    return reply;
}

void HookTransport::set_before(Before hook) {
    // Takes effect with the next request. One already in send() keeps the hook it copied.
    std::lock_guard lock(mutex_);
    before_ = std::move(hook);
}

void HookTransport::set_after(After hook) {
    std::lock_guard lock(mutex_);
    after_ = std::move(hook);
}

// --- Recorder

ProgressCallback Recorder::progress() { return updates_.callback(); }
ActivityCallback Recorder::activity() { return events_.callback(); }
TextSink Recorder::stream() { return text_.callback(); }

std::vector<ProgressUpdate> Recorder::updates() const { return updates_.values(); }
std::vector<ActivityEvent> Recorder::events() const { return events_.values(); }

QString Recorder::text() const {
    QString all;
    for (const QString& piece : text_.values()) all += piece;
    return all;
}

bool Recorder::wait_for_text(const QString& part) const {
    // The pieces are joined again on each check because the wanted text may be split between them:
    // "do" and "ne" contain "done" only when put together.
    return text_.wait_until([&](const std::vector<QString>& pieces) {
        QString all;
        for (const QString& piece : pieces) all += piece;
        return all.contains(part);
    });
}

std::vector<QString> Recorder::details(const QString& label) const {
    std::vector<QString> out;
    for (const auto& update : updates()) {
        // The label has to match the stage exactly. A matching update with detail "Scanning", 3
        // done and no total becomes "Scanning 3/-".
        if (update.progress.stage != label) continue;
        out.push_back(update.progress.detail + QLatin1Char(' ') + format_number(update.progress.done) + QLatin1Char('/') +
                      format_number(update.progress.total));
    }
    return out;
}

bool Recorder::has_event(const QString& message) const {
    // Takes one copy of the list, so both iterators belong to the same vector even if events are
    // still arriving.
    const auto all = events();
    return std::any_of(all.begin(), all.end(), [&](const ActivityEvent& event) { return event.message == message; });
}

// --- Thrown

const storage::StorageError* Thrown::storage_error() const {
    // The exception object lives as long as the pointer this keeps.
    return visit<storage::StorageError>([](const storage::StorageError& e) { return &e; }).value_or(nullptr);
}

const SyncError* Thrown::sync_error() const {
    // Gives null when nothing was thrown or when the exception is of another type. The callers
    // below rely on that test.
    return visit<SyncError>([](const SyncError& e) { return &e; }).value_or(nullptr);
}

QString Thrown::code() const {
    // A SyncError is looked at first and settles the answer: without failure details the code is
    // empty, and the storage branch is not tried.
    if (const auto* sync = sync_error()) return sync->failure_details() ? sync->failure_details()->error_code : QString();
    if (const auto* storage = storage_error()) return storage->code();
    return {};
}

QString Thrown::stage() const {
    // Only a SyncError with details has a stage. Storage errors give an empty text.
    const auto* sync = sync_error();
    return sync && sync->failure_details() ? sync->failure_details()->error_stage : QString();
}

QString Thrown::message() const {
    if (none()) return {};
    // Something thrown that is no std::exception has no message to ask for, so a fixed text marks
    // it in the test output.
    return is<std::exception>() ? QString::fromStdString(what()) : QStringLiteral("(not a std::exception)");
}

bool Thrown::is_canceled() const { return is<SyncCancelled>(); }

std::optional<storage::StorageError> Thrown::storage_cause() const {
    const auto* sync = sync_error();
    // Empty when the error is no SyncError or has no cause. A cause of another type gives no
    // storage error either. The result is a value and not a pointer, since the wrapper around the
    // cause is only a temporary.
    if (!sync || !sync->cause()) return std::nullopt;
    return quillmere::testing::Thrown(sync->cause()).as<storage::StorageError>();
}

// --- the fixture

struct CloudSyncTest::Dropbox {
    FakeDropbox fake;
    // Shared ownership lets the adapter keep the secrets, the transport and the clock while the
    // fixture still reaches the same objects.
    std::shared_ptr<storage::net::InMemorySecretStore> secrets = std::make_shared<storage::net::InMemorySecretStore>();
    std::shared_ptr<HookTransport> transport = std::make_shared<HookTransport>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

struct CloudSyncTest::Google {
    FakeGoogle fake;
    std::shared_ptr<storage::net::InMemorySecretStore> secrets = std::make_shared<storage::net::InMemorySecretStore>();
    std::shared_ptr<HookTransport> transport = std::make_shared<HookTransport>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

CloudSyncTest::CloudSyncTest() {
    // All four folders exist before a test begins, so a test that needs a missing one has to name
    // a path below them.
    for (const auto& folder : {source_dir(), target_dir(), output_dir(), outside_dir()}) fs::create_directories(folder);
}

// Defined here and not in the class, because the smart pointers to Dropbox and Google need the
// complete types to delete them.
CloudSyncTest::~CloudSyncTest() = default;

// The registry is passed as a pointer into the fixture, so the result is valid only as long as the
// fixture lives.
ProviderAccess CloudSyncTest::providers() const { return {.registry = &registry_, .listing_budget = listing_budget_}; }

FakeDropbox& CloudSyncTest::dropbox() {
    // The setup below must run once only: running it again would replace the fake and register a
    // second adapter.
    if (dropbox_) return dropbox_->fake;
    dropbox_ = std::make_unique<Dropbox>();
    auto& box = *dropbox_;
    box.fake.set_account(DROPBOX_ACCOUNT, DRIVE_ACCOUNT, "Pat Example");
    const auto client_file =
        root_.write("dropbox-client.json", std::string(R"({"client_id": ")") + FakeDropbox::CLIENT_ID + "\"}");
    // The client id reaches the adapter through a file named in an environment variable, so both
    // have to be in place before the adapter is used.
    env_.set(storage::dropbox::CLIENT_JSON_ENV, client_file.string());
    // The stored refresh token was issued by this very fake, so the fake will accept it and no
    // browser is needed.
    box.secrets->save(storage::dropbox::keychain_service(), QString::fromLatin1(storage::dropbox::KEYCHAIN_ACCOUNT),
                      QString::fromStdString(storage::dropbox::encode_keychain_payload(
                          {.client_id = QString::fromLatin1(FakeDropbox::CLIENT_ID),
                           .refresh_token = QString::fromStdString(box.fake.issue_refresh_token())})));
    // The lambdas capture this copy of the shared pointer, so the clock lives as long as any
    // adapter that still calls them.
    auto clock = box.clock;
    // All hosts point at the fake server. Sleeping only advances the fake clock, so retry delays
    // cost no real time, and a random fraction of 0 makes their length repeatable.
    storage::dropbox::DropboxSettings settings{
        .hosts = {.api = QString::fromStdString(box.fake.api_base()),
                  .content = QString::fromStdString(box.fake.content_base()),
                  .web = QString::fromStdString(box.fake.web_base())},
        .ca_bundle = box.fake.ca_bundle(),
        .transport = box.transport,
        .secret_store = box.secrets,
        .browser = std::make_shared<RefusingBrowser>(),
        .clock = [clock] {
            // Seconds become microseconds: the start value 1,700,000,000.0 gives
            // 1,700,000,000,000,000, small enough for a double to hold exactly and for 64 bits.
            return base::UtcTime(std::chrono::microseconds(static_cast<std::int64_t>(clock->seconds() * 1e6)));
        },
        .sleep = [clock](double seconds) { clock->advance(seconds); },
        .random_fraction = [] { return 0.0; },
        .sign_in_timeout = std::chrono::seconds(2)};
    registry_.register_adapter(std::make_shared<storage::dropbox::DropboxSyncAdapter>(settings));
    return box.fake;
}

FakeGoogle& CloudSyncTest::google() {
    if (google_) return google_->fake;
    google_ = std::make_unique<Google>();
    auto& g = *google_;
    namespace gd = storage::google_drive;
    // Builds the client file as JSON text with the id and secret nested under "installed".
    const auto client_file = root_.write(
        "google-client.json", std::string(R"({"installed": {"client_id": ")") + FakeGoogle::CLIENT_ID +
                                  R"(", "client_secret": ")" + FakeGoogle::CLIENT_SECRET + R"("}})");
    env_.set(gd::CLIENT_JSON_ENV.data(), client_file.string());
    env_.set(gd::CA_BUNDLE_ENV.data(), g.fake.ca_bundle().string());
    // Cleared so that a value inherited from the machine running the tests does not reach the
    // adapter beside the fake's own CA bundle.
    env_.unset(gd::SSL_CERT_FILE_ENV.data());
    // The stored sign-in ties a token issued by the fake to the same client id as the file above,
    // together with the scope and account.
    const nlohmann::json sign_in{{"refresh_token", g.fake.issue_refresh_token()},
                                 {"client_id", FakeGoogle::CLIENT_ID},
                                 {"scopes", nlohmann::json::array({std::string(gd::DRIVE_SCOPE.data())})},
                                 {"email", DRIVE_ACCOUNT},
                                 {"display_name", "Pat Example"}};
    g.secrets->save(gd::token_service(), QString(gd::TOKEN_ACCOUNT), QString::fromStdString(sign_in.dump()));

    auto environment = std::make_shared<gd::GoogleDriveEnvironment>();
    environment->endpoints = gd::GoogleDriveEndpoints{.auth_endpoint = QString::fromStdString(g.fake.auth_endpoint()),
                                                      .token_endpoint = QString::fromStdString(g.fake.token_endpoint()),
                                                      .api_root = QString::fromStdString(g.fake.api_root()),
                                                      .upload_root = QString::fromStdString(g.fake.upload_root())};
    // The hookable transport and the in-memory secrets go in here, which keeps the tests away from
    // the user's real keychain.
    environment->transport = g.transport;
    environment->secret_store = g.secrets;
    environment->browser = std::make_shared<RefusingBrowser>();
    auto clock = g.clock;
    // The wall clock and the sleep function share one fake clock, so a wait inside the client is
    // visible as elapsed time, such as 5 seconds of sleep moving the clock by 5.
    environment->wall_clock = [clock] { return clock->seconds(); };
    environment->sleep = [clock](double seconds) { clock->advance(seconds); };
    environment->jitter = [] { return 0.0; };
    environment->authorization_timeout = std::chrono::seconds(2);
    environment->authorization_poll_interval = std::chrono::milliseconds(5);
    registry_.register_adapter(std::make_shared<gd::GoogleDriveSyncAdapter>(environment));
    return g.fake;
}

HookTransport& CloudSyncTest::dropbox_transport() {
    // Called for its side effect: until the provider is set up, dropbox_ is null and the next line
    // would dereference it.
    dropbox();
    return *dropbox_->transport;
}

HookTransport& CloudSyncTest::google_transport() {
    // Sets up the Google side first, for the same reason as above.
    google();
    return *google_->transport;
}

storage::StorageLocation CloudSyncTest::dropbox_location(const QString& folder_path) const {
    // The folder named "root" is shown as plain "Dropbox", while "/Backup" becomes "Dropbox:
    // /Backup".
    const QString name = folder_path == QLatin1String("root") ? QStringLiteral("Dropbox")
                                                              : QStringLiteral("Dropbox: ") + folder_path;
    return storage::StorageLocation(QStringLiteral("dropbox"), folder_path, name,
                                    {.relative_path = QStringLiteral("."), .account_id = QString(DROPBOX_ACCOUNT)});
}

storage::StorageLocation CloudSyncTest::drive_location(const QString& folder_id, std::optional<QString> container) const {
    // Drive folders are identified by id and not by path, so the id serves as the location, as the
    // item id and in the display name.
    return storage::StorageLocation(QStringLiteral("google_drive"), folder_id, QStringLiteral("Google Drive: ") + folder_id,
                                    {.relative_path = QStringLiteral("."),
                                     .account_id = QString(DRIVE_ACCOUNT),
                                     .container_id = std::move(container),
                                     .item_id = folder_id});
}

QString CloudSyncTest::drive_folder(const std::string& name, const std::string& parent) {
    // Goes through google(), so the first folder a test makes also sets up the fake provider. The
    // parent comes first in the call to the fake.
    return QString::fromStdString(google().add_folder(parent, name));
}

QString CloudSyncTest::drive_file(const QString& parent, const std::string& name, const std::string& content,
                                  const std::string& modified_time) {
    return QString::fromStdString(google().add_item(
        {.name = name, .parents = {parent.toStdString()}, .content = content, .modified_time = modified_time}));
}

SyncConfig CloudSyncTest::config(std::optional<storage::StorageLocation> source,
                                 std::optional<storage::StorageLocation> target, const ConfigOptions& options) const {
    // The budget is keyed by the source's provider if the source is in the cloud, else by the
    // target's. With two local sides the key stays "dropbox".
    QString provider = QStringLiteral("dropbox");
    if (source && source->is_remote()) {
        provider = source->provider();
    } else if (target && target->is_remote()) {
        provider = target->provider();
    }
    SyncConcurrencyConfig concurrency{
        .transfer_workers = options.transfer_workers,
        .request_budget = storage::VendorRequestBudgetConfig{
            .provider_key = provider, .max_concurrent_requests = 4, .max_requests_per_second = 0}};
    // Both flags are worked out before source and target are moved into the fields below.
    const bool source_cloud = source && source->is_remote();
    const bool target_cloud = target && target->is_remote();
    // A cloud side gets "/" as its local path, and its real place is carried by the location. A
    // local side uses the fixture's folder. The mirror option is what turns on the deletion of
    // extra target files.
    return SyncConfig(SyncConfigFields{.source = source_cloud ? fs::path("/") : source_dir(),
                                       .target = target_cloud ? fs::path("/") : target_dir(),
                                       .output_dir = output_dir(),
                                       .exclude_patterns = options.exclude_patterns,
                                       .delete_extra_target_files = options.mirror,
                                       .source_location = std::move(source),
                                       .target_location = std::move(target),
                                       .concurrency = concurrency});
}

PreviewResult CloudSyncTest::preview(const SyncConfig& config, const ShouldCancel& should_cancel) {
    // Reports to the fixture's own recorder and stores nothing. A sync needs the result to go
    // through authorize() first.
    return folder_sync::run_provider_preview(config, {.should_cancel = should_cancel,
                                                      .progress = recorder_.progress(),
                                                      .activity = recorder_.activity(),
                                                      .providers = providers()});
}

FolderSyncRunRef CloudSyncTest::authorize(const SyncConfig& config, const PreviewResult& preview) const {
    // The folder has to exist before the store opens its database in it, and the schema before a
    // run can be begun.
    fs::create_directories(db_path().parent_path());
    FolderSyncRunStore store(db_path());
    store.ensure_schema();
    const FolderSyncRunRef run = store.begin_preview_run(config);
    // Completing the run attaches the result to the id just opened. The reference returned below
    // is what the sync is later checked against.
    store.complete_preview_run(run.id, preview);
    return run;
}

int CloudSyncTest::sync(const SyncConfig& config, const FolderSyncRunRef& authorized, const SyncCall& call) {
    // A call can bring its own recorder, which keeps the sync's output apart from that of the
    // preview. Otherwise both end up in the fixture's.
    Recorder& recorder = call.recorder ? *call.recorder : recorder_;
    return folder_sync::run_provider_sync(config, {.stream = recorder.stream(),
                                                   .db_path = db_path(),
                                                   .authorized_preview = authorized,
                                                   .should_cancel = call.should_cancel,
                                                   .progress = recorder.progress(),
                                                   .activity = recorder.activity(),
                                                   .log_file = RunLogFile::at(root_.path() / "sync.log"),
                                                   .providers = providers()});
}

int CloudSyncTest::preview_and_sync(const SyncConfig& config, const SyncCall& call) {
    // The preview has to be finished and stored before the sync starts, since the sync receives
    // the reference that authorize() returns.
    const auto authorized = preview(config);
    return sync(config, authorize(config, authorized), call);
}

fs::path CloudSyncTest::write_local(const fs::path& path, const std::string& content, std::int64_t mtime,
                                    long nanoseconds) const {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // That has to happen before the times are set, because a later write would change them again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Access and modification time get the same value, in that order, with nanoseconds so that
    // tests can place a file within a second.
    const struct timespec times[2] = {{mtime, nanoseconds}, {mtime, nanoseconds}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    return path;
}

std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    // A missing folder counts as empty. Without this check the iterator would throw.
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Plain directories are left out, but a symlink to one is listed, as the iterator does not
        // descend into it. A file at root/dir/b.txt is returned as "dir/b.txt".
        if (!entry.is_directory() || entry.is_symlink()) out.push_back(fs::relative(entry.path(), root).generic_string());
    }
    // The file system gives no fixed order, so sorting makes the list comparable with a literal
    // one.
    std::sort(out.begin(), out.end());
    return out;
}

std::int64_t mtime_of(const fs::path& path) {
    struct stat st{};
    // Follows symlinks, so for a link this is the time of its target. The fraction of a second is
    // dropped.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

std::int64_t epoch_of(const QString& iso_time) {
    // Whole seconds only: "1970-01-01T00:00:01.500Z" gives 1. A time written without a zone is
    // read as local time, so test data should carry one.
    return QDateTime::fromString(iso_time, Qt::ISODateWithMs).toSecsSinceEpoch();
}

std::vector<std::string> CloudSyncTest::drive_folder_creations() const {
    std::vector<std::string> names;
    // Asking must not set the provider up: if it was never used, no folder was created.
    if (!google_) return names;
    for (const auto& request : google_->fake.api().requests_to("POST", "/drive/v3/files")) {
        // With exceptions switched off, a body that is no JSON parses to a discarded value. It is
        // no object, so the check below skips it.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // Files are created through the same path, so the folder MIME type is what tells a folder
        // creation from them.
        if (body.is_object() && body.value("mimeType", "") == "application/vnd.google-apps.folder")
            names.push_back(body.value("name", ""));
    }
    // Sorted by name, so the result does not depend on the order in which the requests arrived.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t CloudSyncTest::drive_upload_starts() const {
    if (!google_) return 0;
    std::size_t count = 0;
    for (const auto& request : google_->fake.uploads().requests()) {
        // A new file is a POST to exactly this path. Replacing one is a PATCH whose path starts
        // with the prefix and goes on with the file's id. Requests with other methods are not
        // counted, so each upload adds one however many requests of those kinds follow it.
        const bool create = request.method == "POST" && request.path == "/upload/drive/v3/files";
        const bool replace = request.method == "PATCH" && request.path.rfind("/upload/drive/v3/files/", 0) == 0;
        if (create || replace) ++count;
    }
    return count;
}

} // namespace quillmere::folder_sync::cloud::testing
