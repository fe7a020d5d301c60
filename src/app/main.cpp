#include "app/app_main.h"
#include "app/exception_logging.h"

#include <exception>

int main(int argc, char** argv) {
    try {
        return quillmere::app::run_application(argc, argv);
    } catch (...) {
        // Before the logging is installed this reaches standard error only.
        quillmere::app::handle_top_level_exception(std::current_exception());
        return 1;
    }
}
