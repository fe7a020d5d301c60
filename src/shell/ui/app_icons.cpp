#include "shell/ui/app_icons.h"

#include "shell/ui/painted_icons.h"
#include "shell/ui/ui_assets.h"

#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

#include <QHash>

#include <algorithm>

namespace quillmere::shell {
namespace {

std::filesystem::path icon_file(const QString& name) {
    return ui_asset_path("icons") / (name.toStdString() + ".svg");
}

std::filesystem::path logo_file() {
    return ui_asset_path("branding/quillmere-logo.png");
}

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Rows and buttons ask for the same few icons over and over: each is read and drawn once per name, colour
// and size. Pixmaps live on the GUI thread only, and so does this cache.
QPixmap render_lucide_pixmap(const std::filesystem::path& file, const QString& color, int size) {
    QString svg = QString::fromUtf8(read_asset_file(file));
    svg.replace(QLatin1String("currentColor"), color);
    QPixmap pixmap(std::max(size, 0), std::max(size, 0));
    pixmap.fill(Qt::transparent);
    if (size <= 0) return pixmap;
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

} // namespace

QPixmap lucide_pixmap(const QString& name, const QString& color, int size) {
    static QHash<QString, QPixmap> cache;
    // Keyed by the file, not the name: another assets folder is another icon.
    const std::filesystem::path file = icon_file(name);
    const QString key = qpath(file) + QLatin1Char('|') + color + QLatin1Char('|') + QString::number(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // A missing file throws before anything is cached, so a later call tries again.
    QPixmap pixmap = render_lucide_pixmap(file, color, size);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon lucide_icon(const QString& name, const std::optional<QString>& color, int size) {
    if (!color) {
        const QString path = qpath(icon_file(name));
        return QFileInfo::exists(path) ? QIcon(path) : QIcon();
    }
    static QHash<QString, QIcon> cache;
    const QString key = qpath(icon_file(name)) + QLatin1Char('|') + *color + QLatin1Char('|') + QString::number(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    QIcon icon(lucide_pixmap(name, *color, size));
    cache.insert(key, icon);
    return icon;
}

QPixmap app_logo_pixmap(int size) {
    QPixmap logo;
    if (!logo.load(qpath(logo_file()))) return QPixmap();
    return logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon app_logo_icon() {
    QPixmap logo;
    if (!logo.load(qpath(logo_file()))) return QIcon();
    return QIcon(logo);
}

QPixmap pixmap_with_trailing_padding(const QPixmap& pixmap, int trailing_padding) {
    const int padding = std::max(trailing_padding, 0);
    QPixmap padded(pixmap.width() + padding, pixmap.height());
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawPixmap(0, 0, pixmap);
    return padded;
}

QIcon icon_with_trailing_padding(const QIcon& icon, int size, int trailing_padding) {
    return QIcon(pixmap_with_trailing_padding(icon.pixmap(size, size), trailing_padding));
}

QPixmap workflow_icon_pixmap(const QString& workflow_id, int size) {
    const QString id = workflow_id.trimmed().toLower();
    if (id == QLatin1String("folder_sync")) return quill_mere_pixmap(QColor(BRAND_COLOR), size);
    if (id == QLatin1String("duplicate_finder")) return duplicate_finder_pixmap(QColor(DUPLICATE_FINDER_COLOR), size);
    if (id == QLatin1String("file_reviewer")) return file_reviewer_pixmap(QColor(FILE_REVIEWER_COLOR), size);
    return app_logo_pixmap(size);
}

QIcon workflow_icon(const QString& workflow_id, int size) {
    return QIcon(workflow_icon_pixmap(workflow_id, size));
}

QIcon dropbox_icon(int size) {
    return QIcon(dropbox_pixmap(size));
}

QIcon google_drive_icon(int size) {
    return QIcon(google_drive_pixmap(size));
}

} // namespace quillmere::shell
