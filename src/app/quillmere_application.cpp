#include "app/quillmere_application.h"

#include "app/exception_logging.h"

namespace quillmere::app {

QuillmereApplication::QuillmereApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuillmereApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handle_top_level_exception(std::current_exception());
        return false;
    }
}

} // namespace quillmere::app
