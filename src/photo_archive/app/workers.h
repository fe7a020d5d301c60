#pragma once

// The preview and archive workers of the Photos Archive window. Each opens its own run store and its own
// helper session on its thread and reports exactly one outcome (completed, canceled or failed), whatever fails.

#include "photo_archive/app/preview_failure.h"
#include "photo_archive/engine/helper_location.h"
#include "photo_archive/engine/model.h"

#include "shell/core/worker_places.h"
#include "shell/observability/tool_worker.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillmere::photo_archive {

// A named point in a worker's work where a test may hold it (until the cancel check turns true, say) or
// make it fail by throwing. Called on the worker's thread.
using WorkerCheckpoint = std::function<void(const QString& point, const ShouldCancel& should_cancel)>;

// Where a worker keeps its run and logs and finds the helper; members left empty mean the real thing.
struct PhotoArchiveWorkerEnvironment {
    shell::WorkerPlaces places{};
    HelperLookup helper_lookup{};
    // Points: "preview_progress" after each progress report of a preview, "archive_file" after each file
    // result of an archive, and each window task's name before it starts (PhotoArchiveTask).
    WorkerCheckpoint checkpoint{};

    void pass_checkpoint(const QString& point, const ShouldCancel& should_cancel) const;
};

struct PreviewResourceIssue {
    PhotoResource resource;
    QString reason;
    bool operator==(const PreviewResourceIssue&) const = default;
};

struct ArchiveResourceResult {
    PhotoResource resource;
    ResourceState state = ResourceState::pending;
    QString note;
    bool operator==(const ArchiveResourceResult&) const = default;
};

// Registers the records the workers' signals carry, for queued connections. Idempotent.
void register_photo_archive_meta_types();

class PhotoArchivePreviewWorker final : public shell::ToolWorker {
    Q_OBJECT

public:
    // No run id and resume false: a new preview (replacing the saved run); the saved run's id and resume true:
    // resume its preview.
    PhotoArchivePreviewWorker(ArchiveRequest request, std::optional<std::int64_t> run_id, bool resume,
                              PhotoArchiveWorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void status(const QString& text);
    void progress(const quillmere::base::Progress& progress);  // files found and their known bytes
    void resource_issue(const quillmere::photo_archive::PreviewResourceIssue& issue);
    void completed(const quillmere::photo_archive::ArchivePreview& preview);
    void canceled(const QString& message);
    void failed(const quillmere::photo_archive::PreviewFailure& failure);

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    ArchiveRequest request_;
    std::optional<std::int64_t> run_id_;  // set once the preview started its run
    bool resume_;
    PhotoArchiveWorkerEnvironment environment_;
};

class PhotoArchiveWorker final : public shell::ToolWorker {
    Q_OBJECT

public:
    // reclaim_confirmed is the person's answer to the reclaim confirmation; only it authorises moving items to
    // Recently Deleted, never the request's mode alone.
    PhotoArchiveWorker(ArchiveRequest request, std::int64_t run_id, bool reclaim_confirmed,
                       PhotoArchiveWorkerEnvironment environment = {}, QObject* parent = nullptr);

Q_SIGNALS:
    void progress(const quillmere::base::Progress& progress);
    void resource_result(const quillmere::photo_archive::ArchiveResourceResult& result);
    void completed(const quillmere::photo_archive::ArchiveOutcome& outcome);
    void canceled(const QString& message);
    void failed(const QString& message);

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    QString run_text() const { return QString::number(run_id_); }

    ArchiveRequest request_;
    std::int64_t run_id_;
    bool reclaim_confirmed_;
    PhotoArchiveWorkerEnvironment environment_;
};

} // namespace quillmere::photo_archive

Q_DECLARE_METATYPE(quillmere::photo_archive::PreviewResourceIssue)
Q_DECLARE_METATYPE(quillmere::photo_archive::ArchiveResourceResult)
Q_DECLARE_METATYPE(quillmere::photo_archive::ArchivePreview)
Q_DECLARE_METATYPE(quillmere::photo_archive::ArchiveOutcome)
