#pragma once

// What a comparison of two folders gives: the two-sided preview and the diff of a copy-and-update sync.

#include "folder_sync/engine/scan/relative_paths.h"

#include "storage/capacity_check.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::folder_sync {

using storage::PreviewCapacityCheck;

// Item id and link of one file of a cloud side.
struct PreviewRemoteItem {
    std::filesystem::path path;
    QString item_id;
    std::optional<QString> web_view_link{};

    bool operator==(const PreviewRemoteItem&) const = default;
};

// A source folder the scan could not list: its relative POSIX path ("" for the root itself) and the error.
// A source folder whose listing could not be read.
struct UnreadFolder {
    std::string path;  // relative POSIX below the source; empty: the source itself
    int error = 0;     // errno

    bool operator==(const UnreadFolder&) const = default;
};

// The diff of a copy-and-update sync.
struct DifferenceResult {
    std::int64_t total_files = 0;
    RelativePaths missing;  // target path is not a regular file
    RelativePaths changed;
    // What the scan could not read: the files below these folders are in neither list.
    std::vector<UnreadFolder> unreadable_source_folders{};

    RelativePaths sync_paths() const;  // missing followed by changed
    // The same list, taking the missing paths over instead of copying them (missing is left empty).
    RelativePaths take_sync_paths();
    bool operator==(const DifferenceResult&) const = default;
};

// The two-sided preview. Every list is in path order, each path relative POSIX text; the lists stay packed, as a
// large preview holds hundreds of thousands of unchanged paths.
struct PreviewResult {
    std::int64_t total_source_files = 0;
    std::int64_t total_target_files = 0;
    PathList source_only;
    PathList changed;
    PathList target_only;
    std::int64_t unchanged_count = 0;
    PathList unchanged{};
    std::optional<PreviewCapacityCheck> capacity_check{};
    std::vector<PreviewRemoteItem> source_remote_items{};
    std::vector<PreviewRemoteItem> target_remote_items{};
    // Source folders the walk could not list, in walk order: their files are in no list.
    std::vector<UnreadFolder> unreadable_source_folders{};
    // Where the target folder was (TargetPlace text) when a local target was looked at; empty otherwise.
    QString target_place{};

    PathList sync_paths() const;  // source_only followed by changed
    bool operator==(const PreviewResult&) const = default;
};

} // namespace quillmere::folder_sync
