#pragma once

#include "base/cancel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

class QProcess;

namespace quillmere::base {

struct ChildProcessOptions {
    std::chrono::milliseconds timeout{30000};      // whole run; then terminate, grace, kill
    std::chrono::milliseconds stop_grace{2000};    // wait between terminate and kill
    std::optional<QString> working_dir;
    std::vector<std::pair<QString, QString>> environment;  // added to (or replacing in) the inherited one
    std::optional<QByteArray> stdin_data;          // none: standard input is closed at once
    bool capture_output = true;                    // false: output is discarded
    ShouldCancel should_cancel;                    // polled while the child runs
};

struct ChildProcessResult {
    bool started = false;
    bool timed_out = false;
    bool canceled = false;
    bool crashed = false;      // ended by a signal
    int exit_code = -1;
    QByteArray std_out;
    QByteArray std_err;
    QString error_text;        // why it could not start, when it did not

    bool succeeded() const { return started && !timed_out && !canceled && !crashed && exit_code == 0; }
};

// Runs a program with an argument vector (no shell) and waits for it.
ChildProcessResult run_child_process(const QString& program, const QStringList& arguments,
                                     const ChildProcessOptions& options = {});

// Terminate, wait up to grace, then kill and wait.
void stop_process(QProcess& process, std::chrono::milliseconds grace);

// Makes the child end when this process ends (Linux: parent-death signal). Call before start.
void tie_child_to_parent(QProcess& process);

// Absolute path of a program on PATH, or empty.
QString find_program(const QString& name);

} // namespace quillmere::base
