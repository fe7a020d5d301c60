#pragma once

#include <thread>

namespace quillmere::app {

// Work that the home window's first paint needs and that need not wait for the GUI thread: the font database
// (fontconfig reading its configuration and caches) and the image format plugins (which Qt loads, every one,
// for the first image it reads without a known format, as the menu bar's own icons are). Done on a thread of
// its own while the GUI thread builds the windows; whichever comes second finds it done, or waits for it under
// Qt's own locks. Needs the application object, and is joined before it goes.
class StartupWarmup {
public:
    StartupWarmup();
    ~StartupWarmup();
    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;

private:
    std::thread thread_;
};

} // namespace quillmere::app
