#pragma once

#include "base/cancel.h"
#include "base/progress.h"
#include "storage/remote_client.h"
#include "storage/storage_location.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::storage {

using DiagnosticLogger = std::function<void(const QString& line)>;

// One file of a collected remote tree.
struct RemoteFileRecord {
    QString relative_path;          // POSIX, below the collection root, no "./" in front
    QString display_relative_path;  // the same with same-named siblings told apart (Google Drive)
    QString item_id;
    std::int64_t size = 0;          // 0 when the provider gave none
    std::optional<std::int64_t> modified_epoch;
    std::optional<QString> web_view_link;
    StorageLocation location;       // the root's location at this relative path and item id
    RemoteEntry entry;
    std::optional<QString> content_hash;  // Dropbox only: a ready-made digest

    // The relative path as a native path; folder sync keys its records by it.
    std::filesystem::path path_key() const;

    friend bool operator==(const RemoteFileRecord&, const RemoteFileRecord&) = default;
};

// Records by item id, iterated in the order they were first inserted.
class RemoteFileMap {
public:
    // Stores the record under its item id; a record already there is replaced in place. True when new.
    bool insert_or_assign(RemoteFileRecord record);
    const RemoteFileRecord* find(const QString& item_id) const;
    bool contains(const QString& item_id) const { return index_.contains(item_id); }
    std::size_t size() const noexcept { return records_.size(); }
    bool empty() const noexcept { return records_.empty(); }
    auto begin() const noexcept { return records_.cbegin(); }
    auto end() const noexcept { return records_.cend(); }

    friend bool operator==(const RemoteFileMap& a, const RemoteFileMap& b) { return a.records_ == b.records_; }

private:
    std::vector<RemoteFileRecord> records_;
    QHash<QString, std::size_t> index_;
};

// Every file below a remote folder, and the display paths of the items that were not collected (sorted).
struct RemoteTreeResult {
    RemoteFileMap files;
    QStringList skipped;
    // Lines for the person's activity log about what the collection did that is no failure (a folder
    // reached by a second path and listed once), in the order they came up.
    QStringList notes;

    friend bool operator==(const RemoteTreeResult&, const RemoteTreeResult&) = default;
};

// Options of a tree collection. Dropbox honours exclude_patterns, client, progress, should_cancel and label;
// Google Drive all of them.
struct CollectOptions {
    QStringList exclude_patterns;   // matched by is_excluded_path against relative paths
    bool write_access = false;      // for a client the collector builds itself
    std::optional<int> max_workers;
    RemoteProviderClient* client = nullptr;  // borrowed for the call instead of a new read-only client
    ShouldCancel should_cancel;
    base::ProgressCallback progress;  // the collectors report stage, detail, counts and busy, never a phase
    std::optional<QString> label;   // none: the collector's own default label
    DiagnosticLogger diagnostic_logger;
};

// True when a remote name can stand as exactly one path component: not empty, not "." or "..", and
// without "/" or "\".
bool is_single_path_component(const QString& name);

// The relative path of the item `name` inside the folder at `parent_relative_path` ("." for the root), or
// none when the name is not a single path component. Such an item must never become a path (it would
// name another place on disk), so the collectors list it in `skipped` instead. Pass the result to
// `with_relative_path` as a parsed path, so that surrounding blanks of a name survive.
std::optional<QString> child_relative_path(const QString& parent_relative_path, const QString& name);

// The display path of a child for `skipped` and for display paths: the parent's display path ("." for the
// root) joined with the child's display name, whatever that name holds.
QString child_display_path(const QString& parent_display_path, const QString& display_name);

// The first step of every tree collector: a location of another provider fails with
// storage_unsupported_provider "Unsupported provider: {provider}".
void require_collector_provider(const StorageLocation& location, const QString& provider_key);

} // namespace quillmere::storage
