/*
 * Answers photo library calls from an ordinary folder, where library.json describes the assets and
 * the planned answers, and the subfolder "state" records what earlier calls changed. Fetches,
 * deletion, links, the album and authorization each start with load(), which reads both again and
 * lays the state over the description, so a change made by one call shows in the next. Assets and
 * resources handed out share the manifest they were loaded from and keep showing that snapshot.
 * When loading fails, the authorization calls answer 1, while the other calls that load let the
 * exception through.
 */
#include "photos_helper/library/standin_library.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmere::photos_helper {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Derives from runtime_error, not logic_error, so load() can throw it inside a try block that
// catches only the number parser's logic_error.
class StandinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errno_text(int error) { return std::strerror(error); }

// Owns one descriptor and closes it on every way out of a scope, exceptions included. A negative
// value stands for a failed open and is left alone. Copying is forbidden because two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads a small file of the stand-in; absent when it does not exist. Links are not followed.
std::optional<std::string> read_own_file(const fs::path& path) {
    // O_NOFOLLOW guards the last path component: a link there makes open fail with an error other
    // than ENOENT, so it throws and does not pass for a missing file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        // A missing state folder also gives ENOENT, which is the normal case before the first
        // write.
        if (errno == ENOENT) return std::nullopt;
        throw StandinError(path.string() + ": " + errno_text(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw StandinError(path.string() + ": " + errno_text(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Replaces state/<name> by temporary file and rename, so a reader never sees half a file.
void write_state_file(const fs::path& root, const std::string& name, const std::string& content) {
    const fs::path dir = root / "state";
    struct stat info {};
    // lstat looks at the name itself, so a link called "state" is rejected below as not a folder,
    // even when it points to one.
    if (::lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT) throw StandinError(dir.string() + ": " + errno_text(errno));
        // EEXIST is accepted because another process may create the folder between the lstat and
        // this call.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw StandinError(dir.string() + ": " + errno_text(errno));
        }
    } else if (!S_ISDIR(info.st_mode)) {
        throw StandinError(dir.string() + ": not a folder");
    }
    // The temporary file sits in the same folder as its target, since rename cannot cross file
    // systems. mkstemp replaces the six X in place, which is why the string must be writable.
    std::string temporary = (dir / ("." + name + ".XXXXXX")).string();
    const int raw = ::mkstemp(temporary.data());
    if (raw < 0) throw StandinError(dir.string() + ": " + errno_text(errno));
    // The error number is kept here because closing the descriptor or unlinking the file may
    // change errno before the message is built.
    int error = 0;
    {
        Fd fd(raw);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Reached after the inner scope has closed the descriptor. The rename is skipped after a
    // failed write, so the previous state file stays as it was.
    if (!error && ::rename(temporary.c_str(), (dir / name).c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        throw StandinError((dir / name).string() + ": " + errno_text(error));
    }
}

// Whether `path` lies at or below `root`; both are canonical.
bool lies_within(const fs::path& path, const fs::path& root) {
    // Whole components are compared, not characters: with the root /a/lib, the path /a/lib/x is
    // within it, but /a/library is not, although its text starts the same.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

} // namespace

// One snapshot of the folder, filled by load() and const from then on. Assets and resources hold
// raw pointers into its vectors, so changing these after loading would leave the pointers
// dangling.
struct StandinLibrary::Manifest {
    struct Resource {
        std::int64_t type = 0;
        std::string filename;
        // Relative to the root. Without it the resource can be listed, but a data request for it
        // fails before reading anything.
        std::optional<std::string> file;
        // How many bytes a data request delivers before it fails. Setting either this or error
        // makes the request fail.
        std::optional<std::int64_t> fail_after_bytes;
        std::optional<std::string> error;
    };
    struct AssetRecord {
        std::string id;
        std::int64_t media_type = 0;
        std::optional<double> created;
        std::optional<double> modified;
        std::vector<Resource> resources;
    };

    fs::path root;  // canonical
    AuthorizationStatus status = 0;
    // The status that request_authorization() answers and stores; when absent, the current status
    // is confirmed instead.
    std::optional<AuthorizationStatus> on_request;
    std::optional<std::string> album;
    OpenAnswer open_answer = OpenAnswer::accepted;
    // Success has to be set here because a plain ChangeOutcome starts as a failure; without a
    // reclaim_outcome entry, deletions therefore go through.
    ChangeOutcome reclaim_outcome{.success = true};
    std::vector<AssetRecord> assets;  // manifest order, without those in Recently Deleted
    // Kept in full next to the filtered assets, because delete_assets() writes the whole list back
    // with its additions.
    std::vector<std::string> recently_deleted;
};

namespace {

using Manifest = StandinLibrary::Manifest;

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    // A JSON null counts as absent, so "created": null means the same as leaving the key out.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::int64_t required_integer(const json& object, const char* key) {
    const json* value = member(object, key);
    // A number written with a fraction, such as 1.0, is stored as floating point by the parser and
    // is refused here.
    if (!value || !value->is_number_integer()) throw StandinError(std::string("library.json: ") + key + " must be an integer");
    return value->get<std::int64_t>();
}

std::optional<std::int64_t> optional_integer(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throw StandinError(std::string("library.json: ") + key + " must be an integer");
    return value->get<std::int64_t>();
}

std::optional<std::string> optional_text(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw StandinError(std::string("library.json: ") + key + " must be text");
    return value->get<std::string>();
}

std::string required_text(const json& object, const char* key) {
    auto text = optional_text(object, key);
    if (!text) throw StandinError(std::string("library.json: ") + key + " is required");
    return *text;
}

std::optional<double> optional_date(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    // Only finite values pass: fetch_assets() sorts by these dates, and a NaN would break the
    // ordering that the sort requires.
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
        throw StandinError(std::string("library.json: ") + key + " must be a number");
    }
    return value->get<double>();
}

const json& required_object(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_object()) throw StandinError(std::string("library.json: ") + key + " must be an object");
    return *value;
}

Manifest::AssetRecord parse_asset(const json& entry) {
    if (!entry.is_object()) throw StandinError("library.json: an asset must be an object");
    Manifest::AssetRecord asset;
    asset.id = required_text(entry, "id");
    asset.media_type = required_integer(entry, "media_type");
    asset.created = optional_date(entry, "created");
    asset.modified = optional_date(entry, "modified");
    if (const json* resources = member(entry, "resources")) {
        if (!resources->is_array()) throw StandinError("library.json: resources must be a list");
        for (const auto& item : *resources) {
            if (!item.is_object()) throw StandinError("library.json: a resource must be an object");
            Manifest::Resource resource;
            resource.type = required_integer(item, "type");
            resource.filename = required_text(item, "filename");
            resource.file = optional_text(item, "file");
            resource.fail_after_bytes = optional_integer(item, "fail_after_bytes");
            resource.error = optional_text(item, "error");
            asset.resources.push_back(std::move(resource));
        }
    }
    return asset;
}

// A view of one record. The shared manifest keeps the record alive, so the raw pointer stays valid
// even after later calls have loaded newer manifests.
class StandinAsset : public Asset {
public:
    StandinAsset(std::shared_ptr<const Manifest> manifest, const Manifest::AssetRecord* record)
        : manifest_(std::move(manifest)), record_(record) {}
    std::string local_identifier() const override { return record_->id; }
    std::int64_t media_type() const override { return record_->media_type; }
    std::optional<double> creation_date() const override { return record_->created; }
    std::optional<double> modification_date() const override { return record_->modified; }
    // Gives the shared pointer itself, so that resources made from this asset can join in owning
    // the manifest.
    const std::shared_ptr<const Manifest>& manifest() const { return manifest_; }
    const Manifest::AssetRecord& record() const { return *record_; }

private:
    std::shared_ptr<const Manifest> manifest_;
    const Manifest::AssetRecord* record_;
};

class StandinFetchResult : public AssetFetchResult {
public:
    std::size_t count() const override { return assets.size(); }
    // An index at or past count() throws std::out_of_range. The reference points into the vector,
    // so the result must not grow once it has been handed out.
    const Asset& at(std::size_t index) const override { return assets.at(index); }
    std::vector<StandinAsset> assets;
};

// Owns a share of the manifest like an asset does, so a resource stays usable after its asset and
// fetch result are gone.
class StandinResource : public AssetResource {
public:
    StandinResource(std::shared_ptr<const Manifest> manifest, const Manifest::Resource* record)
        : manifest_(std::move(manifest)), record_(record) {}
    std::int64_t type() const override { return record_->type; }
    std::string original_filename() const override { return record_->filename; }
    const Manifest& manifest() const { return *manifest_; }
    const Manifest::Resource& record() const { return *record_; }

private:
    std::shared_ptr<const Manifest> manifest_;
    const Manifest::Resource* record_;
};

// Roughly what the system's URL parser refuses: spaces, controls, non-ASCII and the unsafe characters.
bool parses_as_url(const std::string& text) {
    // Something must stand before the first colon as the scheme: "photos:albums" passes this test,
    // ":albums" and "albums" do not.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return false;
        // strchr would also find the closing NUL of the set, but a NUL in the text has already
        // been refused by the range test above.
        if (std::strchr("\"<>\\^`{|}", c)) return false;
    }
    return true;
}

} // namespace

// Nothing is read yet, so a missing or broken folder shows only at the first call that loads.
StandinLibrary::StandinLibrary(fs::path folder) : folder_(std::move(folder)) {}
StandinLibrary::~StandinLibrary() = default;

std::shared_ptr<const Manifest> StandinLibrary::load() const {
    auto manifest = std::make_shared<Manifest>();
    std::error_code error;
    // Resolves links and fails when the folder does not exist. The canonical form is what
    // lies_within() later compares resource paths with.
    manifest->root = fs::canonical(folder_, error);
    if (error) throw StandinError(folder_.string() + ": " + error.message());

    const auto text = read_own_file(manifest->root / "library.json");
    if (!text) throw StandinError("library.json is missing");
    // With exceptions off, bad JSON gives a discarded value, which the next line turns into the
    // same error as a document of the wrong kind.
    const json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) throw StandinError("library.json is not a JSON object");

    const json& authorization = required_object(document, "authorization");
    manifest->status = required_integer(authorization, "status");
    manifest->on_request = optional_integer(authorization, "on_request");
    manifest->album = optional_text(document, "user_library_album");
    if (const auto answer = optional_text(document, "open_answer")) {
        if (*answer == "accepted") manifest->open_answer = OpenAnswer::accepted;
        else if (*answer == "refused") manifest->open_answer = OpenAnswer::refused;
        else if (*answer == "unparsable") manifest->open_answer = OpenAnswer::unparsable;
        else throw StandinError("library.json: open_answer must be accepted, refused or unparsable");
    }
    if (const json* outcome = member(document, "reclaim_outcome")) {
        if (!outcome->is_object()) throw StandinError("library.json: reclaim_outcome must be an object");
        const json* success = member(*outcome, "success");
        if (!success || !success->is_boolean()) throw StandinError("library.json: reclaim_outcome.success must be a boolean");
        manifest->reclaim_outcome = {.success = success->get<bool>(), .error = optional_text(*outcome, "error")};
    }

    const fs::path state = manifest->root / "state";
    // A stored answer replaces the status from library.json. With status 0 and on_request 3, a
    // request writes "3", and later loads report 3.
    if (const auto saved = read_own_file(state / "authorization")) {
        try {
            std::size_t used = 0;
            manifest->status = std::stoll(*saved, &used);
            // stoll stops at the first character it cannot use, so the whole text must have been
            // consumed: "3" is accepted, "3" followed by a line feed is not.
            if (used != saved->size()) throw StandinError("state/authorization is not a number");
        } catch (const std::logic_error&) {
            throw StandinError("state/authorization is not a number");
        }
    }
    if (const auto saved = read_own_file(state / "recently_deleted.json")) {
        const json list = json::parse(*saved, nullptr, /*allow_exceptions=*/false);
        // A discarded parse result is not an array either, so broken JSON ends here too.
        if (!list.is_array()) throw StandinError("state/recently_deleted.json is not a list");
        for (const auto& id : list) {
            if (!id.is_string()) throw StandinError("state/recently_deleted.json holds a non-text entry");
            manifest->recently_deleted.push_back(id.get<std::string>());
        }
    }
    const std::set<std::string> deleted(manifest->recently_deleted.begin(), manifest->recently_deleted.end());

    std::set<std::string> seen;
    if (const json* assets = member(document, "assets")) {
        if (!assets->is_array()) throw StandinError("library.json: assets must be a list");
        manifest->assets.reserve(assets->size());
        for (const auto& entry : *assets) {
            auto asset = parse_asset(entry);
            // Checked before the deleted ones are dropped, so a duplicate id is an error even when
            // that asset is in Recently Deleted.
            if (!seen.insert(asset.id).second) throw StandinError("library.json: two assets have the id " + asset.id);
            if (!deleted.count(asset.id)) manifest->assets.push_back(std::move(asset));
        }
    }
    return manifest;
}

AuthorizationStatus StandinLibrary::authorization_status() {
    try {
        return load()->status;
    } catch (const std::exception&) {
        // Status 1 is "restricted": a library that cannot be read looks like one that grants no
        // access, and no exception reaches the caller.
        return 1;
    }
}

AuthorizationStatus StandinLibrary::request_authorization() {
    std::shared_ptr<const Manifest> manifest;
    try {
        manifest = load();
    } catch (const std::exception&) {
        return 1;
    }
    // The fallback is the status after the stored state was applied, so without on_request a
    // repeated request gives the same answer again.
    const AuthorizationStatus status = manifest->on_request.value_or(manifest->status);
    try {
        write_state_file(manifest->root, "authorization", std::to_string(status));
    } catch (const std::exception&) {
        // Like a system that forgot the answer: this reply stands, the next process reads the old status.
    }
    return status;
}

std::unique_ptr<AssetFetchResult> StandinLibrary::fetch_assets(std::optional<double> created_before) {
    const auto manifest = load();
    auto result = std::make_unique<StandinFetchResult>();
    result->assets.reserve(manifest->assets.size());
    for (const auto& record : manifest->assets) {
        // A comparison with a missing date is false, as in the system's predicate.
        if (created_before && !(record.created && *record.created < *created_before)) continue;
        // The loop variable is a reference into the manifest, so this address stays valid for as
        // long as the asset shares the manifest.
        result->assets.emplace_back(manifest, &record);
    }
    // Assets without a creation date sort first; equal dates keep the manifest order.
    std::stable_sort(result->assets.begin(), result->assets.end(), [](const StandinAsset& a, const StandinAsset& b) {
        const auto& x = a.record().created;
        const auto& y = b.record().created;
        // Reached when at least one date is missing, and true only if the left one alone is. Two
        // undated assets thus count as equal, as a strict ordering demands; the dates 9, none, 5
        // come out as none, 5, 9.
        if (!x || !y) return !x && y;
        return *x < *y;
    });
    return result;
}

std::unique_ptr<AssetFetchResult> StandinLibrary::fetch_assets_with_local_identifiers(
    const std::vector<std::string>& identifiers) {
    const auto manifest = load();
    // The set folds repeated identifiers into one. The result follows the manifest order, not that
    // of the request, and unknown or deleted identifiers are left out without an error, so only
    // count() tells that some were not found.
    const std::set<std::string> wanted(identifiers.begin(), identifiers.end());
    auto result = std::make_unique<StandinFetchResult>();
    for (const auto& record : manifest->assets) {
        if (wanted.count(record.id)) result->assets.emplace_back(manifest, &record);
    }
    return result;
}

std::vector<std::unique_ptr<AssetResource>> StandinLibrary::resources_for_asset(const Asset& asset) {
    // Works only on assets this library made; one from another implementation makes the cast throw
    // std::bad_cast.
    const auto& own = dynamic_cast<const StandinAsset&>(asset);
    std::vector<std::unique_ptr<AssetResource>> resources;
    resources.reserve(own.record().resources.size());
    for (const auto& record : own.record().resources) {
        // The address is that of the record inside the manifest, which the new resource co-owns,
        // not of a local copy.
        resources.push_back(std::make_unique<StandinResource>(own.manifest(), &record));
    }
    return resources;
}

std::optional<std::string> StandinLibrary::request_data(const AssetResource& resource,
                                                        const DataReceivedHandler& on_data) {
    const auto& own = dynamic_cast<const StandinResource&>(resource);
    const auto& record = own.record();
    const auto& root = own.manifest().root;
    if (!record.file) return "The stand-in resource has no file";
    const fs::path relative(*record.file);
    // A NUL would cut the path short once it is passed on as a C string, and an absolute path
    // would replace the root when the two are joined.
    if (record.file->find('\0') != std::string::npos || relative.is_absolute()) {
        return "The stand-in resource file lies outside its library";
    }
    std::error_code error;
    // Resolves ".." and existing links before the check. "../x" therefore ends up outside and is
    // refused, while a link to another place inside the library is allowed. The weak form accepts
    // a missing file, which open then reports.
    const fs::path path = fs::weakly_canonical(root / relative, error);
    if (error) return error.message();
    if (!lies_within(path, root) || path == root) return "The stand-in resource file lies outside its library";

    const bool fails = record.fail_after_bytes || record.error;
    const std::string failure = record.error.value_or("The stand-in data request failed");
    // Negative limits count as 0. An error text without a limit also leaves 0, so such a request
    // fails before it delivers a single byte.
    std::uint64_t budget = record.fail_after_bytes ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *record.fail_after_bytes)) : 0;

    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno_text(errno);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // The same buffer serves every chunk, so the handler must use or copy the bytes before it
    // returns.
    std::vector<char> buffer(kStandinChunkBytes);
    for (;;) {
        std::size_t want = buffer.size();
        if (fails) {
            if (budget == 0) return failure;
            // Never asks for more than is left, so a long enough file delivers exactly the limit:
            // with fail_after_bytes 10, the handler gets 10 bytes in total and the next round
            // returns the failure.
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, budget));
        }
        const ssize_t n = ::read(fd.get(), buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text(errno);
        }
        if (n == 0) break;
        on_data(buffer.data(), static_cast<std::size_t>(n));
        if (fails) budget -= static_cast<std::uint64_t>(n);
    }
    // The file ended before the limit was used up: 4 bytes against a limit of 10 are all
    // delivered, yet the request still fails as planned.
    if (fails) return failure;
    return std::nullopt;
}

ChangeOutcome StandinLibrary::delete_assets(const AssetFetchResult& assets) {
    const auto manifest = load();
    ChangeOutcome outcome = manifest->reclaim_outcome;
    // A planned failure returns before anything is written, so the assets stay in the library.
    if (!outcome.success) return outcome;
    // Starts from the freshly loaded list, so earlier deletions are kept. library.json is never
    // changed; the assets vanish because load() filters by this list.
    json list = manifest->recently_deleted;
    for (std::size_t i = 0; i < assets.count(); ++i) list.push_back(assets.at(i).local_identifier());
    try {
        // All identifiers go into one replacement of the file, so the deletion takes effect for
        // every asset or for none.
        write_state_file(manifest->root, "recently_deleted.json", list.dump());
    } catch (const std::exception& failure) {
        return {.success = false, .error = failure.what()};
    }
    return outcome;
}

std::optional<std::string> StandinLibrary::user_library_album_identifier() {
    return load()->album;
}

OpenAnswer StandinLibrary::open_link(const std::string& link) {
    const auto manifest = load();
    // Address errors come before a planned refusal: a malformed link is unparsable even when
    // open_answer is "refused".
    if (manifest->open_answer == OpenAnswer::unparsable || !parses_as_url(link)) return OpenAnswer::unparsable;
    if (manifest->open_answer == OpenAnswer::refused) return OpenAnswer::refused;
    try {
        // A missing file counts as empty. The record is read whole and replaced with one more
        // line; a link cannot contain a line feed, since parses_as_url() refuses control
        // characters, so each line holds one link.
        std::string opened = read_own_file(manifest->root / "state" / "opened_links.txt").value_or("");
        opened += link;
        opened += '\n';
        write_state_file(manifest->root, "opened_links.txt", opened);
    } catch (const std::exception&) {
        return OpenAnswer::refused;  // a link that was not recorded was not opened
    }
    return OpenAnswer::accepted;
}

} // namespace quillmere::photos_helper
