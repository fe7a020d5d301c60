#pragma once

// One piece of the Photos Archive window's own work whose cost grows with the run, the archive or an outside
// program (reading the review, discarding a plan, Start over, the archive report, opening an item in Photos),
// on its own thread with exactly one outcome. The body leaves its result where the window reads it once the
// outcome has arrived; a body that throws ArchiveCancelled or PhotoKitProviderCanceled was canceled, any other
// exception is a failure, logged to error.log only.

#include "photo_archive/app/workers.h"

#include "shell/observability/tool_worker.h"

#include <QString>

#include <functional>

namespace quillmere::photo_archive {

class PhotoArchiveTask final : public shell::ToolWorker {
    Q_OBJECT

public:
    using Body = std::function<void(const ShouldCancel& should_cancel)>;

    // `name` is the task's checkpoint (PhotoArchiveWorkerEnvironment) and its error log component.
    PhotoArchiveTask(QString name, Body body, PhotoArchiveWorkerEnvironment environment, QObject* parent = nullptr);

    const QString& name() const { return name_; }

Q_SIGNALS:
    void succeeded();
    void canceled();
    void failed();

protected:
    void run_body() override;
    void finish_unreported(std::exception_ptr error) noexcept override;

private:
    QString name_;
    Body body_;
    PhotoArchiveWorkerEnvironment environment_;
};

} // namespace quillmere::photo_archive
