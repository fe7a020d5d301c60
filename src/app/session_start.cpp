#include "app/session_start.h"

#include <utility>

namespace quillmere::app {

SessionStart::SessionStart(std::filesystem::path root, observability::SessionOptions options,
                           std::function<void(observability::ObservabilitySession&)> begin)
    : ready_(std::async(std::launch::async,
                        [this, root = std::move(root), options = std::move(options), begin = std::move(begin)]() mutable {
                            session_.emplace(std::move(root), std::move(options));
                            if (begin) begin(*session_);
                        })
                 .share()) {}

SessionStart::~SessionStart() { ready_.wait(); }

observability::ObservabilitySession& SessionStart::session() {
    ready_.get();
    return *session_;
}

} // namespace quillmere::app
