// Build step: renders the painted brand mark into the brand logo file, or into the desktop's scalable icon
// when the output ends in ".svg". Each SCALED size also gets OUTPUT-<size>.png, the logo scaled down as the
// program would scale it, so that a window showing the logo at that size need not read the full one.
//   qm_render_brand_logo OUTPUT.png|OUTPUT.svg [SIZE [SCALED...]]

#include "shell/ui/painted_icons.h"

#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: qm_render_brand_logo OUTPUT.png|OUTPUT.svg [SIZE [SCALED...]]\n", stderr);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 512;
    if (size <= 0) {
        std::fputs("qm_render_brand_logo: SIZE must be a positive number\n", stderr);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    if (output.endsWith(QLatin1String(".svg"))) {
        QSvgGenerator svg;
        svg.setFileName(output);
        svg.setSize(QSize(size, size));
        svg.setViewBox(QRect(0, 0, size, size));
        svg.setTitle(QStringLiteral("Quillmere"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            std::fprintf(stderr, "qm_render_brand_logo: cannot write %s\n", argv[1]);
            return 1;
        }
        quillmere::shell::paint_quill_mere(painter, QColor(quillmere::shell::BRAND_COLOR), size);
        return painter.end() ? 0 : 1;
    }
    const QImage logo = quillmere::shell::paint_quill_mere_image(QColor(quillmere::shell::BRAND_COLOR), size);
    if (!logo.save(output, "PNG")) {
        std::fprintf(stderr, "qm_render_brand_logo: cannot write %s\n", argv[1]);
        return 1;
    }
    // In the form a pixmap of the saved file has, so the scaling is the one the program would do.
    const QImage read_back =
        QImage(output, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString stem = output.endsWith(QLatin1String(".png")) ? output.chopped(4) : output;
    for (int i = 3; i < argc; ++i) {
        const int scaled = std::atoi(argv[i]);
        if (scaled <= 0) {
            std::fprintf(stderr, "qm_render_brand_logo: SCALED must be a positive number, not %s\n", argv[i]);
            return 2;
        }
        const QString name = stem + QLatin1Char('-') + QString::number(scaled) + QStringLiteral(".png");
        if (!read_back.scaled(scaled, scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(name, "PNG")) {
            std::fprintf(stderr, "qm_render_brand_logo: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
