/*
 * Runs the helper as a real child process on a made-up photo library, so tests talk to it as a
 * client would, with lines of JSON. A test fills a StandinFolder, saves it and passes its path in
 * RunOptions, which configure turns into the child's environment, working directory and size
 * limit. From there run_helper and replies_to send everything at once and read the replies after
 * the exit, while HelperSession keeps one process alive and takes turns with it. Both ways end in
 * parse_reply_line, which also checks the form of a reply. The checks here are non-fatal, so
 * callers must compare counts before they index.
 */
#include "helper_harness.h"

#include "base/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <sys/resource.h>

namespace quillmere::photos_helper::testing {

namespace {

constexpr int kWaitMs = 30000;

void configure(QProcess& process, const RunOptions& options) {
    process.setProgram(base::to_qstring(helper_program()));
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value inherited from the tester's shell does not reach the helper
    // when no library is given.
    environment.remove(QStringLiteral("QUILLMERE_PHOTOS_STANDIN_LIBRARY"));
    if (options.library) {
        environment.insert(QStringLiteral("QUILLMERE_PHOTOS_STANDIN_LIBRARY"),
                           base::to_qstring(*options.library));
    }
    process.setProcessEnvironment(environment);
    if (options.working_directory) {
        process.setWorkingDirectory(base::to_qstring(*options.working_directory));
    }
    if (options.file_size_limit) {
        const rlim_t limit = static_cast<rlim_t>(*options.file_size_limit);
        // Runs in the child before exec: writes past the limit then fail with EFBIG instead of a signal.
        process.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            // An ignored signal and a resource limit both survive exec, so they still hold in the
            // helper.
            const struct rlimit size_limit{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &size_limit);
        });
    }
}

bool contains_null(const json& value) {
    if (value.is_null()) return true;
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (contains_null(element)) return true;
        }
    }
    return false;
}

} // namespace

// The manifest is in memory alone until save(), and a later change to it needs another save() to
// reach the helper.
StandinFolder::StandinFolder() {
    manifest = {{"authorization", {{"status", 3}, {"on_request", 3}}},
                {"user_library_album", "C3D4/L0/040"},
                {"open_answer", "accepted"},
                {"reclaim_outcome", {{"success", true}, {"error", nullptr}}},
                {"assets", json::array()}};
}

std::string StandinFolder::add_file(const std::string& name, const std::string& content) {
    dir_.write("files/" + name, content);
    return "files/" + name;
}

void StandinFolder::save() const { dir_.write("library.json", manifest.dump(2)); }

void StandinFolder::set_authorization(int status, std::optional<int> on_request) {
    // Replaces the whole object, so an on_request set earlier, by the constructor too, is gone
    // unless it is given again.
    manifest["authorization"] = {{"status", status}};
    if (on_request) manifest["authorization"]["on_request"] = *on_request;
}

// An empty file leaves the key out, whereas asset() writes an absent date as an explicit null.
json resource(int type, const std::string& filename, const std::string& file) {
    json entry = {{"type", type}, {"filename", filename}};
    if (!file.empty()) entry["file"] = file;
    return entry;
}

json asset(const std::string& id, int media_type, std::optional<double> created, json resources,
           std::optional<double> modified) {
    json entry = {{"id", id}, {"media_type", media_type}, {"resources", std::move(resources)}};
    entry["created"] = created ? json(*created) : json(nullptr);
    entry["modified"] = modified ? json(*modified) : json(nullptr);
    return entry;
}

// dump() escapes line ends inside strings, so a request stays on one line.
std::string line(const json& request) { return request.dump() + "\n"; }

json parse_reply_line(const std::string& text) {
    // The false turns a parse error into a discarded value instead of an exception.
    const json reply = json::parse(text, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << "not JSON: " << text;
    if (reply.is_discarded()) return json::object();
    EXPECT_TRUE(reply.is_object()) << text;
    // Compact: our own compact rendering of the same value in the same key order gives the same text.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
    EXPECT_FALSE(contains_null(reply)) << text;
    return reply;
}

HelperRun run_helper(const std::string& input, const RunOptions& options) {
    QProcess process;
    configure(process, options);
    process.start();
    EXPECT_TRUE(process.waitForStarted(kWaitMs));
    process.write(input.data(), static_cast<qint64>(input.size()));
    // The end of input tells the helper to finish; without it the wait below would run out.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");

    HelperRun run;
    run.standard_output = process.readAllStandardOutput().toStdString();
    std::size_t start = 0;
    // "a\nb\n" gives two replies; a tail without its line end is reported and dropped.
    while (start < run.standard_output.size()) {
        const auto end = run.standard_output.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a reply without its line end";
        if (end == std::string::npos) break;
        run.replies.push_back(parse_reply_line(run.standard_output.substr(start, end - start)));
        start = end + 1;
    }
    return run;
}

std::vector<json> replies_to(const std::vector<json>& requests, const RunOptions& options) {
    std::string input;
    for (const auto& request : requests) input += line(request);
    auto run = run_helper(input, options);
    EXPECT_EQ(run.replies.size(), requests.size());
    return run.replies;
}

HelperSession::HelperSession(const RunOptions& options) {
    configure(process_, options);
    process_.start();
    EXPECT_TRUE(process_.waitForStarted(kWaitMs));
}

HelperSession::~HelperSession() {
    process_.closeWriteChannel();
    EXPECT_TRUE(process_.waitForFinished(kWaitMs));
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_EQ(process_.readAllStandardError().toStdString(), "");
    EXPECT_EQ(process_.readAllStandardOutput().toStdString(), "") << "a reply nobody asked for";
}

json HelperSession::request(const json& request) { return request_line(line(request)); }

// raw_line goes out as it is, so it need not be valid JSON but must bring its own line end.
json HelperSession::request_line(const std::string& raw_line) {
    process_.write(raw_line.data(), static_cast<qint64>(raw_line.size()));
    // A reply can arrive in pieces, so this waits for a whole line. kWaitMs limits each wait, not
    // their sum.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(kWaitMs)) {
            ADD_FAILURE() << "no reply to " << raw_line;
            return json::object();
        }
    }
    std::string text = process_.readLine().toStdString();
    // parse_reply_line compares the text exactly with compact JSON, which has no line end.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return parse_reply_line(text);
}

} // namespace quillmere::photos_helper::testing
