/*
 * Loads the stylesheet and sets the size and place of main windows and button rows.
 * configure_main_window ends in center_main_window, which reads the frame as it is at that moment,
 * so a later resize leaves the window off centre.
 */
#include "shell/ui/app_style.h"

#include "shell/ui/ui_assets.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace quillmere::shell {

QString load_stylesheet(const std::filesystem::path& path) {
    QString text = QString::fromUtf8(read_asset_file(path));
    // The token becomes the bare number 10, so any unit has to stand in the stylesheet itself.
    text.replace(QLatin1StringView(CORNER_RADIUS_TOKEN), QString::number(GLOBAL_CORNER_RADIUS_PX));
    return text;
}

QString warm_blue_stylesheet() {
    return load_stylesheet(ui_asset_path("styles/warm_blue.qss"));
}

void style_as_context_menu(QMenu* menu) {
    menu->setObjectName(QString::fromLatin1(CONTEXT_MENU_OBJECT_NAME));
}

void configure_main_window(QWidget* window) {
    window->resize(DEFAULT_WINDOW_SIZE);
    window->setMinimumSize(MINIMUM_WINDOW_SIZE);
    center_main_window(window);
}

void center_main_window(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void normalize_button_row(const QList<QAbstractButton*>& buttons, bool match_width) {
    // A lone button keeps its natural size.
    if (buttons.size() < 2) return;
    int height = 0;
    int width = 0;
    for (QAbstractButton* button : buttons) {
        const QSize hint = button->sizeHint();
        height = std::max(height, hint.height());
        width = std::max(width, hint.width());
    }
    for (QAbstractButton* button : buttons) {
        button->setFixedHeight(height);
        if (match_width) button->setFixedWidth(width);
    }
}

void repolish(QWidget* widget) {
    // The style evaluates property selectors while polishing, so the old look is taken off first
    // and the new one worked out from the current properties.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace quillmere::shell
