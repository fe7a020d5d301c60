#pragma once

// The launch's observability session, set up on a worker while the GUI thread builds the home window: on a first
// run the set-up creates the data folders, which can wait on the disk.

#include "shell/observability/observability_session.h"

#include <filesystem>
#include <functional>
#include <future>
#include <optional>

namespace quillmere::app {

class SessionStart {
public:
    // Runs `begin` on the new session once its folders and files are in place (the first lines it writes).
    SessionStart(std::filesystem::path root, observability::SessionOptions options,
                 std::function<void(observability::ObservabilitySession&)> begin);
    ~SessionStart();  // waits for the worker, so that nothing is written behind what follows it
    SessionStart(const SessionStart&) = delete;
    SessionStart& operator=(const SessionStart&) = delete;

    // Waits for the worker; what the set-up threw is thrown here, on the caller's thread.
    observability::ObservabilitySession& session();

private:
    std::optional<observability::ObservabilitySession> session_;
    std::shared_future<void> ready_;  // last: the worker starts once everything it fills is in place
};

} // namespace quillmere::app
