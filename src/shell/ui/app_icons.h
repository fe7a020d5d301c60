#pragma once

// Icons from files (the Lucide set in assets/icons and the brand logo) and the tool icons.

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

namespace quillmere::shell {

// assets/icons/<name>.svg with every "currentColor" replaced by `color`, rendered into a
// transparent size x size pixmap. Throws AssetFileError when the icon file is missing.
QPixmap lucide_pixmap(const QString& name, const QString& color, int size = 20);
// Without a colour: the SVG file as it is, drawn at any size (empty when the file is missing).
// With one: an icon of lucide_pixmap (throws like it).
QIcon lucide_icon(const QString& name, const std::optional<QString>& color = std::nullopt, int size = 20);

// The brand logo scaled smoothly into a size x size square; empty when the file is missing.
QPixmap app_logo_pixmap(int size = 42);
QIcon app_logo_icon();

// A transparent copy wider by the padding (negative counts as 0), the pixmap at its left edge.
QPixmap pixmap_with_trailing_padding(const QPixmap& pixmap, int trailing_padding);
QIcon icon_with_trailing_padding(const QIcon& icon, int size, int trailing_padding);

// By tool id (trimmed, lower-cased): the brand, duplicate finder or file reviewer icon; any
// other id gives app_logo_pixmap(size).
QPixmap workflow_icon_pixmap(const QString& workflow_id, int size = 42);
QIcon workflow_icon(const QString& workflow_id, int size = 42);

QIcon dropbox_icon(int size = 20);
QIcon google_drive_icon(int size = 20);

} // namespace quillmere::shell
