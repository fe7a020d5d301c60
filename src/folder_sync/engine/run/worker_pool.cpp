#include "folder_sync/engine/run/worker_pool.h"

#include <QThread>
#include <QThreadPool>

namespace quillmere::folder_sync::detail {

namespace {

QThreadPool& engine_pool() {
    // Never destroyed, so a thread that uses it during exit never meets a destroyed pool. Enough threads that
    // the largest worker counts (8 scan or compare workers) all run at once.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(16, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

} // namespace

void start_on_engine_pool(std::function<void()> body) { engine_pool().start(std::move(body)); }

} // namespace quillmere::folder_sync::detail
