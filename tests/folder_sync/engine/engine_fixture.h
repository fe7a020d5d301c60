/*
 * Builds small folder trees on the real file system with fixed modification times, and captures
 * what the engine sends to its callbacks. A test writes files through a SyncTree, takes a
 * SyncConfig from it and hands a Recorder's callbacks to the engine call. Afterwards it reads the
 * recorded values and the files left below the target. FakeWait stands in for clock and sleep, so
 * code that waits can be tested without real delay.
 */
#pragma once

// Two folders, an output folder and recorders of what the engine reports, for the engine's tests.

#include "folder_sync/engine/config/config_builder.h"
#include "folder_sync/engine/output/run_log.h"
#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/run/availability.h"
#include "folder_sync/engine/scan/relative_paths.h"

#include "support/qt_printers.h"
#include "support/recorder.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillmere::folder_sync::testing {

using quillmere::ShouldCancel;

namespace fs = std::filesystem;

// Sets access and modification time alike. On a link it changes the link's own times, not those of
// the file it leads to. A failed ASSERT only leaves this function; the calling test runs on.
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Follows links. On failure the test is marked failed but goes on with a zeroed struct. The word
// struct is needed because stat is also the name of a function.
inline struct stat stat_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

inline std::vector<std::string> texts(const RelativePaths& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(posix_text(path));
    return out;
}

inline std::vector<std::string> texts(const PathList& paths) { return {paths.begin(), paths.end()}; }

inline RelativePaths rel(std::initializer_list<const char*> paths) {
    RelativePaths out;
    for (const char* path : paths) out.emplace_back(path);
    return out;
}

// Files below a folder, relative, sorted; temporary copies included, so a leftover shows.
inline std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    // The iterator would throw on a missing folder; here that counts as no files.
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // A link to a folder is neither listed nor entered: is_directory() follows the link, while
        // the iterator by default does not.
        if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).generic_string());
    }
    // The order of directory iteration is unspecified, so tests could not compare with a fixed
    // list without this.
    std::sort(out.begin(), out.end());
    return out;
}

// Everything an engine call reported, callable from pool threads.
class Recorder {
public:
    ProgressCallback progress_callback() { return progress_.callback(); }
    ActivityCallback activity_callback() { return activity_.callback(); }
    TextSink sink() { return text_.callback(); }

    std::vector<ProgressUpdate> progress() const { return progress_.values(); }
    std::vector<ActivityEvent> activity() const { return activity_.values(); }
    // The text written to the sink, in one piece.
    QString stream() const {
        QString all;
        for (const QString& piece : text_.values()) all += piece;
        return all;
    }
    // The details of the updates with this label, in order.
    std::vector<QString> details(const QString& label) const {
        std::vector<QString> out;
        for (const auto& update : progress()) {
            if (update.progress.stage == label) out.push_back(update.progress.detail);
        }
        return out;
    }
    std::vector<QString> messages() const {
        std::vector<QString> out;
        for (const auto& event : activity()) out.push_back(event.message);
        return out;
    }
    // The stream's log lines without their time stamps.
    std::vector<QString> log_lines() const {
        std::vector<QString> out;
        // Splits the joined stream, not the single pieces, so a line written in several pieces is
        // still read as one.
        for (const QString& line : stream().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The bracketed stamp takes positions 0 to 20 with 19 characters inside, position 21
            // is the gap and the text starts at 22. The size is checked before at(20) is read.
            // Lines of another form, or with nothing after the stamp, are left out.
            if (line.startsWith(QLatin1Char('[')) && line.size() > 22 && line.at(20) == QLatin1Char(']')) {
                out.push_back(line.mid(22));
            }
        }
        return out;
    }
    // Compares whole lines, so a part of a logged line does not match.
    bool logged(const QString& line) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    // The full name is needed, since plain Recorder means the enclosing class here.
    quillmere::testing::Recorder<ProgressUpdate> progress_;
    quillmere::testing::Recorder<ActivityEvent> activity_;
    quillmere::testing::Recorder<QString> text_;
};

// A clock that moves only when the engine sleeps; on_sleep may change the world between slices.
struct FakeWait {
    // The start value appears again in elapsed(); change both together.
    double now = 1000.0;
    std::vector<double> sleeps;
    std::function<void(double elapsed)> on_sleep;
    double elapsed() const { return now - 1000.0; }

    // The callbacks point back to this object, so it must stay alive and in place while the engine
    // uses them.
    WaitTiming timing() {
        return WaitTiming{
            .monotonic_now = [this] { return now; },
            .sleep =
                [this](double seconds) {
                    sleeps.push_back(seconds);
                    now += seconds;
                    // Called after the clock has moved, so the slice just slept is included: two
                    // sleeps of 0.5 pass 0.5 and then 1.0.
                    if (on_sleep) on_sleep(elapsed());
                },
        };
    }
};

// A source folder, a target folder and an output folder below one temporary folder.
class SyncTree {
public:
    SyncTree() {
        fs::create_directories(src);
        fs::create_directories(dst);
        fs::create_directories(out);
    }

    // Must stay ahead of src, dst and out, whose initialisers read dir.path(). They run in order
    // of declaration, before the constructor body creates the folders.
    const quillmere::testing::TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    const fs::path out = dir.path() / "out";

    // Writes a file (parents created) with the given modification time.
    fs::path write(const fs::path& root, const std::string& relative, const std::string& content = "x",
                   std::int64_t mtime = 1'600'000'000) const {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        // The unnamed stream is closed at the end of this statement. Were it still open, a later
        // flush could overwrite the time set next.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        set_mtime(file, mtime);
        return file;
    }
    // Source and target files share the same default time, so a test that needs one side older or
    // newer has to pass mtime.
    fs::path source_file(const std::string& relative, const std::string& content = "x",
                         std::int64_t mtime = 1'600'000'000) const {
        return write(src, relative, content, mtime);
    }
    fs::path target_file(const std::string& relative, const std::string& content = "x",
                         std::int64_t mtime = 1'600'000'000) const {
        return write(dst, relative, content, mtime);
    }

    // A configuration that reads nothing from the process environment.
    SyncConfig config(BuildConfigOptions options = {}) const { return config_for(src, dst, std::move(options)); }
    SyncConfig config_for(const fs::path& source, const fs::path& target, BuildConfigOptions options = {}) const {
        // Fills in only what the caller left unset, so a test's own output folder, backend or
        // environment is kept.
        if (!options.output_dir) options.output_dir = out;
        if (!options.sync_backend) options.sync_backend = QStringLiteral("builtin");
        if (!options.env) options.env = Environment{};
        return build_config(source, target, options);
    }
};

// Gives all four kinds of work the same number of workers, in a new configuration; the one passed
// in is unchanged.
inline SyncConfig with_workers(const SyncConfig& config, int workers) {
    SyncConfigFields fields = config.fields();
    fields.concurrency = SyncConcurrencyConfig{
        .scan_workers = workers, .compare_workers = workers, .transfer_workers = workers, .delete_workers = workers};
    return SyncConfig(fields);
}

// Lets change edit a copy of the fields and builds a configuration from it. build_config is not
// run again, so nothing it worked out from its options is worked out anew.
inline SyncConfig with_fields(const SyncConfig& config, const std::function<void(SyncConfigFields&)>& change) {
    SyncConfigFields fields = config.fields();
    change(fields);
    return SyncConfig(fields);
}

} // namespace quillmere::folder_sync::testing
