/*
 * Stands in for a remote storage provider, so code that works through a ProviderRegistry can be
 * tested without a network. One shared FakeCloudState drives it: a test fills in contents and
 * hooks, the registry holds the adapter, and the adapter's client() builds clients that read and
 * write that same state. A test can therefore change the behaviour after the registry is built,
 * and afterwards read back what was requested. Listing calls return nothing, and the operations
 * marked "not used" throw std::logic_error, which makes an unexpected call visible.
 */
#pragma once

#include "storage/provider_registry.h"
#include "errors/storage_error.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::file_reviewer::testing {

// What the fake provider holds and what it was asked to do.
struct FakeCloudState {
    QString provider = QStringLiteral("dropbox");
    std::map<QString, std::string> contents;            // item id -> bytes served by download_file
    std::map<QString, std::function<void()>> on_download;  // item id -> thrown or run after writing
    std::map<QString, std::function<void()>> on_trash;     // item id -> thrown instead of trashing
    std::function<storage::RemoteTreeResult(const storage::CollectOptions&)> collect;
    std::function<void(bool write_access)> on_client;   // runs when a client is built (may throw)
    std::vector<QString> downloads;
    std::vector<QString> trashed;
    // Gets one entry per client() call, in order, including calls where on_client then throws.
    std::vector<bool> client_write_access;
};

class FakeCloudClient final : public storage::RemoteProviderClient {
public:
    explicit FakeCloudClient(std::shared_ptr<FakeCloudState> state) : state_(std::move(state)) {}

    std::vector<storage::RemoteEntry> list_roots() override { return {}; }
    std::vector<storage::RemoteEntry> list_children(const QString&, const storage::ListChildrenOptions&) override {
        return {};
    }
    std::vector<storage::RemoteEntry> find_children_by_name(const QString&, const QString&,
                                                            const storage::FindChildrenOptions&) override {
        return {};
    }
    storage::RemoteEntry create_folder(const QString&, const QString&, const storage::CreateFolderOptions&) override {
        throw std::logic_error("not used");
    }
    storage::StorageLocation build_location(const storage::RemoteEntry&) override { throw std::logic_error("not used"); }
    void upload_file(const QString&, const QString&, const std::filesystem::path&, const storage::UploadOptions&) override {
        throw std::logic_error("not used");
    }

    void download_file(const QString& item_id, const std::filesystem::path& destination,
                       const ShouldCancel& should_cancel) override {
        // Recorded before the cancel check and the lookup, so downloads lists attempts, including
        // canceled ones and unknown ids. The trashed list differs: it gets an id only once
        // trashing has gone through.
        state_->downloads.push_back(item_id);
        if (cancel_requested(should_cancel)) {
            throw storage::StorageError(QStringLiteral("Operation canceled."),
                                        {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
        }
        // An id must have an entry to be downloadable. An empty string counts as one and gives an
        // empty file, while a missing id throws before the destination is touched.
        const auto found = state_->contents.find(item_id);
        if (found == state_->contents.end()) {
            throw storage::StorageError(QStringLiteral("Item not found."), {.code = QStringLiteral("dropbox_item_missing")});
        }
        {
            // The inner block closes the stream before the hook runs. The hook thus finds the
            // complete file on disk and can alter or remove it, and a hook that throws leaves the
            // written file behind.
            std::ofstream out(destination, std::ios::binary | std::ios::trunc);
            out << found->second;
        }
        if (auto hook = state_->on_download.find(item_id); hook != state_->on_download.end()) hook->second();
    }

    void trash_file(const QString& item_id, const ShouldCancel& should_cancel) override {
        if (cancel_requested(should_cancel)) {
            throw storage::StorageError(QStringLiteral("Operation canceled."),
                                        {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
        }
        // A hook that throws skips the next line, so the id is not listed as trashed. A hook that
        // returns normally only adds a side effect, and the id is still recorded.
        if (auto hook = state_->on_trash.find(item_id); hook != state_->on_trash.end()) hook->second();
        state_->trashed.push_back(item_id);
    }

private:
    std::shared_ptr<FakeCloudState> state_;
};

class FakeCloudAdapter final : public storage::ProviderAdapter {
public:
    explicit FakeCloudAdapter(std::shared_ptr<FakeCloudState> state) : state_(std::move(state)) {}

    QString provider_key() const override { return state_->provider; }
    std::unique_ptr<storage::RemoteProviderClient> client(const storage::ClientOptions& options) const override {
        state_->client_write_access.push_back(options.write_access);
        if (state_->on_client) state_->on_client(options.write_access);
        // The new client shares ownership of the state, so it stays usable even if it outlives the
        // adapter.
        return std::make_unique<FakeCloudClient>(state_);
    }
    storage::RemoteTreeResult collect_files(const storage::StorageLocation&,
                                            const storage::CollectOptions& options) const override {
        // Calling an empty std::function would throw, so a test that sets no collect hook gets an
        // empty tree instead.
        return state_->collect ? state_->collect(options) : storage::RemoteTreeResult{};
    }
    QString ensure_child_folder(storage::RemoteProviderClient&, const QString&, const QString&,
                                const ShouldCancel&) const override {
        throw std::logic_error("not used");
    }
    std::optional<storage::PreviewCapacityCheck> capacity_check(const storage::StorageLocation&, std::int64_t,
                                                                const ShouldCancel&) const override {
        return std::nullopt;
    }

private:
    std::shared_ptr<FakeCloudState> state_;
};

// A registry holding one fake provider, and the location of its scanned folder.
struct FakeCloud {
    // Must stay declared before registry: members are initialized in declaration order, and the
    // registry's initializer copies this pointer into the adapter.
    std::shared_ptr<FakeCloudState> state = std::make_shared<FakeCloudState>();
    storage::ProviderRegistry registry{{std::make_shared<FakeCloudAdapter>(state)}};

    storage::StorageLocation root_location() const {
        return storage::StorageLocation(state->provider, QStringLiteral("root-id"), QStringLiteral("My Cloud Folder"));
    }
};

} // namespace quillmere::file_reviewer::testing
