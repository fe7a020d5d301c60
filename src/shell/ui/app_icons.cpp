#include "shell/ui/app_icons.h"

#include "base/paths.h"
#include "shell/ui/painted_icons.h"
#include "shell/ui/ui_assets.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <QHash>
#include <QIconEngine>

#include <algorithm>
#include <string>
#include <system_error>

namespace quillmere::shell {
namespace {

std::filesystem::path icon_file(const QString& name) {
    return ui_asset_path("icons") / base::to_path(name + QLatin1String(".svg"));
}

std::filesystem::path logo_file() {
    return ui_asset_path("branding/quillmere-logo.png");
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
    const QString key = base::to_qstring(file) + QLatin1Char('|') + color + QLatin1Char('|') + QString::number(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // A missing file throws before anything is cached, so a later call tries again.
    QPixmap pixmap = render_lucide_pixmap(file, color, size);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon lucide_icon(const QString& name, const std::optional<QString>& color, int size) {
    if (!color) {
        const QString path = base::to_qstring(icon_file(name));
        return QFileInfo::exists(path) ? QIcon(path) : QIcon();
    }
    static QHash<QString, QIcon> cache;
    const QString key =
        base::to_qstring(icon_file(name)) + QLatin1Char('|') + *color + QLatin1Char('|') + QString::number(size);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    QIcon icon(lucide_pixmap(name, *color, size));
    cache.insert(key, icon);
    return icon;
}

namespace {

constexpr int LOGO_SIZE = 512;

// Named as a PNG, an image is read by Qt's own PNG reader; left to find its format, Qt would first load every
// image plugin to ask each whether it reads "png". Pixmaps live on the GUI thread only, and so does the cache.
QPixmap read_png_once(const std::filesystem::path& file) {
    const QString path = base::to_qstring(file);
    const QString key = QStringLiteral("quillmere/png:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    pixmap = QPixmap::fromImage(reader.read());
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap logo_pixmap() {
    return read_png_once(logo_file());
}

// The window icon reads the logo only when something draws it: a window on a desktop does when it is first
// shown, an offscreen one never. Everything else is the icon of the logo's pixmap, as it would be read now.
class LogoIconEngine final : public QIconEngine {
public:
    QIconEngine* clone() const override { return new LogoIconEngine(*this); }
    QString key() const override { return QStringLiteral("quillmere-logo"); }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(LOGO_SIZE, LOGO_SIZE)}; }
    bool isNull() override { return false; }

private:
    QIcon& icon() {
        if (!read_) {
            read_ = true;
            icon_ = QIcon(logo_pixmap());
        }
        return icon_;
    }

    bool read_ = false;
    QIcon icon_;
};

} // namespace

QPixmap app_logo_pixmap(int size) {
    // The sizes the windows show are made at build time, each scaled from the full logo as it would be here.
    const std::filesystem::path scaled = ui_asset_path("branding") / ("quillmere-logo-" + std::to_string(size) + ".png");
    std::error_code error;
    if (size > 0 && std::filesystem::is_regular_file(scaled, error)) {
        const QPixmap pixmap = read_png_once(scaled);
        if (pixmap.size() == QSize(size, size)) return pixmap;
    }
    const QPixmap logo = logo_pixmap();
    if (logo.isNull()) return QPixmap();
    return logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon app_logo_icon() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(logo_file(), error)) return QIcon();
    return QIcon(new LogoIconEngine);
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
