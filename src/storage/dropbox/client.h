#pragma once

#include "storage/dropbox/entry.h"
#include "storage/dropbox/keychain.h"
#include "storage/dropbox/settings.h"
#include "storage/remote_client.h"
#include "storage/request_budget.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::storage::dropbox {

inline constexpr std::int64_t DOWNLOAD_BLOCK_SIZE = 1048576;  // bytes per download write
inline constexpr int MAX_RETRY_ATTEMPTS = 6;                  // so at most 7 tries of one request
inline constexpr double MAX_BACKOFF_SECONDS = 32.0;
inline constexpr double MIN_RETRY_SECONDS = 1.0;

// The Dropbox path of the child `name` of a folder: "/" and the name under "root" (or an empty parent),
// else the parent with its trailing "/" removed, "/" and the name.
QString dropbox_child_path(const QString& parent_id, const QString& name);

struct DropboxClientOptions {
    bool write_access = false;  // chooses the scopes of a browser sign-in
    // The budget of the metered API calls; none: a private one from request_budget_config, or without
    // that the process-wide Dropbox budget. Resolved on first use.
    std::shared_ptr<VendorRequestBudget> request_budget;
    std::optional<VendorRequestBudgetConfig> request_budget_config;
};

// The client of the Dropbox API v2. Building one reads the OAuth client file and the stored refresh
// token; the first operation that needs an access token refreshes it or signs in in the browser, on the
// calling thread. A client has no lock: one thread at a time (a caller that works on several threads
// builds one client per thread).
class DropboxClient final : public RemoteProviderClient {
public:
    explicit DropboxClient(DropboxClientOptions options = {}, DropboxSettings settings = {});
    // The same as the constructor with the real services.
    static std::unique_ptr<DropboxClient> default_client(bool write_access,
                                                         std::shared_ptr<VendorRequestBudget> request_budget = nullptr);

    bool write_access() const noexcept { return options_.write_access; }
    const QString& client_id() const noexcept { return client_id_; }

    // The signed-in account, read once per client; the refresh token is stored after the first read. A
    // browser sign-in it needs stops at should_cancel.
    const DropboxAccount& account(const ShouldCancel& should_cancel = {});

    std::vector<RemoteEntry> list_roots() override;
    // Every page; folders first, then the rest, each by fully case-folded name. Reads should_cancel only,
    // before each page.
    std::vector<RemoteEntry> list_children(const QString& parent_id, const ListChildrenOptions& options = {}) override;
    std::vector<DropboxEntry> list_entries(const QString& parent_id, const ShouldCancel& should_cancel = {});
    // Exact, case-sensitive names.
    std::vector<RemoteEntry> find_children_by_name(const QString& parent_id, const QString& name,
                                                   const FindChildrenOptions& options = {}) override;
    RemoteEntry create_folder(const QString& parent_id, const QString& name,
                              const CreateFolderOptions& options = {}) override;
    StorageLocation build_location(const RemoteEntry& entry) override;
    // Creates or truncates the destination once Dropbox answered with success, then streams into it; a
    // cancel or a broken transfer leaves the partial file for the caller.
    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel = {}) override;
    // An upload session in requests of the settings' upload_chunk_bytes; replaces a file at the remote path. Reads should_cancel
    // and source_modified_epoch only.
    void upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                     const UploadOptions& options = {}) override;
    // Deletes the path or id (Dropbox keeps deleted files restorable for a while).
    void trash_file(const QString& item_id, const ShouldCancel& should_cancel = {}) override;

    // One metered API call with retries: the reply object. should_cancel reaches a browser sign-in only.
    nlohmann::json api_request(const QString& endpoint, const nlohmann::ordered_json& argument,
                               const ShouldCancel& should_cancel = {});

private:
    // Reuses the access token while more than `margin_seconds` are left, else renews it.
    void ensure_access_token(double margin_seconds, const ShouldCancel& should_cancel = {});
    void take_token_reply(const nlohmann::json& reply);
    void save_refresh_token();
    double now_seconds() const;
    std::shared_ptr<VendorRequestBudget> request_budget();
    net::HttpRequest bearer_request(const QString& host, const QString& endpoint) const;
    nlohmann::json content_request(const QString& endpoint, const nlohmann::ordered_json& argument,
                                   const std::string& body);

    DropboxClientOptions options_;
    DropboxSettings settings_;
    DropboxKeychain keychain_;
    QString client_id_;
    QString access_token_;
    double access_token_expiry_ = 0;  // wall-clock seconds since the epoch
    QString refresh_token_;
    std::optional<DropboxAccount> account_;
};

} // namespace quillmere::storage::dropbox
