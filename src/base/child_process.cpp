/*
 * Runs a program and waits for its end. run_child_process starts the child, hands over any input,
 * then waits in 50 ms slices, collecting output and asking the cancel check and the clock after
 * each; if either says stop, stop_process ends the child before the last output and exit status
 * are read.
 */
#include "base/child_process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace quillmere::base {

void stop_process(QProcess& process, std::chrono::milliseconds grace) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (process.waitForFinished(static_cast<int>(grace.count()))) return;
    process.kill();
    // A negative time waits without limit, so the process has ended before its object goes away.
    process.waitForFinished(-1);
}

void tie_child_to_parent(QProcess& process) {
#ifdef __linux__
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    (void)process;
#endif
}

QString find_program(const QString& name) { return QStandardPaths::findExecutable(name); }

ChildProcessResult run_child_process(const QString& program, const QStringList& arguments,
                                     const ChildProcessOptions& options) {
    ChildProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (options.working_dir) process.setWorkingDirectory(*options.working_dir);
    if (!options.environment.empty()) {
        // A process environment replaces the inherited one whole, so the additions go into a copy
        // of it.
        auto env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : options.environment) env.insert(name, value);
        process.setProcessEnvironment(env);
    }
    if (!options.stdin_data) process.setStandardInputFile(QProcess::nullDevice());
    if (!options.capture_output) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        result.error_text = process.errorString();
        return result;
    }
    result.started = true;
    if (options.stdin_data) {
        process.write(*options.stdin_data);
        process.closeWriteChannel();
    }

    QElapsedTimer clock;
    clock.start();
    const auto drain = [&] {
        if (!options.capture_output) return;
        result.std_out += process.readAllStandardOutput();
        result.std_err += process.readAllStandardError();
    };
    while (!process.waitForFinished(50)) {
        drain();
        // waitForFinished also returns false for a process that has already ended; the state tells
        // that from a slice running out.
        if (process.state() == QProcess::NotRunning) break;
        if (cancel_requested(options.should_cancel)) {
            result.canceled = true;
            break;
        }
        if (clock.elapsed() >= options.timeout.count()) {
            result.timed_out = true;
            break;
        }
    }
    if (result.canceled || result.timed_out) stop_process(process, options.stop_grace);
    // Takes what arrived after the last slice, including output written during the grace period.
    drain();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exit_code = result.crashed ? -1 : process.exitCode();
    return result;
}

} // namespace quillmere::base
