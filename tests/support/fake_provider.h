#pragma once

// A cloud provider held in memory, for the tests of engines that work through the provider interfaces
// without caring for the wire: files and folders with their bytes and content hashes, failures scripted per
// operation and item, and a record of every call (which client, which thread, which access).

#include "errors/storage_error.h"
#include "storage/provider_registry.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillmere::testing {

// The operations of the client and the adapter, as recorded and scripted.
enum class FakeOp {
    build_client,
    list_roots,
    list_children,
    find_children,
    create_folder,
    build_location,
    download,
    upload,
    trash,
    collect,
    ensure_child_folder,
    capacity_check,
};

const char* fake_op_name(FakeOp op);

// One call the fake was asked to make, recorded before it runs (so a failed call is recorded too).
struct FakeCall {
    FakeOp op;
    QString item_id;           // the item, parent folder or root the call names
    QString name;              // the child name of create_folder, upload, find_children and ensure_child_folder
    int client = 0;            // the calling client, numbered from 1 in the order built; 0 for the adapter's own calls
    bool write_access = false; // the client's access (build_client: the access asked for)
    std::optional<storage::StorageLocation> location;             // build_client, collect, capacity_check
    QStringList exclude_patterns;                                 // collect
    std::optional<QString> label;                                 // collect
    std::shared_ptr<storage::VendorRequestBudget> request_budget; // build_client
    std::thread::id thread = std::this_thread::get_id();
};

// One file or folder the fake holds.
struct FakeItem {
    QString item_id;
    QString parent_id; // empty for the root folder
    QString name;
    bool is_folder = false;
    std::string content;
    std::optional<QString> content_hash;
    std::optional<std::int64_t> modified_epoch;
    std::optional<QString> display_name; // the name the collector shows, when it differs from the name
    std::optional<QString> mime_type;
    bool collector_skips = false;
    bool trashed = false;
    int version = 1; // counts content changes
};

// Named arguments of the add_* functions.
struct FakeItemOptions {
    QString item_id;                     // empty: "id:" followed by the path below the root
    std::optional<QString> content_hash; // none: the provider's content_hasher, if it has one
    std::optional<std::int64_t> modified_epoch = 1'700'000'000;
    std::optional<QString> display_name; // e.g. how Google Drive tells same-named siblings apart
    std::optional<QString> mime_type;
    bool collector_skips = false; // the collector lists it in `skipped` (a document that cannot be downloaded)
};

struct FakeProviderOptions {
    QString root_id = QStringLiteral("root");
    QString root_name = QStringLiteral("Cloud Root");
    std::optional<QString> account_id;
    // An upload without existing_file_id replaces a file of the same name (Dropbox) or adds a second one
    // (Google Drive).
    bool upload_replaces_same_name = true;
    // The content hash of files added or uploaded without one; none: such files have no hash (Google Drive).
    std::function<QString(const std::string& content)> content_hasher;
    // The mime type folders report and find_children matches ("" for none).
    QString folder_mime_type;
};

// Runs when a matching call starts (after it is recorded and its cancel check passed); it may throw to fail
// the call or change the fake (say, to let a concurrent worker win a race).
using FakeHook = std::function<void(const FakeCall& call)>;

// A download hook with after_bytes = WHOLE_CONTENT runs once the whole content is written.
inline constexpr std::size_t WHOLE_CONTENT = std::numeric_limits<std::size_t>::max();

struct FakeScriptOptions {
    QString item_id;                        // empty: every call of the operation
    int times = -1;                         // how many matching calls it applies to; -1: all of them
    std::optional<std::size_t> after_bytes; // downloads: write this much of the content first
};

class FakeProviderState;

// The provider. Its adapter and every client it builds share its state, so they may outlive it.
class FakeProvider {
public:
    explicit FakeProvider(const QString& provider_key = QStringLiteral("dropbox"), FakeProviderOptions options = {});
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    const QString& provider_key() const;
    const QString& root_id() const;
    // The root folder as a location of this provider.
    storage::StorageLocation root_location(const QString& display_name = QStringLiteral("Cloud Root")) const;

    // Adds a folder and any missing folder above it at a "/"-separated path below the root; returns its id
    // (the existing folder's id when there is one).
    QString add_folder(const QString& path, const FakeItemOptions& options = {});
    // Adds a file, and any missing folder above it; a file already at the path gets a same-named sibling.
    QString add_file(const QString& path, std::string content, const FakeItemOptions& options = {});
    // Adds a child of any name, also one that is not a single path component.
    QString add_child(const QString& parent_id, const QString& name, bool is_folder, std::string content = {},
                      const FakeItemOptions& options = {});

    // A copy of an item by id or by path below the root (trashed items only by id).
    std::optional<FakeItem> item(const QString& item_id) const;
    std::optional<FakeItem> item_at(const QString& path) const;

    void on(FakeOp op, FakeHook hook, const FakeScriptOptions& options = {});
    template <class E>
    void fail(FakeOp op, E error, const FakeScriptOptions& options = {}) {
        FakeHook hook = [error](const FakeCall&) { throw error; };
        on(op, std::move(hook), options);
    }
    void clear_script();
    // The capacity check's available bytes; none: the check answers none, like Dropbox.
    void set_available_bytes(std::optional<std::int64_t> bytes);

    // An error of this provider: code = provider key + suffix ("_item_missing", "_api_error").
    storage::StorageError error(const QString& suffix, const QString& message) const;
    static storage::StorageError canceled_error();

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(FakeOp op) const;
    // How many calls of `op` named `item_id` (any item when empty).
    int count(FakeOp op, const QString& item_id = {}) const;
    // Ids of the items moved to the trash, in call order.
    std::vector<QString> trashed() const;

    std::shared_ptr<FakeProviderState> state() const { return state_; }
    std::shared_ptr<const storage::ProviderAdapter> adapter() const { return adapter_; }
    // A registry of this provider alone.
    const storage::ProviderRegistry& registry() const { return registry_; }

private:
    std::shared_ptr<FakeProviderState> state_;
    std::shared_ptr<const storage::ProviderAdapter> adapter_;
    storage::ProviderRegistry registry_;
};

// A client of the fake; every operation records itself, checks its cancel, runs the script, then acts.
// Writes (create_folder, upload, trash) need a client built with write access, as real sign-in scopes do.
class FakeProviderClient : public storage::RemoteProviderClient {
public:
    FakeProviderClient(std::shared_ptr<FakeProviderState> state, int serial, bool write_access);

    int serial() const { return serial_; }
    bool write_access() const { return write_access_; }

    std::vector<storage::RemoteEntry> list_roots() override;
    std::vector<storage::RemoteEntry> list_children(const QString& parent_id,
                                                    const storage::ListChildrenOptions& options = {}) override;
    std::vector<storage::RemoteEntry> find_children_by_name(const QString& parent_id, const QString& name,
                                                            const storage::FindChildrenOptions& options = {}) override;
    storage::RemoteEntry create_folder(const QString& parent_id, const QString& name,
                                       const storage::CreateFolderOptions& options = {}) override;
    storage::StorageLocation build_location(const storage::RemoteEntry& entry) override;
    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel = {}) override;
    void upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                     const storage::UploadOptions& options = {}) override;
    void trash_file(const QString& item_id, const ShouldCancel& should_cancel = {}) override;

private:
    FakeCall call(FakeOp op, const QString& item_id, const QString& name = {}) const;
    void require_write(const FakeCall& call) const;

    std::shared_ptr<FakeProviderState> state_;
    int serial_;
    bool write_access_;
};

// The adapter to register in a ProviderRegistry. Not final: a test may override one operation and pass
// the others on.
class FakeProviderAdapter : public storage::ProviderAdapter {
public:
    explicit FakeProviderAdapter(std::shared_ptr<FakeProviderState> state);

    QString provider_key() const override;
    std::unique_ptr<storage::RemoteProviderClient> client(const storage::ClientOptions& options) const override;
    // Files below the location's folder in the order they were added; names that cannot be a path component
    // and items marked collector_skips go to `skipped`, excluded paths are left out. Reports one busy
    // progress record first.
    storage::RemoteTreeResult collect_files(const storage::StorageLocation& location,
                                            const storage::CollectOptions& options) const override;
    // Finds the folder through the client, creating it when there is none.
    QString ensure_child_folder(storage::RemoteProviderClient& client, const QString& parent_id, const QString& name,
                                const ShouldCancel& should_cancel = {}) const override;
    std::optional<storage::PreviewCapacityCheck> capacity_check(const storage::StorageLocation& location,
                                                                std::int64_t required_bytes,
                                                                const ShouldCancel& should_cancel = {}) const override;

protected:
    std::shared_ptr<FakeProviderState> state_;
};

} // namespace quillmere::testing
