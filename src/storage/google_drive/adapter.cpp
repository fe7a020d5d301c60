/*
 * Connects Google Drive to the provider-neutral sync code. GoogleDriveProviderClient owns one
 * GoogleDriveClient and passes calls on to it, converting entries between the Drive form and
 * RemoteEntry at the border. GoogleDriveSyncAdapter makes such clients, collects file trees, finds
 * or creates folders, checks free space and builds web addresses; its only state is the
 * environment it hands to the clients it makes. register_google_drive_adapter puts the adapter
 * into the registry, and from there callers reach the rest through the base interfaces.
 */
#include "storage/google_drive/adapter.h"

#include "base/number_format.h"

#include <mutex>
#include <stdexcept>

namespace quillmere::storage::google_drive {
namespace {

std::vector<RemoteEntry> remote_entries(const std::vector<GoogleDriveEntry>& entries) {
    std::vector<RemoteEntry> converted;
    converted.reserve(entries.size());
    for (const auto& entry : entries) converted.push_back(entry.to_remote_entry());
    return converted;
}

} // namespace

// Takes ownership of the client, which must not be null because the methods use client_ directly.
GoogleDriveProviderClient::GoogleDriveProviderClient(std::unique_ptr<GoogleDriveClient> client)
    : client_(std::move(client)) {}

std::vector<RemoteEntry> GoogleDriveProviderClient::list_roots() { return remote_entries(client_->list_roots()); }

std::vector<RemoteEntry> GoogleDriveProviderClient::list_children(const QString& parent_id,
                                                                  const ListChildrenOptions& options) {
    return remote_entries(client_->list_children(parent_id, options));
}

std::vector<RemoteEntry> GoogleDriveProviderClient::find_children_by_name(const QString& parent_id,
                                                                          const QString& name,
                                                                          const FindChildrenOptions& options) {
    return remote_entries(client_->find_children_by_name(parent_id, name, options));
}

RemoteEntry GoogleDriveProviderClient::create_folder(const QString& parent_id, const QString& name,
                                                     const CreateFolderOptions& options) {
    return client_->create_folder(parent_id, name, options).to_remote_entry();
}

StorageLocation GoogleDriveProviderClient::build_location(const RemoteEntry& entry) {
    return client_->build_location(GoogleDriveEntry::from_remote_entry(entry));
}

void GoogleDriveProviderClient::download_file(const QString& item_id, const std::filesystem::path& destination,
                                              const ShouldCancel& should_cancel) {
    client_->download_file(item_id, destination, should_cancel);
}

void GoogleDriveProviderClient::upload_file(const QString& parent_id, const QString& name,
                                            const std::filesystem::path& source, const UploadOptions& options) {
    client_->upload_file(parent_id, name, source, options);
}

void GoogleDriveProviderClient::trash_file(const QString& item_id, const ShouldCancel& should_cancel) {
    client_->trash_file(item_id, should_cancel);
}

// A null environment is kept as null here; GoogleDriveClient replaces it with the shared default
// one when it is built.
GoogleDriveSyncAdapter::GoogleDriveSyncAdapter(std::shared_ptr<const GoogleDriveEnvironment> environment)
    : environment_(std::move(environment)) {}

QString GoogleDriveSyncAdapter::provider_key() const { return QString(GOOGLE_DRIVE_PROVIDER_KEY); }

std::unique_ptr<RemoteProviderClient> GoogleDriveSyncAdapter::client(const ClientOptions& options) const {
    return std::make_unique<GoogleDriveProviderClient>(GoogleDriveClient::default_client(
        {.write_access = options.write_access, .request_budget = options.request_budget, .environment = environment_}));
}

RemoteTreeResult GoogleDriveSyncAdapter::collect_files(const StorageLocation& location,
                                                       const CollectOptions& options) const {
    // Stays null when the caller lends no client. A lent one is borrowed for this call and remains
    // the caller's.
    GoogleDriveClient* client = nullptr;
    if (options.client) {
        // The neutral interface does not expose the Drive client inside, so the concrete type is
        // needed; a client of another provider is refused before the collection starts.
        auto* ours = dynamic_cast<GoogleDriveProviderClient*>(options.client);
        if (!ours) throw std::invalid_argument("A Google Drive tree needs a Google Drive client.");
        client = &ours->drive();
    }
    return collect_google_drive_files(location, {.exclude_patterns = options.exclude_patterns,
                                                 .write_access = options.write_access,
                                                 .max_workers = options.max_workers,
                                                 .client = client,
                                                 .should_cancel = options.should_cancel,
                                                 .progress = options.progress,
                                                 .label = options.label.value_or(QString(DEFAULT_COLLECT_LABEL)),
                                                 .diagnostic_logger = options.diagnostic_logger,
                                                 .environment = environment_});
}

// Drive allows several items of one name in a folder, files included, so the matches are searched
// for the first folder. With a file "Photos" and a folder "Photos" listed in that order, the
// folder's id is returned; with the file alone, a new folder is created beside it.
QString GoogleDriveSyncAdapter::ensure_child_folder(RemoteProviderClient& client, const QString& parent_id,
                                                    const QString& name, const ShouldCancel& should_cancel) const {
    for (const auto& match : client.find_children_by_name(parent_id, name, {.should_cancel = should_cancel})) {
        if (match.is_folder) return match.item_id;
    }
    return client.create_folder(parent_id, name, {.should_cancel = should_cancel}).item_id;
}

std::optional<PreviewCapacityCheck> GoogleDriveSyncAdapter::capacity_check(const StorageLocation& location,
                                                                           std::int64_t required_bytes,
                                                                           const ShouldCancel& should_cancel) const {
    // Decided before a client is built, so these cases send no request.
    if (location.container_id() || required_bytes <= 0) return std::nullopt;
    // Reading the quota needs no write access. This client lives for one call and, given no
    // budget, uses the provider's shared one.
    GoogleDriveClient client({.write_access = false, .environment = environment_});
    const auto available = client.describe_storage_quota(should_cancel).available_bytes();
    if (!available) return std::nullopt;
    // An exact fit passes: 500 required and 500 available give the OK status, while 499 available
    // gives the insufficient status and sets blocks_sync.
    const bool enough = *available >= required_bytes;
    const QString required_text = base::group_digits(required_bytes);
    const QString available_text = base::group_digits(*available);
    return PreviewCapacityCheck{
        .provider = QString(GOOGLE_DRIVE_PROVIDER_KEY),
        .required_bytes = required_bytes,
        .available_bytes = available,
        .status = QString::fromLatin1(enough ? CAPACITY_STATUS_OK : CAPACITY_STATUS_INSUFFICIENT_SPACE),
        .message = enough ? QStringLiteral("Google Drive space check passed: %1 bytes required, %2 available.")
                                .arg(required_text, available_text)
                          : QStringLiteral("Google Drive needs %1 bytes free, but only %2 is available. Free up "
                                           "storage, then run Preview again before syncing.")
                                .arg(required_text, available_text),
        .blocks_sync = !enough};
}

std::optional<QUrl> GoogleDriveSyncAdapter::web_page(const CloudFileRef& file) const {
    // The id becomes one path segment whatever it holds.
    const QString address = open_google_drive_file_url(QString::fromLatin1(QUrl::toPercentEncoding(file.item_id)),
                                                       file.web_view_link);
    // Strict parsing makes a malformed link invalid instead of having QUrl repair it.
    const QUrl url(address, QUrl::StrictMode);
    const QString host = url.host().toLower();
    // port(443) returns 443 when the link names no port, so a plain link passes and one with port
    // 8443 gives no page.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.port(443) != 443)
        return std::nullopt;
    // The leading dot matters: without it, a different domain whose name merely ends in the same
    // letters would pass.
    if (host != QLatin1String("google.com") && !host.endsWith(QLatin1String(".google.com"))) return std::nullopt;
    return url;
}

void register_google_drive_adapter() {
    static std::once_flag once;
    // call_once also makes simultaneous first calls wait for the one that registers. If
    // registering throws, the flag stays unset and a later call tries again.
    std::call_once(once, [] {
        // A factory is registered, not an adapter, so the adapter is made when the factory is run.
        add_default_provider_adapters([] {
            return std::vector<std::shared_ptr<const ProviderAdapter>>{std::make_shared<GoogleDriveSyncAdapter>()};
        });
    });
}

} // namespace quillmere::storage::google_drive
