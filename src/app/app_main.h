#pragma once

namespace quillmere::app {

// Registers the tool windows and cloud providers that this build links. Runs before the
// first window and the first provider lookup.
void register_built_tools();

// Start-up, the event loop and exit; returns the process exit status. Exceptions that
// escape it go to the caller.
int run_application(int& argc, char** argv);

} // namespace quillmere::app
