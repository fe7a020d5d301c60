/*
 * Lets tests run cloud code against files kept in memory and look afterwards at what was asked of
 * the provider. A test fills the shared state and passes on the registry; the registered adapter
 * lists the files and builds clients, and the clients download or trash by item id. Adapter and
 * clients hold the same state, so a failure set up by the test reaches clients built later, and
 * their records outlive them. Files and failure switches without atomics are read without the
 * lock, so they should be set before worker threads start.
 */
#pragma once

// A cloud provider held in memory, registered in a registry of the test's own.

#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quillmere::testing {

// One file in the cloud. Its size is not stored but taken from content when the files are listed.
struct FakeCloudFile {
    QString relative_path;
    std::string content;
    std::optional<QString> content_hash;  // Dropbox only
    std::int64_t modified_epoch = 1'700'000'000;
    QString item_id;                      // empty: derived from the path
    QString display_relative_path;        // empty: the relative path
};

// What the fake provider holds and records; shared by the adapter and every client it builds.
struct FakeCloudState {
    QString provider;
    std::vector<FakeCloudFile> files;
    QStringList skipped;
    // Held while the download counts, thread ids, trashed ids and client access flags are changed,
    // because clients may work on several threads.
    std::mutex mutex;
    std::map<QString, int> downloads;       // by item id
    std::vector<QString> trashed;           // item ids in call order
    std::set<QString> missing_on_trash;     // trash_file answers "..._item_missing"
    std::set<QString> failing_on_trash;     // trash_file fails otherwise
    std::set<QString> failing_downloads;    // download_file fails after writing a part
    std::set<QString> canceling_downloads;  // download_file reports a cancellation
    std::atomic<int> clients_built{0};
    std::atomic<bool> fail_client_build{false};
    std::atomic<bool> cancel_during_collect{false};
    std::set<std::thread::id> download_threads;
    // The key is a client's address, used only to tell clients apart and not to reach them. It
    // shows whether one client was used from more than one thread.
    std::map<const void*, std::set<std::thread::id>> threads_per_client;
    QStringList seen_excludes;
    std::vector<bool> client_write_access;

    // A file at a/b.txt without an id of its own gets "id:a/b.txt", so tests can name it without
    // setting one.
    QString id_of(const FakeCloudFile& f) const { return f.item_id.isEmpty() ? QStringLiteral("id:") + f.relative_path : f.item_id; }
    // Returns the first file with this id, or null. The pointer refers into files and becomes
    // invalid when that vector changes.
    const FakeCloudFile* find(const QString& id) const {
        for (const auto& f : files) {
            if (id_of(f) == id) return &f;
        }
        return nullptr;
    }
    // Puts the provider in front of the suffix, as in "dropbox" and "_api_error" giving
    // "dropbox_api_error".
    storage::StorageError error(const char* suffix, const QString& message) const {
        return storage::StorageError(message, {.code = provider + QString::fromLatin1(suffix)});
    }
};

// A client that really handles downloads and trashing. Listing, folder creation and upload are
// stubs that return empty values or do nothing.
class FakeCloudClient : public storage::RemoteProviderClient {
public:
    explicit FakeCloudClient(std::shared_ptr<FakeCloudState> state) : state_(std::move(state)) {}
    std::vector<storage::RemoteEntry> list_roots() override { return {}; }
    std::vector<storage::RemoteEntry> list_children(const QString&, const storage::ListChildrenOptions&) override { return {}; }
    std::vector<storage::RemoteEntry> find_children_by_name(const QString&, const QString&,
                                                            const storage::FindChildrenOptions&) override {
        return {};
    }
    storage::RemoteEntry create_folder(const QString&, const QString&, const storage::CreateFolderOptions&) override {
        return {};
    }
    storage::StorageLocation build_location(const storage::RemoteEntry&) override {
        return storage::StorageLocation(state_->provider, QStringLiteral("root"), QStringLiteral("Root"));
    }
    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel) override {
        {
            // Attempts are counted before any check, so cancelled and failed downloads are
            // included. The lock ends with this block, which lets the writing below run in
            // parallel.
            std::lock_guard lock(state_->mutex);
            ++state_->downloads[item_id];
            state_->download_threads.insert(std::this_thread::get_id());
            state_->threads_per_client[this].insert(std::this_thread::get_id());
        }
        // A caller's own request and a cancellation set up for this item give the same error code,
        // so the caller cannot tell them apart.
        if (cancel_requested(should_cancel) || state_->canceling_downloads.count(item_id)) {
            throw storage::StorageError(QStringLiteral("canceled"), {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
        }
        const FakeCloudFile* file = state_->find(item_id);
        // Opened before the checks that follow, so an unknown item leaves an empty file behind
        // along with the error.
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (!file) throw state_->error("_item_missing", QStringLiteral("File not found: ") + item_id);
        if (state_->failing_downloads.count(item_id)) {
            // The stream is closed as the exception leaves, so the caller finds a partly written
            // file that it must not take for a complete one.
            out << "partial";
            throw state_->error("_download_failed", QStringLiteral("Download failed for ") + item_id);
        }
        out << file->content;
    }
    void upload_file(const QString&, const QString&, const std::filesystem::path&, const storage::UploadOptions&) override {}
    void trash_file(const QString& item_id, const ShouldCancel& should_cancel) override {
        if (cancel_requested(should_cancel)) {
            throw storage::StorageError(QStringLiteral("canceled"), {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
        }
        // Missing is tested before failing, so an id in both sets counts as missing. The ids are
        // not looked up in files: one that is unknown there is trashed without complaint.
        if (state_->missing_on_trash.count(item_id)) throw state_->error("_item_missing", QStringLiteral("gone"));
        if (state_->failing_on_trash.count(item_id)) throw state_->error("_api_error", QStringLiteral("quota exceeded"));
        std::lock_guard lock(state_->mutex);
        // Reached only on success, so this lists accepted requests. The file stays in files and a
        // later listing still shows it.
        state_->trashed.push_back(item_id);
    }

private:
    std::shared_ptr<FakeCloudState> state_;
};

class FakeCloudAdapter : public storage::ProviderAdapter {
public:
    explicit FakeCloudAdapter(std::shared_ptr<FakeCloudState> state) : state_(std::move(state)) {}
    QString provider_key() const override { return state_->provider; }
    std::unique_ptr<storage::RemoteProviderClient> client(const storage::ClientOptions& options) const override {
        // Checked before counting, so clients_built holds only clients that were handed out.
        if (state_->fail_client_build) {
            throw storage::StorageError(QStringLiteral("Not signed in."), {.code = state_->provider + QStringLiteral("_auth_required")});
        }
        ++state_->clients_built;
        {
            std::lock_guard lock(state_->mutex);
            state_->client_write_access.push_back(options.write_access);
        }
        return std::make_unique<FakeCloudClient>(state_);
    }
    storage::RemoteTreeResult collect_files(const storage::StorageLocation& location,
                                            const storage::CollectOptions& options) const override {
        // The patterns are recorded but not applied: the listing below still contains the files
        // they would exclude.
        state_->seen_excludes = options.exclude_patterns;
        // Reported before the cancellation check, so a test can ask for cancellation from within
        // the progress callback and see it take effect here.
        if (options.progress) {
            options.progress({.label = options.label.value_or(QString()), .detail = QStringLiteral("Listing"),
                              .current = 0, .busy = true});
        }
        if (state_->cancel_during_collect || cancel_requested(options.should_cancel)) {
            throw storage::StorageError(QStringLiteral("canceled"), {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
        }
        storage::RemoteTreeResult tree;
        // The records are made anew from files on each call, with ids from id_of(), so they match
        // what a client later looks up.
        for (const auto& f : state_->files) {
            const QString id = state_->id_of(f);
            storage::RemoteFileRecord record{
                .relative_path = f.relative_path,
                .display_relative_path = f.display_relative_path.isEmpty() ? f.relative_path : f.display_relative_path,
                .item_id = id,
                .size = static_cast<std::int64_t>(f.content.size()),
                .modified_epoch = f.modified_epoch,
                .web_view_link = QStringLiteral("https://example.invalid/") + id,
                .location = location.with_relative_path(f.relative_path, id),
                .entry = {},
                .content_hash = f.content_hash,
            };
            tree.files.insert_or_assign(std::move(record));
        }
        tree.skipped = state_->skipped;
        return tree;
    }
    // Creates nothing and gives the name back as the folder's id.
    QString ensure_child_folder(storage::RemoteProviderClient&, const QString&, const QString& name,
                                const ShouldCancel&) const override {
        return name;
    }
    // No answer means that this provider offers no capacity check.
    std::optional<storage::PreviewCapacityCheck> capacity_check(const storage::StorageLocation&, std::int64_t,
                                                                const ShouldCancel&) const override {
        return std::nullopt;
    }

private:
    std::shared_ptr<FakeCloudState> state_;
};

// A registry with one fake provider.
struct FakeCloud {
    explicit FakeCloud(const QString& provider) : state(std::make_shared<FakeCloudState>()) {
        // Set before registration, because the adapter's provider_key() reads it from the state.
        state->provider = provider;
        registry.register_adapter(std::make_shared<FakeCloudAdapter>(state));
    }
    // The root of the fake cloud, to be used as the scan's location; its provider matches the
    // registered adapter.
    storage::StorageLocation root() const {
        return storage::StorageLocation(state->provider, QStringLiteral("root-id"), QStringLiteral("Cloud Root"));
    }
    // Kept here as well so that the test can set up failures and read the records while adapter
    // and clients share it.
    std::shared_ptr<FakeCloudState> state;
    storage::ProviderRegistry registry;
};

} // namespace quillmere::testing
