/*
 * Joins the workers to the engines. A backend function looks at the configuration, picks the local
 * or the cloud engine and translates the request into that engine's options, replacing defaults
 * only where a test seam is set. During a sync the engine writes its log text into a
 * SignalLogStream, which cuts it into lines and hands them on as activity. When the sync has
 * returned, build_sync_success() combines the exit code with the failures found in the store into
 * the result for the window and the one for the store.
 */
#include "folder_sync/app/worker_support.h"

#include "folder_sync/cloud/dispatch.h"

#include "base/paths.h"
#include "shell/observability/app_log.h"

namespace quillmere::folder_sync {

// Text may arrive in pieces that ignore line ends. With "ab" buffered, writing "c\nde\nf" passes
// on "abc" and "de" and keeps "f" for the next write or for flush().
qsizetype SignalLogStream::write(const QString& text) {
    std::vector<QString> lines;
    {
        // The lock covers only the buffer. The lines are passed on after it is released, because
        // the callback is foreign code: if it wrote to this stream while the mutex was held, it
        // would deadlock.
        std::lock_guard lock(mutex_);
        buffer_ += text;
        qsizetype feed = buffer_.indexOf(QLatin1Char('\n'));
        while (feed >= 0) {
            lines.push_back(buffer_.left(feed));
            // Removes the line feed along with the line; otherwise the next search would find it
            // again at position 0.
            buffer_.remove(0, feed + 1);
            feed = buffer_.indexOf(QLatin1Char('\n'));
        }
    }
    for (const QString& line : lines) pass_on(line);
    return text.size();
}

void SignalLogStream::flush() {
    QString rest;
    {
        std::lock_guard lock(mutex_);
        // Taking the rest out by swapping leaves the buffer empty, so a second flush() passes on
        // nothing.
        rest.swap(buffer_);
    }
    pass_on(rest);
}

TextSink SignalLogStream::sink() {
    return [this](const QString& text) { write(text); };
}

void SignalLogStream::pass_on(const QString& line) {
    // Blank lines are dropped here, for write() and flush() alike, and a stream built without a
    // callback discards its lines.
    if (!line.isEmpty() && on_line_) on_line_(line);
}

std::shared_ptr<SignalLogStream> build_signal_stream(base::ActivityCallback activity) {
    return std::make_shared<SignalLogStream>([activity = std::move(activity)](const QString& line) {
        // File names in the difference report may hold any character; one run log line stays one line.
        base::report(activity, base::ActivityLine{.message = observability::escape_log_text(line),
                                                  .level = QStringLiteral("debug"),
                                                  .audience = QStringLiteral("diagnostic")});
    });
}

PreviewResult run_preview_backend(const SyncConfig& config, const ShouldCancel& should_cancel,
                                  const ProgressCallback& progress, const EngineSeams& seams) {
    // One remote side is a matter for the provider engine, which takes the providers seam; the
    // local engine takes the folder and timing seams instead.
    if (config.uses_remote_locations()) {
        return folder_sync::run_provider_preview(config, ProviderPreviewOptions{.should_cancel = should_cancel,
                                                                   .progress = progress,
                                                                   .providers = seams.providers});
    }
    RunPreviewOptions options{.should_cancel = should_cancel, .progress = progress, .open_folder = seams.open_folder};
    // Set only when a seam has a value, so that the engine's own default delays and timing stay in
    // force otherwise.
    if (seams.reconnect_delays) options.reconnect_delays = *seams.reconnect_delays;
    if (seams.wait_timing) options.wait_timing = *seams.wait_timing;
    return run_preview(config, options);
}

int run_sync_backend(const SyncBackendRequest& request) {
    // The sink points at the stream without owning it; the request's shared pointer keeps the
    // stream alive during the call. Without a stream the engine still gets a callable sink, which
    // discards the text.
    const TextSink stream = request.stream ? request.stream->sink() : TextSink([](const QString&) {});
    if (request.config.uses_remote_locations()) {
        // The authorized preview goes only to the provider sync; with none given, a default
        // reference is passed. The log file isn't reset in either branch, since SyncWorker passes
        // the application's log file here.
        return folder_sync::run_provider_sync(request.config,
                                 ProviderSyncOptions{.stream = stream,
                                                     .db_path = request.db_path,
                                                     .authorized_preview = request.authorized_preview.value_or(FolderSyncRunRef{}),
                                                     .should_cancel = request.should_cancel,
                                                     .progress = request.emit_progress,
                                                     .activity = request.emit_activity,
                                                     .log_file = RunLogFile::at(request.runtime_log_file),
                                                     .reset_log_file = false,
                                                     .providers = request.seams.providers});
    }
    FolderSyncOptions options{.stream = stream,
                              .progress = request.emit_progress,
                              .should_cancel = request.should_cancel,
                              .activity = request.emit_activity,
                              .log_file = RunLogFile::at(request.runtime_log_file),
                              .reset_log_file = false,
                              .state_db_path = request.db_path,
                              .sync_run_id = request.run_id,
                              .retry_pause = request.seams.retry_pause,
                              .open_folder = request.seams.open_folder};
    if (request.seams.reconnect_delays) options.reconnect_delays = *request.seams.reconnect_delays;
    if (request.seams.wait_timing) options.wait_timing = *request.seams.wait_timing;
    return folder_sync(request.config, options);
}

SyncRunSuccess build_sync_success(const FolderSyncRunStore& store, std::int64_t run_id, const SyncConfig& config,
                                  int exit_code, const std::filesystem::path& run_log_file) {
    // Counted after the engine has returned, from the paths stored for this run, so the number
    // doesn't depend on what the exit code says.
    const auto failure_count = static_cast<std::int64_t>(store.load_sync_failure_paths(run_id).size());
    SyncJobResult job = SyncJobResult::from_config(config, exit_code, run_log_file, failure_count);
    // The count stays complete while the loaded details are capped at SHOWN_SYNC_FAILURES, so the
    // list may be shorter than the count.
    if (failure_count > 0) job.failures = store.load_sync_failures(run_id, SHOWN_SYNC_FAILURES);
    const QString log_path = base::to_qstring(job.log_file);
    // The exit code alone chooses the stored outcome; a non-zero code with no stored paths is
    // still recorded as unresolved failures, with a count of 0.
    FolderSyncSyncRunResult stored = exit_code == 0
                                         ? FolderSyncSyncRunResult::completed(log_path)
                                         : FolderSyncSyncRunResult::unresolved_failures(failure_count, log_path);
    return SyncRunSuccess{.exit_code = exit_code, .job_result = std::move(job), .store_result = std::move(stored)};
}

} // namespace quillmere::folder_sync
