#pragma once

#include "base/cancel.h"
#include "storage/google_drive/ca_bundle.h"
#include "storage/google_drive/client_config.h"
#include "storage/google_drive/entry.h"
#include "storage/google_drive/errors.h"
#include "storage/google_drive/keychain.h"
#include "storage/google_drive/query.h"
#include "storage/google_drive/settings.h"
#include "storage/google_drive/upload_request.h"
#include "storage/net/browser_opener.h"
#include "storage/net/http_transport.h"
#include "storage/net/secret_store.h"
#include "storage/remote_client.h"
#include "storage/remote_tree.h"
#include "storage/request_budget.h"
#include "storage/storage_location.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmere::storage::google_drive {

struct GoogleDriveClientOptions {
    bool write_access = false;
    DiagnosticLogger diagnostic_logger;  // called from any thread; lines go nowhere without it
    // Empty: vendor_request_budget("google_drive", request_budget_config), the process-wide one without a
    // configuration.
    std::shared_ptr<VendorRequestBudget> request_budget;
    std::optional<VendorRequestBudgetConfig> request_budget_config;
    std::shared_ptr<const GoogleDriveEnvironment> environment;  // empty: the real one
};

// Builds one try's request; called before each try.
using RequestFactory = std::function<net::HttpRequest()>;

// The client of the Google Drive API v3. Building one reads the OAuth client file and the stored sign-in;
// the first request that needs a token refreshes it or runs the browser sign-in on the calling thread.
// Several threads may use one client at once: they share its authorization state (one re-entrant lock)
// and its request budget, nothing else.
class GoogleDriveClient {
public:
    explicit GoogleDriveClient(GoogleDriveClientOptions options = {});
    static std::unique_ptr<GoogleDriveClient> default_client(GoogleDriveClientOptions options = {});
    ~GoogleDriveClient();
    GoogleDriveClient(const GoogleDriveClient&) = delete;
    GoogleDriveClient& operator=(const GoogleDriveClient&) = delete;

    bool write_access() const noexcept { return write_access_; }
    const std::shared_ptr<VendorRequestBudget>& request_budget() const noexcept { return budget_; }
    const GoogleDriveEnvironment& environment() const noexcept { return *environment_; }

    // --- sign-in
    // Leaves the client with an access token valid for at least 60 more seconds.
    void ensure_access_token(const ShouldCancel& should_cancel = {});
    // The token reply, or none when the stored refresh token was rejected and has been forgotten.
    std::optional<nlohmann::json> exchange_refresh_token(const ShouldCancel& should_cancel = {});
    // The browser sign-in; ends with tokens, the account and the stored sign-in. One at a time per client,
    // none once the cancel check answers true, and none after one of this client's failed: the person
    // declined or walked away, so every later need of this client fails the same way without asking again.
    void interactive_authorize(const ShouldCancel& should_cancel = {});
    void apply_token_payload(const nlohmann::json& payload, const QString& refresh_token);
    // Stores the sign-in when the client holds a refresh token.
    void persist_refresh_token();
    // Reads the signed-in user (GET /about) and stores the sign-in with it.
    GoogleDriveAccount describe_account(const ShouldCancel& should_cancel = {});
    // Ensures a token, then the cached account or describe_account.
    GoogleDriveAccount account(const ShouldCancel& should_cancel = {});
    bool has_refresh_token() const;

    // --- requests
    // A JSON request on the API root, built once with its token and resent unchanged on each retry.
    nlohmann::json request_json(const QString& method, const QString& path, const QueryParams& params = {},
                                const std::optional<nlohmann::ordered_json>& body = std::nullopt,
                                const ShouldCancel& should_cancel = {});
    // A request carrying the bearer token (ensured first).
    net::HttpRequest authorized_request(const QString& url, const QString& method = QStringLiteral("GET"),
                                        net::HttpBody data = {}, net::HttpHeaders headers = {},
                                        const ShouldCancel& should_cancel = {});
    // Sends through the budget with retries and growing, cancel-aware waits; returns a 2xx reply and throws
    // the mapped StorageError otherwise. With a body sink, a 2xx body goes to the sink after the budget
    // claim is released; a body that breaks off is never retried.
    net::HttpResponse urlopen_with_backoff(const RequestFactory& factory, std::chrono::milliseconds timeout,
                                           const QString& operation_label = QStringLiteral("request"),
                                           const ShouldCancel& should_cancel = {},
                                           net::HttpResponseSink* body_sink = nullptr);
    // The wait after try `attempt`: min(min(2^attempt, 32) + jitter, 32) seconds.
    double retry_delay(int attempt) const;
    // Sleeps in slices of at most 0.1 s, calling the check before each.
    void sleep_before_retry(double delay_seconds, const ShouldCancel& should_cancel) const;
    void log(const QString& message) const;

    // --- folders and files
    GoogleDriveStorageQuota describe_storage_quota(const ShouldCancel& should_cancel = {});
    // My Drive, then at most 100 shared drives.
    std::vector<GoogleDriveEntry> list_roots();
    std::vector<GoogleDriveEntry> list_children(const QString& parent_id, const ListChildrenOptions& options = {});
    GoogleDriveEntry get_entry(const QString& item_id);
    // At most 100 matches, in reply order.
    std::vector<GoogleDriveEntry> find_children_by_name(const QString& parent_id, const QString& name,
                                                        const FindChildrenOptions& options = {});
    GoogleDriveEntry create_folder(const QString& parent_id, const QString& name,
                                   const CreateFolderOptions& options = {});
    // Streams the file into `destination` (created or replaced once the reply opens; parents created). A
    // cancel between blocks leaves the part written so far.
    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel = {});
    // Into the Drive trash, never deleted for good.
    void trash_file(const QString& item_id, const ShouldCancel& should_cancel = {});
    StorageLocation build_location(const GoogleDriveEntry& entry);

    // --- uploads
    // Multipart up to 5 MiB, resumable above; once more without the modified time when Google refuses it.
    GoogleDriveEntry upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                                 const UploadFileOptions& options = {});
    GoogleDriveEntry upload_file_multipart(const UploadRequest& request);
    GoogleDriveEntry upload_file_resumable(const UploadRequest& request);
    UploadOffset query_upload_offset(const QString& session_uri, std::int64_t total_size,
                                     const ShouldCancel& should_cancel);

private:
    void load_cached_refresh_token();
    nlohmann::json token_request(const QueryParams& fields, const ShouldCancel& should_cancel);
    net::HttpTransport& transport() const;
    double now() const;
    net::HttpRequest with_transport_settings(net::HttpRequest request, std::chrono::milliseconds timeout,
                                             const ShouldCancel& should_cancel) const;
    net::HttpResponse send_direct(net::HttpRequest request, std::chrono::milliseconds timeout,
                                  const ShouldCancel& should_cancel);
    void check_session_uri(const QString& session_uri) const;

    const bool write_access_;
    const DiagnosticLogger logger_;
    const std::shared_ptr<const GoogleDriveEnvironment> environment_;
    const std::shared_ptr<VendorRequestBudget> budget_;
    std::shared_ptr<net::HttpTransport> transport_;
    std::shared_ptr<net::BrowserOpener> browser_;
    ClientCredentials credentials_;
    KeychainStore keychain_;

    void browser_sign_in(const ShouldCancel& should_cancel);

    mutable std::recursive_mutex auth_mutex_;
    std::exception_ptr failed_sign_in_;  // the first browser sign-in's failure, shared by every later need
    QString access_token_;
    double access_expiry_ = 0.0;
    QString refresh_token_;
    std::optional<GoogleDriveAccount> account_;
};

} // namespace quillmere::storage::google_drive
