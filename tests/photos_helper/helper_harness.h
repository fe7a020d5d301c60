#pragma once

// Runs the real QuillmerePhotoKitHelper over pipes against a stand-in library built by the test.

#include "support/temp_env.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::photos_helper::testing {

using nlohmann::json;

// The built QuillmerePhotoKitHelper (beside the built quillmere).
std::filesystem::path helper_program();

// A stand-in library folder: edit `manifest`, then save().
class StandinFolder {
public:
    StandinFolder();
    std::filesystem::path path() const { return dir_.path(); }
    // Writes files/<name> and returns the manifest's relative path of it.
    std::string add_file(const std::string& name, const std::string& content);
    void save() const;
    void set_authorization(int status, std::optional<int> on_request = std::nullopt);

    json manifest;

private:
    quillmere::testing::TempDir dir_;
};

json resource(int type, const std::string& filename, const std::string& file = "");
json asset(const std::string& id, int media_type, std::optional<double> created, json resources,
           std::optional<double> modified = std::nullopt);

// One request line: the object's compact text and LF.
std::string line(const json& request);

struct HelperRun {
    std::vector<json> replies;
    std::string standard_output;
};

struct RunOptions {
    // The stand-in library, or none: the variable is then unset.
    std::optional<std::filesystem::path> library;
    std::optional<std::filesystem::path> working_directory;
    // The largest file the helper may write, in bytes; a write past it fails.
    std::optional<std::int64_t> file_size_limit;
};

// Writes `input`, closes the helper's standard input and waits for its exit. Fails the test unless it
// exits with status 0, writes nothing to standard error and every reply line is compact JSON without null.
HelperRun run_helper(const std::string& input, const RunOptions& options = {});

// Shorthand: one process answering these requests.
std::vector<json> replies_to(const std::vector<json>& requests, const RunOptions& options);

// A long-lived helper that is asked one request at a time, its standard input kept open.
class HelperSession {
public:
    explicit HelperSession(const RunOptions& options);
    ~HelperSession();
    json request(const json& request);
    json request_line(const std::string& raw_line);

private:
    QProcess process_;
};

// Fails the test unless `text` is one compact JSON object without null anywhere.
json parse_reply_line(const std::string& text);

} // namespace quillmere::photos_helper::testing
