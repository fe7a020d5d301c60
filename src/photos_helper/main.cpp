// QuillmerePhotoKitHelper: answers the photo archive's requests about the Photos library, one JSON line per
// request on standard input, one JSON line per reply on standard output, until standard input ends. It
// reads no arguments, writes nothing to standard error and always exits with status 0.

#include "photos_helper/core/request_loop.h"
#include "photos_helper/library/photo_library.h"

#include <csignal>
#include <cstdlib>

#ifdef __APPLE__
#include <dispatch/dispatch.h>
#endif

namespace {

using namespace quillmere::photos_helper;

void serve() {
    try {
        const auto library = make_system_photo_library();
        run(*library, 0, 1);
    } catch (...) {
        // Nothing may reach standard error; the only exit is the orderly one.
    }
}

#ifdef __APPLE__
void finish_on_main_queue(void*) { std::exit(0); }

// The loop blocks on standard input and on the Photos framework's callbacks, so it runs on the shared
// pool while the main thread serves the main queue, which those callbacks and AppKit may need.
void serve_on_pool(void*) {
    serve();
    dispatch_async_f(dispatch_get_main_queue(), nullptr, finish_on_main_queue);
}

void start_on_main_queue(void*) {
    dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), nullptr, serve_on_pool);
}
#endif

} // namespace

int main() {
    // A client that stops reading must not end the helper with a signal.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef __APPLE__
    dispatch_async_f(dispatch_get_main_queue(), nullptr, start_on_main_queue);
    dispatch_main();
#else
    serve();
    return 0;
#endif
}
