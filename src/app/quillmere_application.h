#pragma once

#include <QApplication>

namespace quillmere::app {

// The Qt application of the program. Slots and handlers catch their own exceptions
// (shell::guarded_slot); notify() is only the last net for one that still escaped, which has
// then unwound through Qt's own frames: it is logged and the event loop goes on.
class QuillmereApplication : public QApplication {
    Q_OBJECT

public:
    QuillmereApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quillmere::app
