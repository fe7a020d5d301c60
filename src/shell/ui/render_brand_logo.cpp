// Build step: renders the painted brand mark into the brand logo file.
//   qm_render_brand_logo OUTPUT.png [SIZE]

#include "shell/ui/painted_icons.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: qm_render_brand_logo OUTPUT.png [SIZE]\n", stderr);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 512;
    if (size <= 0) {
        std::fputs("qm_render_brand_logo: SIZE must be a positive number\n", stderr);
        return 2;
    }
    const QImage logo = quillmere::shell::paint_quill_mere_image(QColor(quillmere::shell::BRAND_COLOR), size);
    if (!logo.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qm_render_brand_logo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
