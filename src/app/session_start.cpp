#include "app/session_start.h"

#include <utility>

namespace quillmere::app {

SessionStart::SessionStart(std::filesystem::path root, observability::SessionOptions options,
                           std::function<void(observability::ObservabilitySession&)> begin)
    : thread_([this, root = std::move(root), options = std::move(options), begin = std::move(begin)]() mutable {
          try {
              session_.emplace(std::move(root), std::move(options));
              if (begin) begin(*session_);
          } catch (...) {
              error_ = std::current_exception();
          }
      }) {}

SessionStart::~SessionStart() { wait(); }

void SessionStart::wait() {
    if (thread_.joinable()) thread_.join();
}

observability::ObservabilitySession& SessionStart::session() {
    wait();
    if (error_) std::rethrow_exception(error_);
    return *session_;
}

} // namespace quillmere::app
