#pragma once

// The base of every background job: a QThread that can be asked to stop and that the
// engines poll through a cancel check.

#include "base/cancel.h"

#include <QPointer>
#include <QThread>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

namespace quillmere::shell {

// Receives an exception that escaped a worker's body. Called on the worker's thread.
using WorkerExceptionHandler = std::function<void(std::exception_ptr error)>;

// Installs the process-wide handler (start-up points it at the top-level exception logging);
// an empty handler restores the default, which writes the traceback to standard error.
// Safe to call from any thread.
void set_worker_exception_handler(WorkerExceptionHandler handler);

// Hands an exception caught where it may not propagate (a Qt slot, a timer callback) to the
// installed handler, so it reaches the same top-level logging as a worker's. Any thread.
void report_unexpected_exception(std::exception_ptr error) noexcept;

class InterruptibleWorker : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;

    // Asks the running thread to stop; returns at once. No effect unless the thread runs;
    // start() clears an earlier request.
    void cancel();
    // True once a stop was asked for the running thread. Callable from any thread.
    bool should_cancel() const;
    // should_cancel bound to this worker, for the engines' cancel checks.
    ShouldCancel cancel_check() const;

protected:
    // The job's body, run on the worker's thread.
    virtual void work() = 0;

private:
    // Runs work(); nothing it throws leaves the thread: it goes to the worker exception handler.
    void run() final;
};

// Anything with cancel() and no arguments.
template <class T>
concept CancelableWorker = requires(T& worker) { worker.cancel(); };

namespace detail {
template <class T>
T* worker_pointer(T* worker) { return worker; }
template <class T>
T* worker_pointer(const QPointer<T>& worker) { return worker.data(); }
inline std::nullptr_t worker_pointer(std::nullptr_t) { return nullptr; }
} // namespace detail

// Calls cancel() once on each distinct worker present (null pointers are absent), in the
// order given; true when at least one cancel() was called.
template <class... Workers>
bool cancel_active_workers(const Workers&... workers) {
    std::vector<const void*> seen;
    bool any = false;
    [[maybe_unused]] auto visit = [&](auto worker) {
        if constexpr (!std::is_same_v<decltype(worker), std::nullptr_t>) {
            if (worker == nullptr) return;
            const void* key = static_cast<const void*>(worker);
            for (const void* done : seen) {
                if (done == key) return;
            }
            seen.push_back(key);
            worker->cancel();
            any = true;
        }
    };
    (visit(detail::worker_pointer(workers)), ...);
    return any;
}

} // namespace quillmere::shell
