#pragma once

// What the preview and sync workers share: the run log stream, the choice between the local engine and the
// cloud half, and the outcome of a sync that returned an exit code.

#include "folder_sync/app/models.h"
#include "folder_sync/cloud/provider_preview.h"
#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/run/sync_flow.h"

#include "base/cancel.h"
#include "base/progress.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmere::folder_sync {

// Receives the engine's run log text and passes on each complete, non-empty line.
class SignalLogStream {
public:
    using LineFunction = std::function<void(const QString& line)>;

    explicit SignalLogStream(LineFunction on_line) : on_line_(std::move(on_line)) {}

    // Returns the length of the text written.
    qsizetype write(const QString& text);
    // Passes on what is left without a line feed.
    void flush();
    // write() as the engine's text sink; the stream must outlive the sink.
    TextSink sink();

private:
    void pass_on(const QString& line);

    LineFunction on_line_;
    std::mutex mutex_;
    QString buffer_;
};

// Lines become "debug" activity for the "diagnostic" audience, control characters escaped.
std::shared_ptr<SignalLogStream> build_signal_stream(base::ActivityCallback activity);

// Test seams of the engines; every member left empty means the real thing.
struct EngineSeams {
    cloud::ProviderAccess providers{};
    std::optional<std::vector<double>> reconnect_delays{};
    std::optional<WaitTiming> wait_timing{};
    PauseFunction retry_pause{};
    OpenFolder open_folder{};  // the local scans' seam
};

// The cloud preview with a cloud side, else the local one. No activity: previews report progress only.
PreviewResult run_preview_backend(const SyncConfig& config, const ShouldCancel& should_cancel,
                                  const ProgressCallback& progress, const EngineSeams& seams = {});

struct SyncBackendRequest {
    SyncConfig config;
    std::optional<FolderSyncRunRef> authorized_preview{};
    std::filesystem::path db_path;
    std::filesystem::path runtime_log_file;
    ShouldCancel should_cancel{};
    ProgressCallback emit_progress{};  // with the engine's emission times
    base::ActivityCallback emit_activity{};
    std::shared_ptr<SignalLogStream> stream;
    std::int64_t run_id = 0;
    EngineSeams seams{};
};

// The engine's exit code: the cloud sync with a cloud side, else the local sync, which keeps its unresolved
// paths under the request's run.
int run_sync_backend(const SyncBackendRequest& request);

// The failure count is what the store holds for the run; a non-zero exit code is stored as unresolved
// failures.
SyncRunSuccess build_sync_success(const FolderSyncRunStore& store, std::int64_t run_id, const SyncConfig& config,
                                  int exit_code, const std::filesystem::path& run_log_file);

} // namespace quillmere::folder_sync
