#pragma once

// Icons painted in code: the brand mark, the tool icons, the cloud marks and the metric glyphs.
// Each gives a new square image or pixmap of size x size, transparent where nothing is drawn.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

class QPainter;

namespace quillmere::shell {

inline constexpr char BRAND_COLOR[] = "#0d6efd";
inline constexpr char DUPLICATE_FINDER_COLOR[] = "#0f766e";
inline constexpr char FILE_REVIEWER_COLOR[] = "#475467";

// The painters themselves need no application object (the logo build step uses them).
QImage paint_quill_mere_image(const QColor& color, int size);
// The brand mark on any painter (an SVG generator, say), filling a side x side square at the origin.
void paint_quill_mere(QPainter& painter, const QColor& color, double side);
QImage paint_duplicate_finder_image(const QColor& color, int size);
QImage paint_file_reviewer_image(const QColor& color, int size);
QImage paint_dropbox_image(int size);
QImage paint_google_drive_image(int size);
// kind: "copy", "update", "unchanged", "target"; any other kind draws a plain outline.
QImage paint_metric_image(const QString& kind, const QColor& color, int size);

QPixmap quill_mere_pixmap(const QColor& color = QColor(BRAND_COLOR), int size = 42);
QPixmap folder_sync_pixmap(const QColor& color = QColor(BRAND_COLOR), int size = 42);
QPixmap duplicate_finder_pixmap(const QColor& color = QColor(DUPLICATE_FINDER_COLOR), int size = 42);
QPixmap file_reviewer_pixmap(const QColor& color = QColor(FILE_REVIEWER_COLOR), int size = 42);
QPixmap dropbox_pixmap(int size = 20);
QPixmap google_drive_pixmap(int size = 20);
QPixmap metric_pixmap(const QString& kind, const QColor& color, int size = 24);

} // namespace quillmere::shell
