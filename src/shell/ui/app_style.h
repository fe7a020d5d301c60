#pragma once

// The shared look: the application stylesheet, the corner radius, main-window sizes and
// equal button rows.

#include <QList>
#include <QSize>
#include <QString>

#include <filesystem>

class QAbstractButton;
class QMenu;
class QWidget;

namespace quillmere::shell {

inline constexpr int GLOBAL_CORNER_RADIUS_PX = 10;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 700;
inline constexpr double DEFAULT_WIDTH_RATIO = 1.6;
inline constexpr int DEFAULT_WINDOW_WIDTH = static_cast<int>(DEFAULT_WINDOW_HEIGHT * DEFAULT_WIDTH_RATIO);
inline constexpr QSize DEFAULT_WINDOW_SIZE{DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT};
inline constexpr QSize MINIMUM_WINDOW_SIZE{860, 620};

inline constexpr char CORNER_RADIUS_TOKEN[] = "__QUILLMERE_GLOBAL_CORNER_RADIUS_PX__";
// The object name the stylesheet gives the look of a row's context menu; the menu bar's menus keep the system's.
inline constexpr char CONTEXT_MENU_OBJECT_NAME[] = "contextMenu";

// assets/styles/warm_blue.qss with the corner-radius token replaced; read on every call.
// Throws AssetFileError when the file is missing or unreadable.
QString warm_blue_stylesheet();
// The same for a stylesheet file at `path`.
QString load_stylesheet(const std::filesystem::path& path);

// Default size, minimum size, centred. Call once while building a main window.
void configure_main_window(QWidget* window);
// Puts the centre of the window's frame on the centre of its screen's available area.
void center_main_window(QWidget* window);
// Equal heights (and, with match_width, equal widths) for two or more buttons.
void normalize_button_row(const QList<QAbstractButton*>& buttons, bool match_width = false);

// Gives a menu the context-menu look of the stylesheet.
void style_as_context_menu(QMenu* menu);

// Restyles a widget after one of its style-selecting properties changed.
void repolish(QWidget* widget);

} // namespace quillmere::shell
