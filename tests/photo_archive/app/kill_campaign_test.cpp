// A process running a whole Photos Archive run through the real workers and the real helper, killed with
// SIGKILL at a moment a timer picks at random; each run then taken to the end as the window would take it,
// and checked. QM_TIMED_KILL_ROUNDS sets the rounds (scripts/photo-archive-kill-campaign runs many and
// prints how far the killed runs had come).

#include "photo_archive/app/workers.h"

#include "base/paths.h"
#include "base/sha256.h"
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"
#include "photos_helper/helper_harness.h"
#include "support/child_case.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using photos_helper::testing::StandinFolder;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

constexpr double kJune = 1686830400.0;  // 2023-06-15 12:00:00 UTC

// What a child needs of its parent's run.
constexpr char kLibraryVariable[] = "QM_TEST_ARCHIVE_LIBRARY";
constexpr char kDestinationVariable[] = "QM_TEST_ARCHIVE_DESTINATION";
constexpr char kDataVariable[] = "QM_TEST_ARCHIVE_DATA";
constexpr char kModeVariable[] = "QM_TEST_ARCHIVE_MODE";

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 bytes(seed);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(bytes() & 0xff);
    return content;
}

// The helpers whose stand-in library is `library`: the ones a run of this test started.
std::vector<pid_t> helpers_of(const fs::path& library) {
    const fs::path program = fs::canonical(photos_helper::testing::helper_program());
    const std::string marker = std::string("QUILLMERE_PHOTOS_STANDIN_LIBRARY=") + library.string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "exe", unreadable) != program) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < variables.size()) {
            const std::size_t end = variables.find('\0', start);
            if (variables.compare(start, (end == std::string::npos ? variables.size() : end) - start, marker) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return found;
}

class TimedKillCampaign : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TZ", "UTC");
        tzset();
        const bool child = quillmere::testing::is_child_case();
        const char* parent_library = child ? std::getenv(kLibraryVariable) : nullptr;
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", parent_library ? parent_library : library.path().string());
        data = child ? fs::path(std::getenv(kDataVariable)) : home.data_dir();
        destination = child ? fs::path(std::getenv(kDestinationVariable)) : dest.path();
        if (child) mode = std::string_view(std::getenv(kModeVariable)) == "reclaim" ? ArchiveMode::archive_and_reclaim
                                                                                     : ArchiveMode::copy_only;
        environment.places.database_path = data / "app_state.sqlite";
        environment.places.observability_root = data / "observability";
        environment.helper_lookup.executable_folder = photos_helper::testing::helper_program().parent_path();
        if (child) return;
        // Plain photos, Live Photos and videos of a few sizes, over three months.
        namespace h = photos_helper::testing;
        auto& assets = library.manifest["assets"];
        assets = nlohmann::json::array();
        for (int i = 0; i < 24; ++i) {
            const double taken = kJune + i * 3 * 86400.0;
            const std::string id = "ITEM" + std::to_string(100 + i);
            const std::size_t size = (i % 5 == 4 ? 3u << 20 : 48u << 10) + static_cast<std::size_t>(i) * 1000;
            auto add = [&](const std::string& filename, std::size_t bytes) {
                const std::string content = pseudo_random_bytes(bytes, static_cast<unsigned>(expected.size() + 1));
                const QString month = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(qint64(taken), Qt::UTC).date(),
                                                            QStringLiteral("yyyy/MMMM"));
                expected[month.toStdString() + "/" + filename] = base::sha256_hex(content);
                return library.add_file(filename, content);
            };
            if (i % 5 == 4) {
                assets.push_back(h::asset(id, 2, taken, {h::resource(2, "VID_" + std::to_string(i) + ".MOV",
                                                                     add("VID_" + std::to_string(i) + ".MOV", size))}));
            } else if (i % 4 == 1) {
                const std::string stem = "IMG_" + std::to_string(i);
                assets.push_back(h::asset(id, 1, taken, {h::resource(1, stem + ".HEIC", add(stem + ".HEIC", size)),
                                                         h::resource(9, stem + ".MOV", add(stem + ".MOV", size / 2))}));
            } else {
                const std::string name = "IMG_" + std::to_string(i) + ".JPG";
                assets.push_back(h::asset(id, 1, taken, {h::resource(1, name, add(name, size))}));
            }
            asset_ids.push_back(id);
        }
        library.save();
    }

    ArchiveRequest request() const {
        return {.cutoff = QDate(2024, 1, 1), .destination = destination, .archive_mode = mode};
    }
    PhotoArchiveRunStore store() const { return PhotoArchiveRunStore(*environment.places.database_path); }

    // A new preview, or the given run's resumed; returns the run once its preview completed.
    std::int64_t run_preview(std::optional<std::int64_t> run_id) {
        PhotoArchivePreviewWorker worker(request(), run_id, run_id.has_value(), environment);
        std::optional<std::int64_t> completed;
        QObject::connect(&worker, &PhotoArchivePreviewWorker::completed, &worker,
                         [&](const ArchivePreview& preview) { completed = preview.run_id; }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchivePreviewWorker::failed, &worker,
                         [&](const PreviewFailure& failure) { ADD_FAILURE() << failure.message.toStdString(); },
                         Qt::DirectConnection);
        worker.start();
        EXPECT_TRUE(worker.wait());
        EXPECT_TRUE(completed);
        return completed.value_or(0);
    }

    void run_archive(std::int64_t run_id, bool reclaim_confirmed) {
        PhotoArchiveWorker worker(request(), run_id, reclaim_confirmed, environment);
        bool completed = false;
        QObject::connect(&worker, &PhotoArchiveWorker::completed, &worker,
                         [&](const ArchiveOutcome&) { completed = true; }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchiveWorker::failed, &worker,
                         [&](const QString& message) { ADD_FAILURE() << message.toStdString(); }, Qt::DirectConnection);
        worker.start();
        EXPECT_TRUE(worker.wait());
        EXPECT_TRUE(completed);
    }

    // From when on the timer of a kill runs: the start of the run, the end of its preview, the start of its
    // reclaim (seen in the run store, which the child writes as it goes).
    enum class From { start, archive, reclaim };

    bool reached(From from) const {
        if (from == From::start) return true;
        std::optional<ArchiveRun> run;
        try {
            run = store().current_run();
        } catch (const std::exception&) {
            return false;  // not made yet
        }
        if (!run) return false;
        if (from == From::reclaim) return run->reclaim_pending || run->status == ArchiveRunState::archive_completed;
        return run->status != ArchiveRunState::preview_running;
    }

    // The whole run in a child; returns once it ended by itself or, `kill_after_ms` after `from`, by SIGKILL
    // (never, for -1). `archive_began_ms`, when given, gets how long the preview took.
    bool run_child_killed(From from, int kill_after_ms, qint64* archive_began_ms = nullptr) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QM_TEST_CHILD_CASE"), QStringLiteral("TimedKillCampaign.WholeRunChild"));
        environment.insert(QString::fromLatin1(kLibraryVariable), base::to_qstring(library.path()));
        environment.insert(QString::fromLatin1(kDestinationVariable), base::to_qstring(destination));
        environment.insert(QString::fromLatin1(kDataVariable), base::to_qstring(data));
        environment.insert(QString::fromLatin1(kModeVariable), mode == ArchiveMode::archive_and_reclaim
                                                                    ? QStringLiteral("reclaim")
                                                                    : QStringLiteral("copy"));
        // A killed child never removes its own temporary folders: they go below one this fixture removes.
        environment.insert(QStringLiteral("TMPDIR"), base::to_qstring(child_temporaries.path()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer since_start;
        since_start.start();
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=TimedKillCampaign.WholeRunChild")});
        EXPECT_TRUE(child.waitForStarted(-1));
        const From watched = archive_began_ms ? From::archive : from;
        while (!reached(watched) && !child.waitForFinished(5)) {
        }
        if (archive_began_ms) *archive_began_ms = since_start.elapsed();
        // The wait is the timer that picks the moment of the kill.
        const bool ended = child.state() == QProcess::NotRunning || child.waitForFinished(kill_after_ms);
        if (!ended) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished(-1);
        const std::string output = child.readAll().toStdString();
        EXPECT_TRUE(!ended || (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)) << output;
        return !ended;
    }

    // What the window offers for the saved run, as a person takes it: resume, a Start archive confirmed, the
    // clean-up at the next opening, or a new preview where the run could not be resumed.
    void take_to_the_end(std::map<std::string, int>& figures) {
        std::optional<ArchiveRun> run = store().current_run();
        if (run && run->status != ArchiveRunState::archive_completed && !assess_resume_destination(*run).can_resume) {
            // Only a run killed before its workspace was made: its leftovers never block the new preview.
            ++figures["could not be resumed"];
            EXPECT_EQ(run->status, ArchiveRunState::preview_running);
            EXPECT_TRUE(discard_run(*environment.places.database_path, run->run_id));
            run.reset();
        }
        if (!run) {
            EXPECT_TRUE(check_new_preview_destination(destination).is_ready());
            run_archive(run_preview(std::nullopt), mode == ArchiveMode::archive_and_reclaim);
            return;
        }
        switch (run->status) {
        case ArchiveRunState::preview_running:
        case ArchiveRunState::preview_canceled:
        case ArchiveRunState::preview_failed:
            run_preview(run->run_id);
            run_archive(run->run_id, mode == ArchiveMode::archive_and_reclaim);
            break;
        case ArchiveRunState::preview_completed: run_archive(run->run_id, mode == ArchiveMode::archive_and_reclaim); break;
        case ArchiveRunState::archive_running:
        case ArchiveRunState::archive_canceled:
        case ArchiveRunState::archive_failed: run_archive(run->run_id, false); break;
        case ArchiveRunState::archive_completed: finish_run_cleanup(*run); break;
        }
    }

    void expect_archived_and_proven() {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(destination)) {
            const std::string relative = fs::relative(entry.path(), destination).generic_string();
            found[relative] = entry.is_regular_file() ? base::sha256_hex(read_file(entry.path())) : std::string("folder");
        }
        std::map<std::string, std::string> wanted = expected;
        for (const auto& [path, digest] : expected) {
            for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
                wanted[up.generic_string()] = "folder";
            }
        }
        EXPECT_EQ(found, wanted);
        const auto run = store().current_run();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, ArchiveRunState::archive_completed);
        EXPECT_EQ(store().verified_resource_count(run->run_id), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(store().failed_resource_count(run->run_id), 0);
        const fs::path deleted = library.path() / "state" / "recently_deleted.json";
        std::vector<std::string> moved;
        if (fs::exists(deleted)) moved = nlohmann::json::parse(read_file(deleted)).get<std::vector<std::string>>();
        std::sort(moved.begin(), moved.end());
        EXPECT_EQ(moved, mode == ArchiveMode::archive_and_reclaim ? asset_ids : std::vector<std::string>{});
        // The archive moved away, what is left takes a new preview.
        fs::remove_all(destination / "2023");
        EXPECT_TRUE(check_new_preview_destination(destination).is_ready());
    }

    quillmere::testing::ScopedEnv env;
    TempDir child_temporaries;
    StandinFolder library;
    TempDataHome home;
    TempDir dest;
    fs::path data;
    fs::path destination;
    PhotoArchiveWorkerEnvironment environment;
    ArchiveMode mode = ArchiveMode::copy_only;
    std::map<std::string, std::string> expected;  // each archived file's path and the SHA-256 of its source
    std::vector<std::string> asset_ids;           // in text order
};

TEST_F(TimedKillCampaign, RandomlyTimedKillsEachTakenToTheEnd) {
    const char* rounds_text = std::getenv("QM_TIMED_KILL_ROUNDS");
    const int rounds = rounds_text ? std::atoi(rounds_text) : 3;
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    // A run left alone first: it shows the checks hold for an unkilled run and how long its parts take here.
    QElapsedTimer timer;
    timer.start();
    qint64 preview_length = 0;
    ASSERT_FALSE(run_child_killed(From::start, -1, &preview_length));
    const qint64 length = std::max<qint64>(timer.elapsed(), 1);
    const qint64 archive_length = std::max<qint64>(length - preview_length, 1);
    {
        std::map<std::string, int> unused;
        take_to_the_end(unused);
    }
    expect_archived_and_proven();

    std::map<std::string, int> figures;
    for (int round = 0; round < rounds; ++round) {
        mode = random() % 2 ? ArchiveMode::archive_and_reclaim : ArchiveMode::copy_only;
        // A third of the kills anywhere, a third in the archive, a third in the reclaim (or the archive).
        const auto from = static_cast<From>(random() % 3);
        const qint64 span = from == From::start ? length : from == From::archive ? archive_length : 30;
        const int after = static_cast<int>(random() % static_cast<unsigned>(span + span / 5 + 1));
        const From timed_from = from == From::reclaim && mode == ArchiveMode::copy_only ? From::archive : from;
        SCOPED_TRACE("killed " + std::to_string(after) + " ms after " +
                     (timed_from == From::start ? "the start" : timed_from == From::archive ? "the preview" : "the reclaim began") +
                     (mode == ArchiveMode::archive_and_reclaim ? ", archive and reclaim" : ""));
        for (const auto& entry : fs::directory_iterator(destination)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(data)) fs::remove_all(entry.path());
        fs::remove_all(library.path() / "state");

        const bool killed = run_child_killed(timed_from, after);
        const auto run = store().current_run();
        std::string where = run ? text(run->status).toStdString() : std::string("no run yet");
        if (run && run->reclaim_pending) where += " (reclaiming)";
        ++figures[killed ? "killed, " + where : std::string("finished before the kill")];
        // Every helper ends with the app that started it.
        QElapsedTimer waited;
        waited.start();
        while (!helpers_of(library.path()).empty() && waited.elapsed() < 60000) QThread::yieldCurrentThread();
        EXPECT_EQ(helpers_of(library.path()), std::vector<pid_t>{}) << "a helper outlived the killed app";

        take_to_the_end(figures);
        expect_archived_and_proven();
    }
    std::string summary = "timed kills, " + std::to_string(rounds) + " rounds (a run takes about " +
                          std::to_string(length) + " ms):";
    for (const auto& [how, count] : figures) summary += " " + how + " " + std::to_string(count) + ";";
    std::printf("%s\n", summary.c_str());
}

// The parent's whole run: a new preview, then the archive with its reclaim and clean-up, until it ends or is
// killed.
TEST_F(TimedKillCampaign, WholeRunChild) {
    QM_CHILD_CASE_ONLY();
    run_archive(run_preview(std::nullopt), mode == ArchiveMode::archive_and_reclaim);
}

} // namespace
} // namespace quillmere::photo_archive
