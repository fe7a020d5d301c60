#pragma once

#include "storage/google_drive/client.h"
#include "storage/google_drive/file_tree.h"
#include "storage/provider_registry.h"

#include <memory>

namespace quillmere::storage::google_drive {

// A GoogleDriveClient behind the provider-neutral client interface.
class GoogleDriveProviderClient final : public RemoteProviderClient {
public:
    explicit GoogleDriveProviderClient(std::unique_ptr<GoogleDriveClient> client);

    GoogleDriveClient& drive() noexcept { return *client_; }

    std::vector<RemoteEntry> list_roots() override;
    std::vector<RemoteEntry> list_children(const QString& parent_id, const ListChildrenOptions& options = {}) override;
    std::vector<RemoteEntry> find_children_by_name(const QString& parent_id, const QString& name,
                                                   const FindChildrenOptions& options = {}) override;
    RemoteEntry create_folder(const QString& parent_id, const QString& name,
                              const CreateFolderOptions& options = {}) override;
    StorageLocation build_location(const RemoteEntry& entry) override;
    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel = {}) override;
    void upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                     const UploadOptions& options = {}) override;
    void trash_file(const QString& item_id, const ShouldCancel& should_cancel = {}) override;

private:
    std::unique_ptr<GoogleDriveClient> client_;
};

// The Google Drive entry of the provider registry. Holds nothing but the environment its clients use.
class GoogleDriveSyncAdapter final : public ProviderAdapter {
public:
    explicit GoogleDriveSyncAdapter(std::shared_ptr<const GoogleDriveEnvironment> environment = nullptr);

    QString provider_key() const override;
    // A new client of that access on the given budget (none: the process-wide one), without a logger.
    std::unique_ptr<RemoteProviderClient> client(const ClientOptions& options) const override;
    // A borrowed client must be one of this adapter's (GoogleDriveProviderClient).
    RemoteTreeResult collect_files(const StorageLocation& location, const CollectOptions& options) const override;
    // The first folder of that name in the parent, else a new one.
    QString ensure_child_folder(RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                const ShouldCancel& should_cancel = {}) const override;
    // None for a shared drive, for nothing to copy and for an account without a limit.
    std::optional<PreviewCapacityCheck> capacity_check(const StorageLocation& location, std::int64_t required_bytes,
                                                       const ShouldCancel& should_cancel = {}) const override;
    // The listed link when it is a Google page, else the Drive page of the item id.
    std::optional<QUrl> web_page(const CloudFileRef& file) const override;

private:
    std::shared_ptr<const GoogleDriveEnvironment> environment_;
};

// Adds the adapter to the process-wide provider registry; call before its first use. Repeated calls add
// nothing.
void register_google_drive_adapter();

} // namespace quillmere::storage::google_drive
