#include "shell/ui/app_icons.h"

#include "shell/ui/painted_icons.h"
#include "shell/ui/ui_assets.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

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

// The logo file as it is on disk now; empty when it is missing or unreadable. The file is a PNG of our
// own build, so it is read as one first: a reader left to guess asks every image-format plugin on the
// system, loading each, which costs the first window more than the decoding itself. Anything else
// still loads through the guessing reader. The decoded logo is kept until the file changes.
QPixmap brand_logo() {
    const QFileInfo info(qpath(logo_file()));
    if (!info.exists()) return QPixmap();
    const QString key = QStringLiteral("quillmere-logo:") + info.absoluteFilePath() + QLatin1Char(':') +
                        QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
                        QString::number(info.size());
    QPixmap logo;
    if (QPixmapCache::find(key, &logo)) return logo;
    QImageReader reader(info.absoluteFilePath(), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) {
        logo = QPixmap::fromImage(image);
    } else if (!logo.load(info.absoluteFilePath())) {
        return QPixmap();
    }
    QPixmapCache::insert(key, logo);
    return logo;
}

} // namespace

QPixmap lucide_pixmap(const QString& name, const QString& color, int size) {
    QString svg = QString::fromUtf8(read_asset_file(icon_file(name)));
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

QIcon lucide_icon(const QString& name, const std::optional<QString>& color, int size) {
    if (!color) {
        const QString path = qpath(icon_file(name));
        return QFileInfo::exists(path) ? QIcon(path) : QIcon();
    }
    return QIcon(lucide_pixmap(name, *color, size));
}

QPixmap app_logo_pixmap(int size) {
    const QPixmap logo = brand_logo();
    if (logo.isNull()) return QPixmap();
    return logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon app_logo_icon() {
    const QPixmap logo = brand_logo();
    return logo.isNull() ? QIcon() : QIcon(logo);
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
