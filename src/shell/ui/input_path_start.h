#pragma once

// Where the file dialog of a path field starts.

#include <QString>
#include <QStringList>

namespace quillmere::shell {

// The texts with which a path field shows a cloud location; never taken as a local folder.
QStringList cloud_display_prefixes();

// ~/Desktop when something of that name exists, else the home folder.
QString default_local_dialog_start_path();
// The folder to start in for a field's text: the folder itself, an existing file's folder,
// the existing parent of a not yet existing absolute path, else the default.
QString resolve_local_dialog_start_path(const QString& raw);

} // namespace quillmere::shell
