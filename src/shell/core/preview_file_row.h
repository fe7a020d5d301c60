#pragma once

// One row of the folder sync preview tables, shared by the preview dashboard and the
// folder sync code.

#include <QMetaType>
#include <QString>

#include <filesystem>
#include <optional>

namespace quillmere::shell {

struct PreviewFileRow {
    QString label;
    std::filesystem::path path;  // relative to the root of its side
    QString kind;                // "new", "changed", "extra" or "unchanged"
    QString item_id{};           // the cloud item's id; empty for a local row
    std::optional<QString> web_view_link{};

    // The label, ": " and the path in POSIX form.
    QString display_text() const;
    // The path in POSIX form as a person reads it (bytes that are not UTF-8 as "\xff").
    QString posix_path() const;
    bool is_remote() const { return !item_id.isEmpty(); }

    bool operator==(const PreviewFileRow&) const = default;
};

} // namespace quillmere::shell

Q_DECLARE_METATYPE(quillmere::shell::PreviewFileRow)
