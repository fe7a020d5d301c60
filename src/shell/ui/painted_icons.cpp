/*
 * Draws each icon from shapes in a small design grid, with coordinates that stay the same at every
 * output size. An image function passes a painting function to paint_on_grid(), which makes the
 * transparent image and scales the painter; the pixmap functions then convert that image. The fill
 * and stroke helpers set the pen and brush they depend on, so shapes can follow one another
 * without resetting state. Later shapes cover earlier ones, so the order of calls within a picture
 * matters.
 */
#include "shell/ui/painted_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSvgRenderer>

#include <cmath>
#include <initializer_list>

namespace quillmere::shell {
namespace {

// A transparent image whose painter maps a grid_width x grid_height design grid onto it.
template <class Paint>
QImage paint_on_grid(int size, double grid_width, double grid_height, Paint paint) {
    // A negative size is treated as zero, which gives a null image. The function returns before a
    // painter is opened on it, as painting on a null image cannot work.
    const int side = size > 0 ? size : 0;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // The pixels of a new QImage are uninitialised, so the fill has to come before any drawing.
    image.fill(Qt::transparent);
    if (side == 0) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The axes scale separately, so a grid that is not square still fills the square image. At
    // size 20 the 87.3 x 78 grid has units about 0.23 px wide and 0.26 px high.
    painter.scale(side / grid_width, side / grid_height);
    paint(painter);
    return image;
}

// With no pen the shape ends exactly at its path; a pen left from an earlier stroke would add a
// border around it.
void fill(QPainter& painter, const QPainterPath& path, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

void fill_rounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    fill(painter, path, color);
}

void fill_polygon(QPainter& painter, std::initializer_list<QPointF> points, const QColor& color) {
    QPainterPath path;
    // addPolygon() leaves its subpath open, so it is closed explicitly.
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    fill(painter, path, color);
}

// Caps are round in either case, so a line reaches half the pen width past both its end points.
// The join matters only for paths with corners.
QPen stroke_pen(const QColor& color, double width, bool round_joins) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, round_joins ? Qt::RoundJoin : Qt::MiterJoin);
    return pen;
}

void stroke(QPainter& painter, const QPainterPath& path, const QPen& pen) {
    painter.setPen(pen);
    // drawPath() also fills with the current brush, so the brush left by an earlier fill must be
    // cleared or the inside of the ring or tick would be painted.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void stroke_line(QPainter& painter, QPointF from, QPointF to, const QPen& pen) {
    painter.setPen(pen);
    painter.drawLine(from, to);
}

void fill_ellipse(QPainter& painter, const QRectF& bounds, const QColor& color) {
    QPainterPath path;
    path.addEllipse(bounds);
    fill(painter, path, color);
}

// A magnifying glass: the ring of the lens and its handle, in one pen.
void stroke_magnifier(QPainter& painter, const QRectF& lens, QPointF handle_from, QPointF handle_to,
                      const QPen& pen) {
    QPainterPath ring;
    ring.addEllipse(lens);
    stroke(painter, ring, pen);
    stroke_line(painter, handle_from, handle_to, pen);
}

// A folder seen from the front: a tab along the left of the top edge that slopes down at
// `shoulder` to the body's top edge, with rounded corners.
struct FolderOutline {
    // All values are grid coordinates with y growing downwards, so tab_top is less than body_top,
    // which is less than bottom. From left to right the order is left, tab_end, shoulder, right.
    double left, right, tab_top, body_top, bottom;
    double tab_end, shoulder;  // x where the tab's top edge ends and where its slope meets the body
    double tab_radius, body_top_radius, bottom_radius;
};

// Runs clockwise from the left edge just below the tab's corner. Each corner is a quadratic curve
// whose control point is the sharp corner, and its radius tells how far from there the curve
// starts and ends. For the brand folder, left 4, tab_top 10 and tab_radius 4 start the path at (4,
// 14) and bend it to (8, 10).
QPainterPath folder_path(const FolderOutline& f) {
    QPainterPath path;
    path.moveTo(f.left, f.tab_top + f.tab_radius);
    path.quadTo(f.left, f.tab_top, f.left + f.tab_radius, f.tab_top);
    path.lineTo(f.tab_end, f.tab_top);
    path.lineTo(f.shoulder, f.body_top);
    path.lineTo(f.right - f.body_top_radius, f.body_top);
    path.quadTo(f.right, f.body_top, f.right, f.body_top + f.body_top_radius);
    path.lineTo(f.right, f.bottom - f.bottom_radius);
    path.quadTo(f.right, f.bottom, f.right - f.bottom_radius, f.bottom);
    path.lineTo(f.left + f.bottom_radius, f.bottom);
    path.quadTo(f.left, f.bottom, f.left, f.bottom - f.bottom_radius);
    path.closeSubpath();
    return path;
}

// A curve from `from` to `tip` with two strokes of an arrowhead drawn back from the tip.
QPainterPath curved_arrow(QPointF from, QPointF control1, QPointF control2, QPointF tip, QPointF head1,
                          QPointF head2) {
    QPainterPath path;
    path.moveTo(from);
    path.cubicTo(control1, control2, tip);
    for (const QPointF head : {head1, head2}) {
        // Going back to the tip starts a new subpath, so both head strokes begin there. The result
        // is open and meant for stroke(), not fill().
        path.moveTo(tip);
        path.lineTo(head);
    }
    return path;
}

// Drawn on a 48 x 48 grid. Only the folder takes the caller's colour; the strip along its tab and
// the arrows have fixed colours.
void paint_brand(QPainter& painter, const QColor& color) {
    fill(painter,
         folder_path({.left = 4, .right = 42, .tab_top = 10, .body_top = 14.8, .bottom = 40.5, .tab_end = 17.5,
                      .shoulder = 21.4, .tab_radius = 4, .body_top_radius = 3.8, .bottom_radius = 4.3}),
         color);

    QPainterPath tab;
    tab.moveTo(7, 13.5);
    tab.quadTo(7, 12, 8.5, 12);
    tab.lineTo(16.5, 12);
    tab.lineTo(20.2, 16.5);
    tab.lineTo(38, 16.5);
    tab.quadTo(39, 16.5, 39.4, 17.4);
    tab.lineTo(21, 17.4);
    tab.lineTo(17.2, 13.5);
    tab.closeSubpath();
    fill(painter, tab, QColor("#38bdf8"));

    const QPen arrow = stroke_pen(QColor("#ffffff"), 3.2, true);
    // The upper arrow points right and the lower one left, together forming a loop. Each head
    // stroke runs 5.3 units straight back from the tip, as from (38.2, 26.8) up to (38.2, 21.5)
    // and left to (32.9, 26.8).
    stroke(painter, curved_arrow({24, 27.4}, {27, 22.6}, {34.6, 22.2}, {38.2, 26.8}, {38.2, 21.5}, {32.9, 26.8}), arrow);
    stroke(painter, curved_arrow({38, 33.1}, {34.7, 38.2}, {27.1, 38.5}, {23.5, 33.8}, {23.5, 39.1}, {28.8, 33.8}), arrow);
}

// A four-pointed spark centred on `centre`.
void fill_spark(QPainter& painter, QPointF centre, double outer, double inner, const QColor& color) {
    QPainterPath path;
    // Eight points 45 degrees apart alternate between the outer and inner radius. The offset of
    // -M_PI / 2 puts the first one straight up, as y grows downwards. For centre (13.5, 18.3) with
    // radii 3.4 and 1.0 the first two points are (13.5, 14.9) and about (14.2, 17.6).
    for (int i = 0; i < 8; ++i) {
        const double radius = (i % 2 == 0) ? outer : inner;
        const double angle = M_PI / 4 * i - M_PI / 2;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0) path.moveTo(point); else path.lineTo(point);
    }
    path.closeSubpath();
    fill(painter, path, color);
}

// Drawn on a 48 x 48 grid from back to front. The given colour fills the front page only.
void paint_duplicate_finder(QPainter& painter, const QColor& color) {
    fill_rounded(painter, QRectF(10 + 4.2, 10 + 3.8, 20, 24), 4, QColor(7, 77, 71, 70));
    fill_rounded(painter, QRectF(8, 8, 20, 24), 4, QColor("#115e59"));
    fill_rounded(painter, QRectF(14, 12, 22, 26), 4, color);
    fill_polygon(painter, {{28.2, 12}, {36, 19.8}, {28.2, 19.8}}, QColor("#5eead4"));
    const QPen text_line = stroke_pen(QColor("#d5f5f1"), 2, false);
    stroke_line(painter, {18.5, 21}, {31.5, 21}, text_line);
    // The two lower lines are short to stay clear of the lens: their round caps end at x 23.5, and
    // the white disc painted next begins at 24.2.
    stroke_line(painter, {18.5, 26}, {22.5, 26}, text_line);
    stroke_line(painter, {18.5, 31}, {22.5, 31}, text_line);
    // The disc gives the lens a white ground, so it has to be painted before the ring and handle.
    fill_ellipse(painter, QRectF(24.2, 24.2, 12.6, 12.6), QColor("#ffffff"));
    stroke_magnifier(painter, QRectF(26.2, 26.2, 7.2, 7.2), {32.6, 32.4}, {37.4, 37.2},
                     stroke_pen(QColor("#115e59"), 3, true));
    fill_spark(painter, {13.5, 18.3}, 3.4, 1.0, QColor("#fef08a"));
}

// Drawn on a 48 x 48 grid from back to front, with the given colour used for the page alone.
void paint_file_reviewer(QPainter& painter, const QColor& color) {
    fill_rounded(painter, QRectF(8, 8, 24, 30), 5, color);
    fill_polygon(painter, {{24.5, 8}, {32, 15.5}, {24.5, 15.5}}, QColor("#94a3b8"));
    const QPen text_line = stroke_pen(QColor("#ffffff"), 2, false);
    stroke_line(painter, {13.2, 18.5}, {26.8, 18.5}, text_line);
    stroke_line(painter, {13.2, 24}, {22.5, 24}, text_line);
    stroke_line(painter, {13.2, 29.5}, {21, 29.5}, text_line);
    const QRectF amber(24.2, 24.8, 14.6, 14.6);
    fill_ellipse(painter, amber, QColor("#f59e0b"));
    // Built from the centre of the amber disc, so the two stay concentric when that one moves.
    // Radii of 7.3 and 4.8 leave an amber ring 2.5 units wide.
    fill_ellipse(painter, QRectF(amber.center() - QPointF(4.8, 4.8), QSizeF(9.6, 9.6)), QColor("#fde68a"));
    stroke_magnifier(painter, QRectF(26.9, 27.5, 9.1, 9.1), {34.5, 35}, {38.8, 39.3},
                     stroke_pen(QColor("#1f2937"), 3, true));
    // The badge comes after the text lines and covers the start of the first one, which begins at
    // x 13.2 while the badge reaches x 18.
    fill_rounded(painter, QRectF(9.6, 11, 8.4, 8.4), 2.6, QColor("#dbeafe"));
    QPainterPath check;
    check.moveTo(11.8, 15.1);
    check.lineTo(13.4, 16.7);
    check.lineTo(16.1, 13.4);
    stroke(painter, check, stroke_pen(QColor("#1d4ed8"), 1.9, true));
}

void paint_dropbox(QPainter& painter) {
    const QColor blue("#0061ff");
    fill_polygon(painter, {{6, 1.807}, {0, 5.629}, {6, 9.451}, {12.001, 5.629}}, blue);
    fill_polygon(painter, {{18, 1.807}, {12, 5.629}, {18, 9.451}, {24, 5.629}}, blue);
    fill_polygon(painter, {{0, 13.274}, {6, 17.096}, {12.001, 13.274}, {6, 9.452}}, blue);
    fill_polygon(painter, {{18, 9.452}, {12, 13.274}, {18, 17.096}, {24, 13.274}}, blue);
    fill_polygon(painter, {{6, 18.371}, {12.001, 22.193}, {18.001, 18.371}, {12.001, 14.549}}, blue);
}

// The product mark's six segments on its 87.3 x 78 box, in painting order: left side, top,
// right side, lower left, bottom, lower right.
constexpr char GOOGLE_DRIVE_SVG[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 87.3 78" width="87.3" height="78">
<path d="m43.65 25-13.75-23.8c-1.35.8-2.5 1.9-3.3 3.3l-25.4 44a9.06 9.06 0 0 0 -1.2 4.5h27.5z" fill="#00ac47"/>
<path d="m43.65 25 13.75-23.8c-1.35-.8-2.9-1.2-4.5-1.2h-18.5c-1.6 0-3.15.45-4.5 1.2z" fill="#00832d"/>
<path d="m73.4 26.5-12.7-22c-.8-1.4-1.95-2.5-3.3-3.3l-13.75 23.8 16.15 28h27.45c0-1.55-.4-3.1-1.2-4.5z" fill="#ffba00"/>
<path d="m6.6 66.85 3.85 6.65c.8 1.4 1.95 2.5 3.3 3.3l13.75-23.8h-27.5c0 1.55.4 3.1 1.2 4.5z" fill="#0066da"/>
<path d="m59.8 53h-32.3l-13.75 23.8c1.35.8 2.9 1.2 4.5 1.2h50.8c1.6 0 3.15-.45 4.5-1.2z" fill="#2684fc"/>
<path d="m73.55 76.8c1.35-.8 2.5-1.9 3.3-3.3l1.6-2.75 7.65-13.25c.8-1.4 1.2-2.95 1.2-4.5h-27.502l5.852 11.5z" fill="#ea4335"/>
</svg>)";

void paint_google_drive(QPainter& painter) {
    QSvgRenderer renderer{QByteArray(GOOGLE_DRIVE_SVG)};
    // The target rectangle has the size of the SVG's viewBox, so one SVG unit is one grid unit.
    // The same 87.3 x 78 must be passed to paint_on_grid(), or the mark would no longer fill the
    // image.
    renderer.render(&painter, QRectF(0, 0, 87.3, 78));
}

// All glyphs use a 24 x 24 grid. The kind is compared exactly, including case, so "Copy" gets the
// plain outline of the last branch.
void paint_metric(QPainter& painter, const QString& kind, const QColor& color) {
    const QPen outline = stroke_pen(color, 2.2, true);
    if (kind == QLatin1String("copy")) {
        fill_rounded(painter, QRectF(5, 2.5, 14, 19), 2.2, color);
        fill_polygon(painter, {{14.2, 2.5}, {19, 7.3}, {14.2, 7.3}}, QColor("#cfe3ff"));
        const QPen line = stroke_pen(QColor("#ffffff"), 1.8, false);
        stroke_line(painter, {8.5, 12}, {15.5, 12}, line);
        stroke_line(painter, {8.5, 16}, {13.5, 16}, line);
    } else if (kind == QLatin1String("update")) {
        painter.save();
        // Turns the grid 43 degrees anticlockwise about its centre (12, 12), so the pencil can be
        // given in upright coordinates. Its tip at (12, 22) lands near (18.8, 19.3), at the lower
        // right.
        painter.translate(12, 12);
        painter.rotate(-43);
        painter.translate(-12, -12);
        const QRectF body(8.8, 2.5, 6.4, 15);
        QPainterPath body_path;
        body_path.addRoundedRect(body, 2, 2);
        fill(painter, body_path, color);
        painter.save();
        // The clip trims the square-cornered band to the rounded top of the body. It must be
        // undone before the tip is drawn, because the tip lies below the body and would be clipped
        // away.
        painter.setClipPath(body_path);
        painter.fillRect(QRectF(body.left(), body.top(), body.width(), 3.2), QColor("#ffbf7a"));
        painter.restore();
        fill_polygon(painter, {{8.8, 17.5}, {15.2, 17.5}, {12, 22}}, QColor("#9a3412"));
        // Ends the rotation begun by the outer save().
        painter.restore();
    } else if (kind == QLatin1String("unchanged")) {
        QPainterPath circle;
        circle.addEllipse(QRectF(3.5, 3.5, 17, 17));
        stroke(painter, circle, outline);
        QPainterPath check;
        check.moveTo(8, 12.3);
        check.lineTo(10.8, 15);
        check.lineTo(16, 9.4);
        stroke(painter, check, outline);
    } else if (kind == QLatin1String("target")) {
        fill(painter,
             folder_path({.left = 3, .right = 21, .tab_top = 5.5, .body_top = 8, .bottom = 19.5, .tab_end = 9.5,
                          .shoulder = 11.5, .tab_radius = 2, .body_top_radius = 2, .bottom_radius = 2}),
             color);
    } else {
        QPainterPath frame;
        frame.addRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        stroke(painter, frame, outline);
    }
}

} // namespace

QImage paint_quill_mere_image(const QColor& color, int size) {
    return paint_on_grid(size, 48, 48, [&](QPainter& p) { paint_brand(p, color); });
}

// The painter belongs to the caller, so its state is saved and restored around the drawing. The
// scale adds to the transform already set, so a caller can translate first to place the mark; a
// side of 96 doubles every grid unit.
void paint_quill_mere(QPainter& painter, const QColor& color, double side) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(side / 48, side / 48);
    paint_brand(painter, color);
    painter.restore();
}

QImage paint_duplicate_finder_image(const QColor& color, int size) {
    return paint_on_grid(size, 48, 48, [&](QPainter& p) { paint_duplicate_finder(p, color); });
}

QImage paint_file_reviewer_image(const QColor& color, int size) {
    return paint_on_grid(size, 48, 48, [&](QPainter& p) { paint_file_reviewer(p, color); });
}

QImage paint_dropbox_image(int size) {
    return paint_on_grid(size, 24, 24, [](QPainter& p) { paint_dropbox(p); });
}

QImage paint_google_drive_image(int size) {
    return paint_on_grid(size, 87.3, 78, [](QPainter& p) { paint_google_drive(p); });
}

QImage paint_metric_image(const QString& kind, const QColor& color, int size) {
    return paint_on_grid(size, 24, 24, [&](QPainter& p) { paint_metric(p, kind, color); });
}

// QPixmap needs a running GUI application, while the QImage functions do not, so the conversion is
// kept in these thin wrappers. A size of zero or less gives a null pixmap.
QPixmap quill_mere_pixmap(const QColor& color, int size) {
    return QPixmap::fromImage(paint_quill_mere_image(color, size));
}

// Shares the brand mark, so a change to paint_brand() shows here too.
QPixmap folder_sync_pixmap(const QColor& color, int size) {
    return quill_mere_pixmap(color, size);
}

QPixmap duplicate_finder_pixmap(const QColor& color, int size) {
    return QPixmap::fromImage(paint_duplicate_finder_image(color, size));
}

QPixmap file_reviewer_pixmap(const QColor& color, int size) {
    return QPixmap::fromImage(paint_file_reviewer_image(color, size));
}

QPixmap dropbox_pixmap(int size) {
    return QPixmap::fromImage(paint_dropbox_image(size));
}

QPixmap google_drive_pixmap(int size) {
    return QPixmap::fromImage(paint_google_drive_image(size));
}

QPixmap metric_pixmap(const QString& kind, const QColor& color, int size) {
    return QPixmap::fromImage(paint_metric_image(kind, color, size));
}

} // namespace quillmere::shell
