#pragma once

#include <QApplication>

namespace quillmere::app {

// The Qt application of the program. An exception that escapes an event handler, slot or
// timer callback ends up in notify(), goes to the top-level exception logging, and the event
// loop goes on.
class QuillmereApplication : public QApplication {
    Q_OBJECT

public:
    QuillmereApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quillmere::app
