/*
 * Simulates a remote storage provider in memory, so that sync code can run against a tree that
 * tests build, script and inspect. FakeProvider, its adapter and the clients that adapter hands
 * out share one FakeProviderState, whose mutex guards the tree, the call log and the script.
 * Client and adapter operations go through start, which logs the call, checks cancelation and
 * write access, and runs matching hooks with the mutex free; they then take the lock to read or
 * change the tree. Items are appended and flagged as trashed but not erased, so their positions
 * stay valid.
 */
#include "support/fake_provider.h"

#include "base/paths.h"
#include "storage/exclude_rules.h"
#include "storage/remote_tree.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quillmere::testing {

namespace storage = quillmere::storage;

namespace {

// Stands for "no such item" where a position in the item vector is returned; test for it before
// indexing.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

struct ScriptEntry {
    FakeOp op;
    FakeHook hook;
    FakeScriptOptions options;
};

// A copy of the hook, so clear_script can empty the script while a call still runs what it
// matched. Without after_bytes the hook runs before the operation acts.
struct MatchedHook {
    FakeHook hook;
    std::optional<std::size_t> after_bytes;
};

} // namespace

// Everything the provider holds, behind one lock; hooks run outside it so they may call back in.
class FakeProviderState {
public:
    FakeProviderState(QString key, FakeProviderOptions opts) : provider(std::move(key)), options(std::move(opts)) {
        // The root must be item 0: upward walks stop there, and it is treated as the item without
        // a parent.
        items.push_back({.item_id = options.root_id, .name = options.root_name, .is_folder = true});
        index.insert(options.root_id, 0);
    }

    const QString provider;
    const FakeProviderOptions options;

    mutable std::mutex mutex;
    std::vector<FakeItem> items; // items[0] is the root; the rest in the order they were added
    // Maps an item id to its position in items. Trashed items stay in it, so their ids are not
    // given out again.
    QHash<QString, std::size_t> index;
    std::vector<FakeCall> calls;
    // Item ids in the order they were trashed. Descendants of a trashed folder are not added.
    std::vector<QString> trashed;
    std::vector<ScriptEntry> script;
    // While empty, capacity_check gives no answer at all, which differs from zero bytes free.
    std::optional<std::int64_t> available_bytes;
    // The last serial number given out. Clients count from 1, which leaves 0 for calls made
    // without a fake client.
    int clients_built = 0;

    storage::StorageError error(const QString& suffix, const QString& message) const {
        // The code is the provider key plus the suffix, so the key "demo" with "_item_missing"
        // gives "demo_item_missing".
        return storage::StorageError(message, {.code = provider + suffix});
    }
    storage::StorageError missing(const QString& item_id) const {
        return error(QStringLiteral("_item_missing"), QStringLiteral("Item not found: ") + item_id);
    }

    // Records the call and takes the script entries that apply to it.
    std::vector<MatchedHook> begin(const FakeCall& call) {
        std::lock_guard lock(mutex);
        // Logged before anything can throw, so canceled and refused calls are counted as well.
        calls.push_back(call);
        std::vector<MatchedHook> out;
        for (auto& entry : script) {
            // A count of 0 means used up, and a negative one means no limit because just positive
            // counts go down. With times 2 an entry applies to two matching calls and is then
            // passed over.
            if (entry.op != call.op || entry.options.times == 0) continue;
            if (!entry.options.item_id.isEmpty() && entry.options.item_id != call.item_id) continue;
            // The use is spent here, even if start then cancels or refuses the call before the
            // hook runs.
            if (entry.options.times > 0) --entry.options.times;
            out.push_back({entry.hook, entry.options.after_bytes});
        }
        return out;
    }

    // --- the tree; callers hold the lock

    bool live(std::size_t i) const {
        // Walks up to the root, so trashing a folder hides everything below it without touching
        // the descendants' own flags.
        for (;;) {
            if (items[i].trashed) return false;
            if (i == 0) return true;
            i = index.value(items[i].parent_id, 0);
        }
    }
    // An item by id; by "/"-rooted display path as Dropbox takes it; "", "/" and the root id name the root.
    std::size_t resolve(const QString& id_or_path) const {
        if (id_or_path.isEmpty() || id_or_path == QLatin1String("/")) return 0;
        // Ids are tried before paths. A known id that is trashed, or lies below a trashed folder,
        // gives NONE without being tried as a path.
        if (const auto found = index.find(id_or_path); found != index.end()) {
            return live(*found) ? *found : NONE;
        }
        if (!id_or_path.startsWith(QLatin1Char('/'))) return NONE;
        // Names need not be unique, so with several live items at one path the first one added is
        // returned.
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (live(i) && QLatin1Char('/') + path_of(i) == id_or_path) return i;
        }
        return NONE;
    }
    std::size_t resolve_folder(const QString& id_or_path) const {
        const std::size_t i = resolve(id_or_path);
        // A file is reported as missing too, since the callers need something that can hold
        // children.
        if (i == NONE || !items[i].is_folder) throw missing(id_or_path);
        return i;
    }
    QString path_of(std::size_t i) const {
        QStringList names;
        // Collects names from the item upward, which gives "a/b/c" without a leading slash, and an
        // empty string for the root.
        for (; i != 0; i = index.value(items[i].parent_id, 0)) names.prepend(items[i].name);
        return names.join(QLatin1Char('/'));
    }
    std::vector<std::size_t> children_of(std::size_t parent) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 1; i < items.size(); ++i) {
            // Looks at the child's own flag and not at its ancestors', so callers should pass a
            // parent that is itself live.
            if (!items[i].trashed && items[i].parent_id == items[parent].item_id) out.push_back(i);
        }
        return out;
    }
    std::size_t child_named(std::size_t parent, const QString& name, bool folder) const {
        for (const std::size_t i : children_of(parent)) {
            // The name must match exactly, case included. A file and a folder of the same name are
            // told apart by the flag.
            if (items[i].name == name && items[i].is_folder == folder) return i;
        }
        return NONE;
    }
    QString mime_of(const FakeItem& item) const {
        if (item.mime_type) return *item.mime_type;
        return item.is_folder ? options.folder_mime_type : QString();
    }

    std::size_t add(std::size_t parent, const QString& name, bool is_folder, std::string content,
                    const FakeItemOptions& opts) {
        const QString parent_path = path_of(parent);
        QString id = opts.item_id;
        if (id.isEmpty()) {
            const QString path = parent_path.isEmpty() ? name : QString(parent_path + QLatin1Char('/') + name);
            const QString base = QStringLiteral("id:") + path;
            id = base;
            // The first "docs/a.txt" gets the id "id:docs/a.txt", the next one "id:docs/a.txt#2",
            // then "#3". A trashed item still holds its id, so a file made again at the same path
            // gets a new one.
            for (int n = 2; index.contains(id); ++n) id = base + QStringLiteral("#%1").arg(n);
        } else if (index.contains(id)) {
            // Thrown before anything is stored, so the tree is unchanged.
            throw std::invalid_argument("the fake already holds item id " + id.toStdString());
        }
        std::optional<QString> hash = opts.content_hash;
        // An explicit hash wins over the computed one. This must run before the content is moved
        // into the item below.
        if (!hash && !is_folder && options.content_hasher) hash = options.content_hasher(content);
        // Growing the vector may move the items, so no reference into items may be kept across a
        // call to add.
        items.push_back({.item_id = id,
                         .parent_id = items[parent].item_id,
                         .name = name,
                         .is_folder = is_folder,
                         .content = is_folder ? std::string() : std::move(content),
                         .content_hash = is_folder ? std::nullopt : hash,
                         .modified_epoch = opts.modified_epoch,
                         .display_name = opts.display_name,
                         .mime_type = opts.mime_type,
                         .collector_skips = opts.collector_skips});
        index.insert(id, items.size() - 1);
        return items.size() - 1;
    }
    // The folder at a path, made with its missing parents.
    std::size_t folder_at(const QString& path, const FakeItemOptions& last) {
        std::size_t at = 0;
        // Empty parts are dropped, so "/a//b/" means the same as "a/b", and an empty path gives
        // the root.
        const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype n = 0; n < names.size(); ++n) {
            std::size_t next = child_named(at, names[n], true);
            // The given options go to the last folder, and just when it is made here. For "a/b/c"
            // where "a" exists, "b" gets defaults and "c" gets the options; a folder that already
            // exists keeps its own.
            if (next == NONE) next = add(at, names[n], true, {}, n + 1 == names.size() ? last : FakeItemOptions{});
            at = next;
        }
        return at;
    }

    storage::RemoteEntry entry_of(std::size_t i) const {
        const FakeItem& item = items[i];
        storage::RemoteEntry entry{
            .item_id = item.item_id,
            .name = item.name,
            .is_folder = item.is_folder,
            .path_display = i == 0 ? QString() : QString(QLatin1Char('/') + path_of(i)),
            .mime_type = mime_of(item),
            .web_view_link = QStringLiteral("https://example.invalid/") + item.item_id,
            .capabilities = {.can_list = item.is_folder,
                             .can_read = true,
                             .can_write = true,
                             .can_copy = true,
                             .can_move = true,
                             .can_trash = i != 0,
                             .can_download = !item.is_folder,
                             .can_upload = item.is_folder},
        };
        // Folders leave size, version and hash unset. collect_files relies on the size being set
        // for files.
        if (!item.is_folder) {
            entry.size = static_cast<std::int64_t>(item.content.size());
            entry.version = QString::number(item.version);
            entry.content_hash = item.content_hash;
        }
        if (item.modified_epoch) {
            entry.modified_epoch = item.modified_epoch;
            entry.modified_time = QDateTime::fromSecsSinceEpoch(*item.modified_epoch, Qt::UTC).toString(Qt::ISODate);
        }
        return entry;
    }
};

namespace {

enum class Access { read, write };

// The start of every call: recorded, then its cancel check and access, then the hooks that run before it
// acts. Returns the hooks that run part-way through (downloads).
std::vector<MatchedHook> start(FakeProviderState& state, const FakeCall& call, const ShouldCancel& should_cancel = {},
                               Access access = Access::read) {
    // Call this without holding the state's mutex: begin locks it, and hooks may call back into
    // the provider.
    auto hooks = state.begin(call);
    // Tested before write access, so a canceled write through a read-only client reports the
    // cancelation.
    if (cancel_requested(should_cancel)) throw FakeProvider::canceled_error();
    if (access == Access::write && !call.write_access) {
        throw state.error(
            QStringLiteral("_write_access_required"),
            QStringLiteral("A read-only client cannot %1.").arg(QString::fromLatin1(fake_op_name(call.op))));
    }
    for (const auto& matched : hooks) {
        // A hook that throws ends the operation here, before it has touched the tree; that is how
        // a test scripts a failure.
        if (!matched.after_bytes) matched.hook(call);
    }
    // What remains is of use to download_file alone. The other operations drop the result, so a
    // hook with after_bytes does not run for them.
    std::erase_if(hooks, [](const MatchedHook& matched) { return !matched.after_bytes; });
    return hooks;
}

} // namespace

const char* fake_op_name(FakeOp op) {
    // Without a default case, compilers can warn when a new FakeOp has no name here. The name also
    // appears in the error for a refused write.
    switch (op) {
    case FakeOp::build_client: return "build_client";
    case FakeOp::list_roots: return "list_roots";
    case FakeOp::list_children: return "list_children";
    case FakeOp::find_children: return "find_children";
    case FakeOp::create_folder: return "create_folder";
    case FakeOp::build_location: return "build_location";
    case FakeOp::download: return "download";
    case FakeOp::upload: return "upload";
    case FakeOp::trash: return "trash";
    case FakeOp::collect: return "collect";
    case FakeOp::ensure_child_folder: return "ensure_child_folder";
    case FakeOp::capacity_check: return "capacity_check";
    }
    return "?";
}

// --- FakeProvider

FakeProvider::FakeProvider(const QString& provider_key, FakeProviderOptions options)
    : state_(std::make_shared<FakeProviderState>(provider_key, std::move(options))),
      adapter_(std::make_shared<FakeProviderAdapter>(state_)),
      registry_({adapter_}) {}

FakeProvider::~FakeProvider() = default;

const QString& FakeProvider::provider_key() const {
    // Read without the lock because the provider key and the options are const after construction.
    return state_->provider;
}

const QString& FakeProvider::root_id() const {
    return state_->options.root_id;
}

storage::StorageLocation FakeProvider::root_location(const QString& display_name) const {
    return storage::StorageLocation(state_->provider, state_->options.root_id, display_name,
                                    {.account_id = state_->options.account_id});
}

QString FakeProvider::add_folder(const QString& path, const FakeItemOptions& options) {
    std::lock_guard lock(state_->mutex);
    // When the path already exists, this returns the id of the folder found there. Like the other
    // setup methods, it leaves no entry in the call log.
    return state_->items[state_->folder_at(path, options)].item_id;
}

QString FakeProvider::add_file(const QString& path, std::string content, const FakeItemOptions& options) {
    std::lock_guard lock(state_->mutex);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "docs/a.txt" is split into the folder "docs", made if absent, and the name "a.txt"; without
    // a slash the file goes into the root. The file is added even if one of that name exists,
    // which leaves two.
    const std::size_t parent = slash < 0 ? 0 : state_->folder_at(path.left(slash), {});
    return state_->items[state_->add(parent, path.mid(slash + 1), false, std::move(content), options)].item_id;
}

QString FakeProvider::add_child(const QString& parent_id, const QString& name, bool is_folder, std::string content,
                                const FakeItemOptions& options) {
    std::lock_guard lock(state_->mutex);
    // Accepts an id or a rooted path, and throws the missing-item error if it does not lead to a
    // live folder.
    const std::size_t parent = state_->resolve_folder(parent_id);
    return state_->items[state_->add(parent, name, is_folder, std::move(content), options)].item_id;
}

std::optional<FakeItem> FakeProvider::item(const QString& item_id) const {
    std::lock_guard lock(state_->mutex);
    // Uses the index directly, so a trashed item is still returned, with its flag set. item_at
    // finds live items instead.
    const auto found = state_->index.find(item_id);
    if (found == state_->index.end()) return std::nullopt;
    return state_->items[*found];
}

std::optional<FakeItem> FakeProvider::item_at(const QString& path) const {
    std::lock_guard lock(state_->mutex);
    std::size_t at = 0;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::size_t next = NONE;
        for (const std::size_t i : state_->children_of(at)) {
            // Files and folders both match, and the first one added wins. A path that continues
            // below a file finds no children and gives no result.
            if (state_->items[i].name == name) {
                next = i;
                break;
            }
        }
        if (next == NONE) return std::nullopt;
        at = next;
    }
    return state_->items[at];
}

void FakeProvider::on(FakeOp op, FakeHook hook, const FakeScriptOptions& options) {
    std::lock_guard lock(state_->mutex);
    // Entries add up: when several match a call, their hooks run in the order they were added.
    state_->script.push_back({op, std::move(hook), options});
}

void FakeProvider::clear_script() {
    std::lock_guard lock(state_->mutex);
    // Hooks already taken by a call in progress still run, since that call holds copies.
    state_->script.clear();
}

void FakeProvider::set_available_bytes(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->available_bytes = bytes;
}

storage::StorageError FakeProvider::error(const QString& suffix, const QString& message) const {
    return state_->error(suffix, message);
}

storage::StorageError FakeProvider::canceled_error() {
    // The code is the shared one and carries no provider key, unlike the codes made by error.
    return storage::StorageError(QStringLiteral("Operation canceled."),
                                 {.code = QString::fromLatin1(storage::STORAGE_OPERATION_CANCELED)});
}

std::vector<FakeCall> FakeProvider::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<FakeCall> FakeProvider::calls(FakeOp op) const {
    std::vector<FakeCall> out;
    // Locks through calls(), so this method must not lock as well: the mutex is not recursive. The
    // entries are moved out of that copy and not out of the log.
    for (auto& call : calls()) {
        if (call.op == op) out.push_back(std::move(call));
    }
    return out;
}

int FakeProvider::count(FakeOp op, const QString& item_id) const {
    const auto all = calls(op);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const FakeCall& call) {
        // An empty id counts the calls for all items. For uploads and folder creation the logged
        // id is the parent's.
        return item_id.isEmpty() || call.item_id == item_id;
    }));
}

std::vector<QString> FakeProvider::trashed() const {
    std::lock_guard lock(state_->mutex);
    return state_->trashed;
}

// --- FakeProviderClient

FakeProviderClient::FakeProviderClient(std::shared_ptr<FakeProviderState> state, int serial, bool write_access)
    : state_(std::move(state)), serial_(serial), write_access_(write_access) {}

FakeCall FakeProviderClient::call(FakeOp op, const QString& item_id, const QString& name) const {
    // Stamps the client's serial and access on the call, so a test can tell which client made it
    // and start can refuse writes.
    return {.op = op, .item_id = item_id, .name = name, .client = serial_, .write_access = write_access_};
}

std::vector<storage::RemoteEntry> FakeProviderClient::list_roots() {
    const FakeCall c = call(FakeOp::list_roots, {});
    // Runs before the lock is taken, as in the other operations. Changes a hook makes to the tree
    // are therefore visible in the result.
    start(*state_, c);
    std::lock_guard lock(state_->mutex);
    return {state_->entry_of(0)};
}

std::vector<storage::RemoteEntry> FakeProviderClient::list_children(const QString& parent_id,
                                                                    const storage::ListChildrenOptions& options) {
    const FakeCall c = call(FakeOp::list_children, parent_id);
    start(*state_, c, options.should_cancel);
    std::lock_guard lock(state_->mutex);
    std::vector<storage::RemoteEntry> out;
    for (const std::size_t i : state_->children_of(state_->resolve_folder(parent_id))) {
        if (!options.folders_only || state_->items[i].is_folder) out.push_back(state_->entry_of(i));
    }
    return out;
}

std::vector<storage::RemoteEntry> FakeProviderClient::find_children_by_name(
    const QString& parent_id, const QString& name, const storage::FindChildrenOptions& options) {
    const FakeCall c = call(FakeOp::find_children, parent_id, name);
    start(*state_, c, options.should_cancel);
    std::lock_guard lock(state_->mutex);
    std::vector<storage::RemoteEntry> out;
    for (const std::size_t i : state_->children_of(state_->resolve_folder(parent_id))) {
        const FakeItem& item = state_->items[i];
        if (item.name != name) continue;
        // An unset or empty type accepts anything. mime_of supplies the configured folder type, so
        // folders can be selected by type as well.
        if (options.mime_type && !options.mime_type->isEmpty() && state_->mime_of(item) != *options.mime_type) continue;
        out.push_back(state_->entry_of(i));
    }
    return out;
}

storage::RemoteEntry FakeProviderClient::create_folder(const QString& parent_id, const QString& name,
                                                       const storage::CreateFolderOptions& options) {
    const FakeCall c = call(FakeOp::create_folder, parent_id, name);
    start(*state_, c, options.should_cancel, Access::write);
    std::lock_guard lock(state_->mutex);
    const std::size_t parent = state_->resolve_folder(parent_id);
    // No check for an existing folder of that name: calling this twice makes two folders with
    // different ids.
    return state_->entry_of(state_->add(parent, name, true, {}, {}));
}

storage::StorageLocation FakeProviderClient::build_location(const storage::RemoteEntry& entry) {
    const FakeCall c = call(FakeOp::build_location, entry.item_id);
    start(*state_, c);
    // Built from the entry as passed, without a lookup, so an entry that is not in the tree works
    // too. An empty name falls back to the root's name.
    return storage::StorageLocation(state_->provider, entry.item_id,
                                    entry.name.isEmpty() ? state_->options.root_name : entry.name,
                                    {.account_id = state_->options.account_id});
}

void FakeProviderClient::download_file(const QString& item_id, const std::filesystem::path& destination,
                                       const ShouldCancel& should_cancel) {
    const FakeCall c = call(FakeOp::download, item_id);
    auto hooks = start(*state_, c, should_cancel);
    std::string content;
    {
        std::lock_guard lock(state_->mutex);
        const std::size_t i = state_->resolve(item_id);
        // Like the real clients: a missing item leaves no file behind.
        if (i == NONE || state_->items[i].is_folder) throw state_->missing(item_id);
        // Copied under the lock, so a hook that changes or trashes the item part-way does not
        // alter the bytes of this download.
        content = state_->items[i].content;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw storage::StorageError(QStringLiteral("Could not create the download destination: ") +
                                    base::to_qstring(destination));
    }
    // Hooks that run part-way see exactly the bytes written before them.
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const MatchedHook& a, const MatchedHook& b) { return *a.after_bytes < *b.after_bytes; });
    std::size_t written = 0;
    // Writes up to the offset end, cut to the content size, and does nothing for bytes already
    // written. The flush lets a hook see the bytes in the file itself.
    const auto write_to = [&](std::size_t end) {
        end = std::min(end, content.size());
        if (end > written) out.write(content.data() + written, static_cast<std::streamsize>(end - written));
        written = std::max(written, end);
        out.flush();
    };
    // With 10 bytes of content and hooks at 4 and 20, the first hook sees 4 bytes and the second
    // sees all 10. A hook that throws leaves the partial file in place, like a transfer that broke
    // off.
    for (const auto& matched : hooks) {
        write_to(*matched.after_bytes);
        matched.hook(c);
    }
    write_to(content.size());
}

void FakeProviderClient::upload_file(const QString& parent_id, const QString& name, const std::filesystem::path& source,
                                     const storage::UploadOptions& options) {
    // The logged item id is the parent folder's, so a script entry for an upload is matched by
    // parent and not by the file being replaced.
    const FakeCall c = call(FakeOp::upload, parent_id, name);
    start(*state_, c, options.should_cancel, Access::write);
    // Opened after the hooks, so a hook can still change or remove the source. Reading it happens
    // outside the lock.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        throw storage::StorageError(QStringLiteral("Could not open the upload source: ") + base::to_qstring(source));
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::error_code ignored;
    const auto written = std::filesystem::last_write_time(source, ignored);
    // A time given by the caller wins over the file's own. The conversion is needed because the
    // file clock's epoch may differ from the system clock's.
    const std::int64_t epoch = options.source_modified_epoch.value_or(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count());

    std::lock_guard lock(state_->mutex);
    const std::size_t parent = state_->resolve_folder(parent_id);
    std::size_t target = NONE;
    // An explicit id decides first and must name a live file; it is not required to lie in
    // parent_id. Otherwise a file of the same name is replaced if the options say so, and if not,
    // a second file of that name is added.
    if (options.existing_file_id) {
        target = state_->resolve(*options.existing_file_id);
        if (target == NONE || state_->items[target].is_folder) throw state_->missing(*options.existing_file_id);
    } else if (state_->options.upload_replaces_same_name) {
        target = state_->child_named(parent, name, false);
    }
    if (target == NONE) {
        state_->add(parent, name, false, std::move(content), {.modified_epoch = epoch});
        return;
    }
    FakeItem& item = state_->items[target];
    // Hashed before the content is moved away. Without a hasher the old hash is cleared, since it
    // would describe the old content.
    item.content_hash =
        state_->options.content_hasher ? std::optional(state_->options.content_hasher(content)) : std::nullopt;
    item.content = std::move(content);
    item.modified_epoch = epoch;
    // The id stays the same on a replacement, so the version is what shows that the content
    // changed.
    ++item.version;
}

void FakeProviderClient::trash_file(const QString& item_id, const ShouldCancel& should_cancel) {
    const FakeCall c = call(FakeOp::trash, item_id);
    start(*state_, c, should_cancel, Access::write);
    std::lock_guard lock(state_->mutex);
    const std::size_t i = state_->resolve(item_id);
    // An item already trashed does not resolve, so trashing it twice gives the missing-item error.
    // The root is refused the same way.
    if (i == NONE || i == 0) throw state_->missing(item_id);
    state_->items[i].trashed = true;
    // Stores the item's real id, even when the caller named it by path.
    state_->trashed.push_back(state_->items[i].item_id);
}

// --- FakeProviderAdapter

FakeProviderAdapter::FakeProviderAdapter(std::shared_ptr<FakeProviderState> state) : state_(std::move(state)) {}

QString FakeProviderAdapter::provider_key() const {
    return state_->provider;
}

std::unique_ptr<storage::RemoteProviderClient> FakeProviderAdapter::client(
    const storage::ClientOptions& options) const {
    const FakeCall c{.op = FakeOp::build_client,
                     .write_access = options.write_access,
                     .location = options.location,
                     .request_budget = options.request_budget};
    // Checked as a read, so asking for a write client is not refused. A hook that throws here
    // makes building the client fail before a serial is used.
    start(*state_, c);
    std::lock_guard lock(state_->mutex);
    return std::make_unique<FakeProviderClient>(state_, ++state_->clients_built, options.write_access);
}

storage::RemoteTreeResult FakeProviderAdapter::collect_files(const storage::StorageLocation& location,
                                                             const storage::CollectOptions& options) const {
    // Tested before the call is logged, so a location of another provider leaves no trace in
    // calls().
    if (storage::normalize_provider_key(location.provider()) != storage::normalize_provider_key(state_->provider)) {
        throw storage::StorageError(QStringLiteral("Unsupported provider: %1").arg(location.provider()),
                                    {.code = QString::fromLatin1(storage::STORAGE_UNSUPPORTED_PROVIDER)});
    }
    const FakeCall c{.op = FakeOp::collect,
                     .item_id = location.root_id(),
                     .location = location,
                     .exclude_patterns = options.exclude_patterns,
                     .label = options.label};
    if (options.progress) {
        // Reported before start, so even a call that is then canceled has sent this one update.
        // The lock is not held here.
        options.progress({.stage = options.label.value_or(QStringLiteral("Listing files")),
                          .detail = location.display_name(),
                          .busy = true});
    }
    start(*state_, c, options.should_cancel);

    std::lock_guard lock(state_->mutex);
    const auto& items = state_->items;
    std::size_t top = state_->resolve_folder(location.root_id());
    const QString relative = location.provider_path();
    // "." stands for the location's root itself. Any other path is walked one folder name at a
    // time, and files of the same name are ignored.
    if (relative != QLatin1String(".")) {
        for (const QString& name : relative.split(QLatin1Char('/'))) {
            top = state_->child_named(top, name, true);
            if (top == NONE) throw state_->missing(location.root_id() + QLatin1Char('/') + relative);
        }
    }

    // Relative and display paths of every item below `top`, found parents first (a parent always comes
    // before its children in `items`). Empty relative path: skipped, or below a skipped folder.
    struct Place {
        std::optional<QString> relative;
        QString display;
    };
    QHash<QString, Place> places;
    places.insert(items[top].item_id, {QStringLiteral("."), QStringLiteral(".")});
    storage::RemoteTreeResult tree;
    // One pass is enough because a parent has its place before its children are reached.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const FakeItem& item = items[i];
        const auto parent = places.find(item.parent_id);
        // An item whose parent has no place lies outside top or below a trashed folder. Trashed
        // items get no place, which drops their descendants too.
        if (item.trashed || parent == places.end() || i == top) continue;
        // Called for each remaining item with the lock held, so should_cancel must not call back
        // into the provider.
        if (cancel_requested(options.should_cancel)) throw FakeProvider::canceled_error();
        if (!parent->relative) {
            // Passes the empty path on to deeper levels. Just the topmost skipped item is listed
            // in tree.skipped, not what lies below it.
            places.insert(item.item_id, {});
            continue;
        }
        // The display path uses display_name where one is set, while the relative path is built
        // from the plain name, so the two can differ at any level.
        const QString display = storage::child_display_path(parent->display, item.display_name.value_or(item.name));
        const auto child =
            item.collector_skips ? std::nullopt : storage::child_relative_path(*parent->relative, item.name);
        if (!child) tree.skipped.append(storage::child_display_path(parent->display, item.name));
        // parent points into this hash and may become invalid with the insert, so it must not be
        // used after this line.
        places.insert(item.item_id, {child, display});
        // An excluded folder still has its place, so each file below is tested by its own path.
        // Excluded files are left out without being listed as skipped.
        if (!child || item.is_folder || storage::is_excluded_path(*child, options.exclude_patterns)) continue;
        storage::RemoteEntry entry = state_->entry_of(i);
        tree.files.insert_or_assign({
            .relative_path = *child,
            .display_relative_path = display,
            .item_id = item.item_id,
            .size = *entry.size,
            .modified_epoch = item.modified_epoch,
            .web_view_link = entry.web_view_link,
            .location = location.with_relative_path(base::to_path(*child), item.item_id),
            .entry = entry,
            .content_hash = item.content_hash,
        });
    }
    // Sorted so that the result does not depend on the order in which items were added.
    tree.skipped.sort();
    return tree;
}

QString FakeProviderAdapter::ensure_child_folder(storage::RemoteProviderClient& client, const QString& parent_id,
                                                 const QString& name, const ShouldCancel& should_cancel) const {
    // Another kind of client is accepted as well; the call is then logged with serial 0 and
    // without write access.
    const auto* fake = dynamic_cast<const FakeProviderClient*>(&client);
    const FakeCall c{.op = FakeOp::ensure_child_folder,
                     .item_id = parent_id,
                     .name = name,
                     .client = fake ? fake->serial() : 0,
                     .write_access = fake && fake->write_access()};
    // Checked as a read, so a read-only client succeeds when the folder already exists and is
    // refused by create_folder when it does not.
    start(*state_, c, should_cancel);
    // Goes through the client's own methods, so the log shows this call, then find_children, and
    // create_folder if nothing was found. They take the lock themselves, so it must not be held
    // here.
    for (const auto& entry : client.find_children_by_name(parent_id, name, {.should_cancel = should_cancel})) {
        if (entry.is_folder) return entry.item_id;
    }
    return client.create_folder(parent_id, name, {.should_cancel = should_cancel}).item_id;
}

std::optional<storage::PreviewCapacityCheck> FakeProviderAdapter::capacity_check(
    const storage::StorageLocation& location, std::int64_t required_bytes, const ShouldCancel& should_cancel) const {
    const FakeCall c{.op = FakeOp::capacity_check, .item_id = location.root_id(), .location = location};
    start(*state_, c, should_cancel);
    std::lock_guard lock(state_->mutex);
    if (!state_->available_bytes) return std::nullopt;
    // An exact fit counts as room: with 100 bytes available, 100 required fits, while 101 does not
    // and sets blocks_sync.
    const bool fits = required_bytes <= *state_->available_bytes;
    return storage::PreviewCapacityCheck{
        .provider = state_->provider,
        .required_bytes = required_bytes,
        .available_bytes = state_->available_bytes,
        .status = QString::fromLatin1(fits ? storage::CAPACITY_STATUS_OK : storage::CAPACITY_STATUS_INSUFFICIENT_SPACE),
        .message = fits ? QStringLiteral("The target has room for the copy.")
                        : QStringLiteral("The target does not have enough free space for the copy."),
        .blocks_sync = !fits,
    };
}

} // namespace quillmere::testing
