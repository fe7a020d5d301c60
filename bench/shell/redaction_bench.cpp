// The cost of redacting an issue bundle's logs: redact_log_line over a log of the shapes a long sync writes
// (run-log lines, file errors, events, plain lines), timed on one thread.
// Prints "redaction lines=<n> seconds=<s> lines_per_second=<r>".

#include "shell/observability/log_redaction.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    // Some shapes carry %1 twice; arg replaces every occurrence of the lowest marker, so both
    // places get the same number.
    const QStringList shapes = {
        QStringLiteral("[2024-05-01T12:34:56Z] Syncing [%1/200,000]: Clients/ACME Corp/contract draft %1.pdf"),
        QStringLiteral("[2024-05-01T12:34:56Z] [folder_sync.worker] Builtin sync failed for Taxes/%1 return.pdf: "
                       "/home/ann/Backup/Taxes/%1 return.pdf: Permission denied"),
        QStringLiteral("[2024-05-01T12:34:56Z] [event] preview_completed workflow=folder_sync sync_mode=mirror "
                       "backend=builtin"),
        QStringLiteral("[2024-05-01T12:34:56Z] [app] Provider sync file transfer failed: path=Photos/%1.jpg "
                       "source=local:/home/ann/Photos target=dropbox:root:/Photos error=StorageError: quota"),
        QStringLiteral("[2024-05-01T12:34:56Z] [duplicate_finder.worker] Scan of 1,204 files finished in %1 s"),
        QStringLiteral("[2024-05-01T12:34:56Z] [app] Dropbox path 'Photos/2019/beach %1.jpg' not found"),
    };
    // All lines are built before the clock starts, so formatting them is not counted as redaction.
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString& shape = shapes.at(i % shapes.size());
        // A shape without a marker is appended as it is, because calling arg on it would make Qt
        // print a warning for each such line.
        lines.append(shape.contains(QLatin1String("%1")) ? shape.arg(i) : shape);
    }

    const auto start = std::chrono::steady_clock::now();
    // Adding up the lengths uses every result, and the printed sum shows how much text is left
    // after redaction.
    qsizetype kept = 0;
    for (const QString& line : lines) kept += quillmere::observability::redact_log_line(line).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is lines divided by seconds: 200,000 lines in 2 s print 100000.
    std::printf("redaction lines=%d seconds=%.3f lines_per_second=%.0f (%lld characters kept)\n", count, seconds,
                count / seconds, static_cast<long long>(kept));
    return 0;
}
