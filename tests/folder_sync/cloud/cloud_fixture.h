#pragma once

// Local temporary folders, a fresh fake Dropbox and fake Google per test in the test's own provider registry,
// and the helpers that preview, authorize and sync a folder pair through the cloud half.

#include "folder_sync/cloud/dispatch.h"
#include "folder_sync/engine/run/run_store.h"

#include "storage/net/http_transport.h"
#include "storage/net/secret_store.h"
#include "storage/provider_registry.h"

#include "support/fake_dropbox.h"
#include "support/fake_google.h"
#include "support/error_capture.h"
#include "support/qt_printers.h"
#include "support/recorder.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmere::folder_sync::cloud::testing {

namespace fs = std::filesystem;
using quillmere::testing::FakeDropbox;
using quillmere::testing::FakeGoogle;

inline constexpr const char* DROPBOX_ACCOUNT = "dbid:quillmere-test-account";
inline constexpr const char* DRIVE_ACCOUNT = "person@example.com";

// libcurl with hooks around every request: `before` may answer instead of the server, `after` sees each
// request once its reply is in. Hooks run on the clients' threads.
class HookTransport final : public storage::net::HttpTransport {
public:
    using Before = std::function<std::optional<storage::net::HttpResponse>(const storage::net::HttpRequest&)>;
    using After = std::function<void(const storage::net::HttpRequest&, const storage::net::HttpResponse&)>;

    HookTransport();
    storage::net::HttpResponse send(const storage::net::HttpRequest& request,
                                    storage::net::HttpResponseSink* sink = nullptr) override;
    void set_before(Before hook);
    void set_after(After hook);

private:
    std::shared_ptr<storage::net::HttpTransport> inner_;
    std::mutex mutex_;
    Before before_;
    After after_;
};

// Everything a preview or a sync reported, callable from pool threads.
class Recorder {
public:
    ProgressCallback progress();
    ActivityCallback activity();
    TextSink stream();

    std::vector<ProgressUpdate> updates() const;
    std::vector<ActivityEvent> events() const;
    QString text() const;
    // The updates whose label is `label`, as "detail current/total" ("-" for an unset number).
    std::vector<QString> details(const QString& label) const;
    bool has_event(const QString& message) const;
    // True once the text holds `part`; false when it still does not after the shared recorders' limit.
    bool wait_for_text(const QString& part) const;

private:
    quillmere::testing::Recorder<ProgressUpdate> updates_;
    quillmere::testing::Recorder<ActivityEvent> events_;
    quillmere::testing::Recorder<QString> text_;
};

// What a call threw, kept for the checks that follow, with the readers of folder sync's errors.
class Thrown : public quillmere::testing::Thrown {
public:
    using quillmere::testing::Thrown::Thrown;

    // Code and stage of a SyncError's failure details; the code of a StorageError; empty otherwise.
    QString code() const;
    QString stage() const;
    QString message() const;
    bool is_canceled() const;
    const storage::StorageError* storage_error() const;
    const SyncError* sync_error() const;
    // The StorageError a SyncError was raised for, if any.
    std::optional<storage::StorageError> storage_cause() const;
};

// POSIX texts of preview paths.
inline std::vector<std::string> texts(const RelativePaths& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(posix_text(path));
    return out;
}
inline std::vector<std::string> texts(const PathList& paths) { return {paths.begin(), paths.end()}; }

template <typename F>
Thrown thrown_by(F&& call) {
    return Thrown(quillmere::testing::thrown_by(std::forward<F>(call)).pointer());
}

// Files and links below a folder, relative, sorted (hidden and temporary ones included, so leftovers show).
std::vector<std::string> files_below(const fs::path& root);
std::int64_t mtime_of(const fs::path& path);
std::int64_t epoch_of(const QString& iso_time);

struct ConfigOptions {
    bool mirror = false;
    std::optional<int> transfer_workers{};
    QStringList exclude_patterns{};
};

struct SyncCall {
    ShouldCancel should_cancel{};
    Recorder* recorder = nullptr;  // none: the fixture's own
};

class CloudSyncTest : public ::testing::Test {
protected:
    CloudSyncTest();
    ~CloudSyncTest() override;

    // The fakes start on first use and register their provider in this test's registry.
    FakeDropbox& dropbox();
    FakeGoogle& google();
    HookTransport& dropbox_transport();
    HookTransport& google_transport();
    // This test's registry, and listings on a budget that does not space requests in real time.
    ProviderAccess providers() const;

    storage::StorageLocation dropbox_location(const QString& folder_path) const;
    // A Drive folder by item id ("root" for My Drive), in a shared drive when `container` is set.
    storage::StorageLocation drive_location(const QString& folder_id,
                                            std::optional<QString> container = std::nullopt) const;
    // A Drive folder made below My Drive's root.
    QString drive_folder(const std::string& name, const std::string& parent = "root");
    // A Drive file with content and a modification time ("2024-01-02T03:04:05Z" style).
    QString drive_file(const QString& parent, const std::string& name, const std::string& content,
                       const std::string& modified_time = "2024-01-02T03:04:05Z");

    // A side with no location is the local folder source_dir() or target_dir().
    SyncConfig config(std::optional<storage::StorageLocation> source, std::optional<storage::StorageLocation> target,
                      const ConfigOptions& options = {}) const;

    PreviewResult preview(const SyncConfig& config, const ShouldCancel& should_cancel = {});
    FolderSyncRunRef authorize(const SyncConfig& config, const PreviewResult& preview) const;
    int sync(const SyncConfig& config, const FolderSyncRunRef& authorized, const SyncCall& call = {});
    // Preview, store it as authorized, sync.
    int preview_and_sync(const SyncConfig& config, const SyncCall& call = {});

    // A local file with content and a modification time in seconds (and nanoseconds).
    fs::path write_local(const fs::path& path, const std::string& content, std::int64_t mtime,
                         long nanoseconds = 0) const;

    // Drive requests that created a folder, by name.
    std::vector<std::string> drive_folder_creations() const;
    // Upload requests the fake Drive received (new files and replacements).
    std::size_t drive_upload_starts() const;

    fs::path source_dir() const { return root_.path() / "source"; }
    fs::path target_dir() const { return root_.path() / "target"; }
    fs::path output_dir() const { return root_.path() / "output"; }
    fs::path outside_dir() const { return root_.path() / "outside"; }
    fs::path db_path() const { return root_.path() / "state" / "app_state.sqlite"; }

    quillmere::testing::TempDataHome home_;
    quillmere::testing::TempDir root_;
    quillmere::testing::ScopedEnv env_;
    Recorder recorder_;

private:
    storage::ProviderRegistry registry_;
    std::shared_ptr<storage::VendorRequestBudget> listing_budget_ =
        std::make_shared<storage::VendorRequestBudget>(storage::VendorRequestBudgetConfig{
            .provider_key = QStringLiteral("listing"), .max_concurrent_requests = 4, .max_requests_per_second = 0.0});
    struct Dropbox;
    struct Google;
    std::unique_ptr<Dropbox> dropbox_;
    std::unique_ptr<Google> google_;
};

} // namespace quillmere::folder_sync::cloud::testing
