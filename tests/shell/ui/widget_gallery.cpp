// A window with the shared widgets and a preview dashboard filled with sample rows, to look at
// the kit under the application stylesheet:
//   scripts/screenshot gallery.png -- build/tests/shell/ui/qm_widget_gallery
// With the argument "menu" it also opens a row context menu over the preview, as the tool windows open theirs.

#include "base/paths.h"
#include "shell/ui/activity_log.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/painted_icons.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/preview_dashboard.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/text_downloads.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

using namespace quillmere::shell;
using quillmere::base::to_path;

namespace {

// Builds the "to sync" rows: 8 named new files, 2 changed ones and 640 generated archive scans,
// 650 in all. That total is also written out in the activity log text in run(), so change both
// together.
QList<PreviewFileRow> sample_will_sync() {
    QList<PreviewFileRow> rows;
    const char* names[] = {"Photos/2024/beach.jpg", "Photos/2024/sunset.HEIC", "Videos/birthday.mp4",
                           "Documents/taxes 2023.pdf", "Documents/budget.xlsx", "Notes/ideas.md",
                           "Music/album/track01.flac", "Projects/site/index.html"};
    for (const char* name : names) rows.append({QStringLiteral("New file"), name, QStringLiteral("new")});
    rows.append({QStringLiteral("Changed file"), "Documents/cv.docx", QStringLiteral("changed")});
    rows.append({QStringLiteral("Changed file"), "Photos/2023/family.png", QStringLiteral("changed")});
    for (int i = 0; i < 640; ++i) {
        // The index is zero-padded to four digits in base 10, giving scan-0000.pdf up to
        // scan-0639.pdf, so the names sort in number order. The long run of rows also shows how
        // the table copes with far more entries than fit on screen.
        rows.append({QStringLiteral("New file"), to_path(QStringLiteral("Archive/scan-%1.pdf").arg(i, 4, 10, QLatin1Char('0'))),
                     QStringLiteral("new")});
    }
    return rows;
}

// Needs a live QApplication, because pixmaps cannot be made without one. The returned strip
// belongs to the given parent, and the labels belong to the strip, so the caller has nothing to
// delete.
QWidget* icon_strip(QWidget* parent) {
    auto* strip = new QWidget(parent);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto add = [&](const QPixmap& pixmap) {
        auto* label = new QLabel(strip);
        label->setPixmap(pixmap);
        row->addWidget(label);
    };
    add(app_logo_pixmap(42));
    add(workflow_icon_pixmap(QStringLiteral("folder_sync")));
    add(workflow_icon_pixmap(QStringLiteral("duplicate_finder")));
    add(workflow_icon_pixmap(QStringLiteral("file_reviewer")));
    add(dropbox_pixmap(28));
    add(google_drive_pixmap(28));
    add(metric_pixmap(QStringLiteral("copy"), QColor("#0d6efd")));
    add(metric_pixmap(QStringLiteral("update"), QColor("#f59e0b")));
    add(metric_pixmap(QStringLiteral("unchanged"), QColor("#16a34a")));
    add(metric_pixmap(QStringLiteral("target"), QColor("#8b5cf6")));
    for (const char* name : {"search", "refresh-cw", "calendar", "play", "check-circle"}) {
        add(lucide_pixmap(QString::fromLatin1(name), QStringLiteral("#1f3f72"), 20));
    }
    // The stretch soaks up the leftover width, keeping the icons packed to the left instead of
    // spread across the column.
    row->addStretch(1);
    return strip;
}

// Builds the whole window in one stack frame and then blocks in exec(). The window, the tick
// counter and the downloads object are locals that callbacks or widgets refer to, so they must
// stay in this scope until the event loop ends. The application object comes first because no
// widget may exist before it.
int run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyleSheet(warm_blue_stylesheet());
    app.setWindowIcon(app_logo_icon());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillmere widget gallery"));
    auto* central = new QWidget(&window);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(16, 14, 16, 10);
    columns->setSpacing(16);

    // Left: the form and feedback widgets.
    auto* form = new QWidget(central);
    form->setFixedWidth(430);
    auto* form_column = new QVBoxLayout(form);
    form_column->setContentsMargins(0, 0, 0, 0);
    form_column->setSpacing(10);
    form_column->addWidget(icon_strip(form));

    // Created without a parent; addLayout() below hands it to the form's column, which then owns
    // it.
    auto* title_row = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Folder Sync"), form);
    // Style sheets can select a widget by its object name, so this string, like the button names
    // further down, is part of the styling and not just a label.
    title->setObjectName(QStringLiteral("sectionTitle"));
    title_row->addWidget(title);
    title_row->addWidget(new InfoIcon(QStringLiteral("Preview first, then sync."), form));
    title_row->addStretch(1);
    form_column->addLayout(title_row);

    auto* source = new PathPickerRow(QStringLiteral("Source folder"), QStringLiteral("Choose source"), false, form);
    source->set_text(QStringLiteral("/home/ada/Pictures"));
    // This picker sits inside a PathPickerRow, so it is reached through picker(); the target and
    // output fields below are bare PathPickers and are called directly.
    source->picker()->add_trailing_button(build_inline_icon_button(dropbox_icon(18), {.tooltip = QStringLiteral("Choose a Dropbox folder")}));
    source->picker()->add_trailing_button(build_inline_icon_button(google_drive_icon(18), {.tooltip = QStringLiteral("Choose a Google Drive folder")}));
    form_column->addWidget(source);
    auto* target = new PathPicker(QStringLiteral("Target"), QStringLiteral("Choose target"), false, form);
    target->set_text(QStringLiteral("Dropbox: /Backups/Pictures"));
    form_column->addWidget(target);
    auto* output = new PathPicker(QStringLiteral("Output"), QStringLiteral("Choose output"), false, form);
    output->set_placeholder(QStringLiteral("~/.local/share/quill-mere"));
    output->set_browse_button_icon_only(QStringLiteral("Choose output folder"));
    form_column->addWidget(output);

    auto* buttons = new QHBoxLayout();
    auto* preview = new QPushButton(QStringLiteral("Preview"), form);
    preview->setObjectName(QStringLiteral("previewPrimaryButton"));
    auto* sync = new QPushButton(QStringLiteral("Sync"), form);
    sync->setObjectName(QStringLiteral("secondaryButton"));
    auto* stop = new QPushButton(QStringLiteral("Cancel"), form);
    stop->setObjectName(QStringLiteral("dangerButton"));
    buttons->addWidget(preview);
    buttons->addWidget(sync);
    buttons->addWidget(stop);
    normalize_button_row({preview, sync, stop}, true);
    buttons->addStretch(1);
    form_column->addLayout(buttons);

    auto* progress = new OperationProgress(form);
    // 13 of 20 is 65 percent, a part-way state to compare with the busy and idle indicators that
    // follow.
    progress->set_progress(QStringLiteral("Copying files"), 13, 20, QStringLiteral("Photos/2024/beach.jpg"));
    form_column->addWidget(progress);
    auto* busy = new OperationProgress(form);
    busy->set_busy(QStringLiteral("Scanning source"), QStringLiteral("Listing folders…"));
    form_column->addWidget(busy);
    auto* panel = new ProgressPanel(form);
    panel->set_idle(QStringLiteral("Idle"));
    form_column->addWidget(panel);

    // The three banners cover the different ways to call set_status: a named "warning" kind with
    // the error flag false, the error flag alone, and the text with defaults only.
    auto* warning = new StatusBanner(form);
    warning->set_status(QStringLiteral("Sleep prevention is unavailable; keep the computer awake."), false,
                        QStringLiteral("warning"));
    form_column->addWidget(warning);
    auto* error = new StatusBanner(form);
    error->set_status(QStringLiteral("Target folder is required."), true);
    form_column->addWidget(error);
    auto* info = new StatusBanner(form);
    info->set_status(QStringLiteral("Ready to preview."));
    form_column->addWidget(info);
    form_column->addStretch(1);
    columns->addWidget(form);

    // Right: the preview dashboard and the activity area.
    auto* results = new QWidget(central);
    auto* results_column = new QVBoxLayout(results);
    results_column->setContentsMargins(0, 0, 0, 0);
    results_column->setSpacing(10);
    auto* dashboard = new PreviewDashboard(results);
    // The first row fills in an id and a web link, while the second leaves both at their defaults,
    // so the dashboard is given target-only rows with and without them.
    QList<PreviewFileRow> target_only{
        {QStringLiteral("Target-only file"), "Old/backup.zip", QStringLiteral("extra"), QStringLiteral("id:a4ayc_80_OEAAAAAAAAAXw"),
         QStringLiteral("https://www.dropbox.com/home/Backups/Pictures/Old/backup.zip")},
        {QStringLiteral("Target-only file"), "Old/readme.txt", QStringLiteral("extra")}};
    QList<PreviewFileRow> unchanged;
    for (int i = 0; i < 40; ++i) {
        unchanged.append({QStringLiteral("Unchanged file"), to_path(QStringLiteral("Photos/2022/img_%1.jpg").arg(i)),
                          QStringLiteral("unchanged")});
    }
    // The last argument is passed on its own and is not the sum of the sample lists, which hold
    // 650 + 2 + 40 = 692 rows.
    dashboard->show_preview(sample_will_sync(), target_only, unchanged, 12480);
    // Has to follow show_preview(), since the items are used without a null check and exist only
    // once the table has rows. Rows count from zero, so these are the second and third.
    dashboard->table(PreviewDashboard::ToSync)->item(1, 0)->setSelected(true);
    dashboard->table(PreviewDashboard::ToSync)->item(2, 0)->setSelected(true);
    results_column->addWidget(dashboard, 3);

    int tick = 0;
    // The log gets a fixed clock instead of the real time, so screenshots are repeatable:
    // successive calls return 14:30:00, 14:30:01 and so on. The counter is captured by reference
    // and must outlive every call.
    auto* activity = new ActivityLog(results, [&tick] { return QTime(14, 30, tick++); });
    activity->add_entry(QStringLiteral("Preview started"));
    // Unlike its neighbours, this entry already begins with a timestamp of its own, so both forms
    // of input pass through the log.
    activity->add_entry(QStringLiteral("[2024-05-01 14:30:02] Scanned 12,830 source files"));
    activity->add_entry(QStringLiteral("Preview complete: 650 files ready to sync"));
    // With stretch 1 against the dashboard's 3, the log gets about a quarter of the height the two
    // share.
    results_column->addWidget(activity, 1);

    // Built after the activity log because it holds a pointer to it. The report callback returns
    // an empty optional, meaning there is no archive report to offer.
    WorkflowDownloads downloads({.window = &window, .activity_log = activity, .status_bar = window.statusBar(),
                                 .archive_report_content = [] { return std::optional<QString>(); }},
                                {.workflow_report_name = QStringLiteral("Folder Sync")});
    results_column->addLayout(build_activity_download_controls(
        downloads, QStringLiteral("Save a file-level report for the current Folder Sync run.")));
    // The form has a fixed width of 430, so all extra window width goes to this column.
    columns->addWidget(results, 1);

    window.setCentralWidget(central);
    window.statusBar()->showMessage(QStringLiteral("Preview complete."));
    configure_main_window(&window);
    window.show();
    // QApplication takes its own options out of argc and argv, so the check sees only what is
    // left: "-platform offscreen menu" arrives with argc 4, is cut to 2, and "menu" becomes
    // argv[1].
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("menu")) {
        auto* menu = new QMenu(&window);
        style_as_context_menu(menu);
        menu->addAction(QStringLiteral("Open Selected"));
        menu->addAction(QStringLiteral("Reveal Selected in Folder"));
        menu->addSeparator();
        menu->addAction(QStringLiteral("Keep This File"));
        // Disabled on purpose to show how a greyed-out entry looks beside the active ones.
        menu->addAction(QStringLiteral("Delete File"))->setEnabled(false);
        // A zero timer defers this until exec() is running, after show(), so the window's size and
        // position are read then and not during setup. popup() returns at once, where
        // QMenu::exec() would block before the next line. Passing the menu as context drops the
        // call if the menu is destroyed first.
        QTimer::singleShot(0, menu, [menu, &window] {
            menu->popup(window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2)));
            // Highlights the first entry as if hovered, since no mouse is there to do it in a
            // screenshot.
            menu->setActiveAction(menu->actions().constFirst());
        });
    }
    return app.exec();
}

} // namespace

// Returns the event loop's exit code, or 1 after printing the message of a std::exception. By the
// time the handler runs, unwinding has already destroyed the window and application, so it prints
// to stderr and uses no widgets.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm_widget_gallery: %s\n", error.what());
        return 1;
    }
}
