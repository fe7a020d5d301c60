/*
 * Shows the start window: a menu bar, a card with the logo, a grid of tool tiles and a support
 * strip, with all but the menus in one scroll area. A click on a tile runs open_workflow, which
 * builds the tool's window through the factory, shows it and hides this one; restore_home_window,
 * handed to the tool as a callback, brings this window back. Links from the menus and the strip go
 * through open_link, which tells the user when a link could not be opened. A tool window that does
 * not delete itself on close is watched by eventFilter, which deletes it once it has really
 * closed.
 */
#include "shell/ui/home_window.h"

#include "shell/core/app_metadata.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/plain_label.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMargins>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmere::shell {

namespace {

// The tiles and the window's content sit in layouts that size them by their height for the width given, and
// the scroll area around the content uses none of its hint. Only the hint's width is ever read, so its height
// is the layout's plain one: left to Qt, it is every wrapped text laid out once more at the hint's width.
QSize size_hint_without_wrapping(const QWidget& widget) {
    const QLayout* layout = widget.layout();
    // Calls the base version by name: both sizeHint overrides come here, so a virtual call on a
    // widget without a layout would recurse without end.
    if (layout == nullptr) return widget.QWidget::sizeHint();
    // The stylesheet may change fonts and padding, so it has to be applied before the layout
    // measures anything.
    widget.ensurePolished();
    const QMargins margins = widget.contentsMargins();
    // The layout's hint covers its own margins but not the widget's: with widget margins of 1 on
    // each side, 300 by 200 becomes 302 by 202.
    return layout->sizeHint() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

class HomeContent final : public QWidget {
public:
    using QWidget::QWidget;

    QSize sizeHint() const override { return size_hint_without_wrapping(*this); }
};

} // namespace

ClickableFrame::ClickableFrame(QWidget* parent) : QFrame(parent) {
    setCursor(Qt::PointingHandCursor);
    setProperty("disableLabelSelection", true);
}

// Qt sends the release to the widget that took the press, even when the pointer has since left it.
// The rect check therefore lets the user cancel a click by dragging away before letting go. The
// signal comes last, as its slot may hide the whole window.
void ClickableFrame::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

// Without this a press on the text would go to the label instead of the frame. It reaches only
// labels that are already descendants, so the constructors call it last, after nested layouts have
// been added and their labels have received the frame as parent.
void ClickableFrame::make_labels_transparent() {
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

WorkflowTileButton::WorkflowTileButton(WorkflowDefinition definition, QWidget* parent)
    : ClickableFrame(parent), definition_(std::move(definition)) {
    setObjectName(QStringLiteral("workflowTile"));
    setProperty("tileStatus", definition_.status);
    setProperty("tileHovered", false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* icon_row = new QHBoxLayout;
    icon_row->setSpacing(12);
    auto* well = new QLabel;
    well->setObjectName(QStringLiteral("workflowTileIconWell"));
    well->setProperty("tileStatus", definition_.status);
    well->setFixedSize(52, 52);
    well->setAlignment(Qt::AlignCenter);
    well->setPixmap(workflow_icon_pixmap(definition_.workflow_id, 34));
    icon_row->addWidget(well, 0, Qt::AlignTop);
    icon_row->addStretch(1);
    if (definition_.platform_badge) {
        QLabel* badge =
            plain_label(*definition_.platform_badge, {.object_name = QStringLiteral("workflowTileBadge")});
        badge->setProperty("platformBadge", true);
        badge->setToolTip(definition_.platform_badge_info.value_or(QString()));
        badge->setAlignment(Qt::AlignCenter);
        icon_row->addWidget(badge, 0, Qt::AlignTop);
    }
    QLabel* status = plain_label(definition_.is_available() ? QStringLiteral("Available now") : QStringLiteral("Unavailable"),
                                 {.object_name = QStringLiteral("workflowTileBadge")});
    status->setProperty("tileStatus", definition_.status);
    status->setAlignment(Qt::AlignCenter);
    icon_row->addWidget(status, 0, Qt::AlignTop);
    column->addLayout(icon_row);

    column->addWidget(
        plain_label(definition_.title, {.object_name = QStringLiteral("workflowTileTitle"), .word_wrap = true}));
    // The stretch of 1 gives spare height to the summary. When two tiles in a grid row need
    // different heights, the shorter one's capabilities and hint thus stay at its bottom.
    column->addWidget(
        plain_label(definition_.summary, {.object_name = QStringLiteral("workflowTileSummary"), .word_wrap = true}), 1);
    column->addWidget(
        plain_label(QStringLiteral("What you can do"), {.object_name = QStringLiteral("workflowTileSectionLabel")}));
    auto* capabilities = new QVBoxLayout;
    capabilities->setSpacing(4);
    for (const QString& capability : definition_.capabilities) {
        capabilities->addWidget(plain_label(
            QStringLiteral("- ") + capability,
            {.object_name = QStringLiteral("workflowTileCapability"), .word_wrap = true}));
    }
    column->addLayout(capabilities);
    column->addWidget(plain_label(definition_.is_available() ? QStringLiteral("Open tool") : QStringLiteral("Learn more"),
                                  {.object_name = QStringLiteral("workflowTileHint"), .word_wrap = true}));
    make_labels_transparent();
}

QSize WorkflowTileButton::sizeHint() const {
    return size_hint_without_wrapping(*this);
}

void WorkflowTileButton::reset_hover_state() {
    set_hovered(false);
}

void WorkflowTileButton::enterEvent(QEnterEvent* event) {
    ClickableFrame::enterEvent(event);
    set_hovered(true);
}

void WorkflowTileButton::leaveEvent(QEvent* event) {
    ClickableFrame::leaveEvent(event);
    set_hovered(false);
}

// A hidden widget may get no leave event, for instance when a click on the tile hides the window,
// so the highlight is cleared here too.
void WorkflowTileButton::hideEvent(QHideEvent* event) {
    ClickableFrame::hideEvent(event);
    set_hovered(false);
}

// The early return spares a restyle when nothing changed. Otherwise the property is set before
// repolish, because the style looks it up at that moment and does not follow later property
// changes by itself.
void WorkflowTileButton::set_hovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    setProperty("tileHovered", hovered);
    repolish(this);
}

SupportBannerStrip::SupportBannerStrip(QWidget* parent) : ClickableFrame(parent) {
    setObjectName(QStringLiteral("supportBannerStrip"));
    setMinimumHeight(112);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(18);
    auto* text = new QVBoxLayout;
    text->setSpacing(5);
    text->addWidget(
        plain_label(QStringLiteral("Support Quillmere"), {.object_name = QStringLiteral("supportBannerEyebrow")}));
    text->addWidget(plain_label(QStringLiteral("Quillmere helped? Support safer releases."),
                                {.object_name = QStringLiteral("supportBannerTitle"), .word_wrap = true}));
    text->addWidget(plain_label(QStringLiteral("Fund safer releases, fewer rough edges, and faster improvements."),
                                {.object_name = QStringLiteral("supportBannerSummary"), .word_wrap = true}));
    row->addLayout(text, 1);
    auto* action_column = new QVBoxLayout;
    action_column->addStretch(1);
    QLabel* action = plain_label(QStringLiteral("Support now"), {.object_name = QStringLiteral("supportBannerAction")});
    action->setAlignment(Qt::AlignCenter);
    action_column->addWidget(action);
    action_column->addStretch(1);
    row->addLayout(action_column);
    make_labels_transparent();
}

// An empty factory or opener is replaced by the default, so later code calls both without a check.
// Observability may stay null, which open_link tests before it records anything.
HomeWindow::HomeWindow(HomeWindowOptions options)
    : observability_(options.observability),
      window_factory_(options.window_factory ? std::move(options.window_factory) : registered_workflow_windows()),
      desktop_opener_(options.desktop_opener ? std::move(options.desktop_opener) : system_desktop_opener()) {
    setWindowTitle(APP_DISPLAY_NAME);
    setWindowIcon(app_logo_icon());
    configure_main_window(this);
    build_menus();
    build_content();
}

HomeWindow::~HomeWindow() = default;

QPixmap HomeWindow::app_logo_pixmap(int size) const {
    // The namespace is needed: an unqualified name would find this method and call it again
    // without end.
    return shell::app_logo_pixmap(size);
}

WorkflowTileButton* HomeWindow::tile(const QString& workflow_id) const {
    // An id without a tile gives null. The map only points at tiles; their parent widget owns and
    // deletes them.
    const auto found = tiles_.find(workflow_id);
    return found == tiles_.end() ? nullptr : found->second;
}

void HomeWindow::build_menus() {
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* quit = file_menu->addAction(QStringLiteral("Quit ") + APP_DISPLAY_NAME);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help_menu->addAction(QStringLiteral("About ") + APP_DISPLAY_NAME);
    // Without NoRole, Qt on macOS would recognise the word About and move the entry to the
    // application menu; this keeps it under Help.
    about->setMenuRole(QAction::NoRole);
    connect(about, &QAction::triggered, this, guarded_slot([this] {
        QDialog* dialog = build_about_dialog(this);
        dialog->exec();
        // The dialog is a child of this window, so without the delete each opening would keep one
        // more dialog in memory until the window goes.
        delete dialog;
    }));
    connect(help_menu->addAction(QStringLiteral("Report Issue")), &QAction::triggered, this, guarded_slot([this] {
        open_link(QUrl(QString(QStringLiteral("mailto:") + SUPPORT_EMAIL + QStringLiteral("?subject=") + APP_DISPLAY_NAME +
                               QStringLiteral("%20issue%20report"))),
                  QStringLiteral("Report Issue"), QStringLiteral("The mail client could not be opened automatically."),
                  QStringLiteral("Open your mail app manually to contact support."), "issue_report_mailto_opened");
    }));
    connect(help_menu->addAction(QStringLiteral("Website")), &QAction::triggered, this, guarded_slot([this] {
        open_link(QUrl(QString(APP_WEBSITE_URL)), QStringLiteral("Website"),
                  QStringLiteral("The website could not be opened automatically."),
                  QStringLiteral("Open the Quillmere website manually from your browser."));
    }));
    connect(help_menu->addAction(QStringLiteral("Support Quillmere")), &QAction::triggered, this, guarded_slot([this] {
        open_link(QUrl(QString(APP_SUPPORT_URL)), QStringLiteral("Support Quillmere"),
                  QStringLiteral("The support page could not be opened automatically."),
                  QStringLiteral("Open the Quillmere support page manually from your browser."));
    }));
}

void HomeWindow::build_content() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // In place while still empty: put in place full, the content's sizes would be worked out once here and again
    // when the window is shown, each time laying out every wrapped text.
    setCentralWidget(scroll);
    auto* content = new HomeContent;
    content->setObjectName(QStringLiteral("transparentContainer"));
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(18);

    auto* hero = new QFrame;
    hero->setObjectName(QStringLiteral("homeHeroCard"));
    auto* hero_row = new QHBoxLayout(hero);
    hero_row->setContentsMargins(22, 20, 22, 20);
    hero_row->setSpacing(0);
    auto* brand = new QLabel;
    brand->setObjectName(QStringLiteral("brandIcon"));
    brand->setFixedSize(50, 50);
    brand->setAlignment(Qt::AlignCenter);
    brand->setPixmap(app_logo_pixmap(50));
    hero_row->addWidget(brand, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->addWidget(plain_label(APP_DISPLAY_NAME, {.object_name = QStringLiteral("appTitle")}));
    titles->addWidget(plain_label(QStringLiteral("Choose a tool to sync, clean up, or archive your files."),
                                  {.object_name = QStringLiteral("appSubtitle"), .word_wrap = true}));
    hero_row->addLayout(titles, 1);
    column->addWidget(hero);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const std::vector<WorkflowDefinition>& definitions = workflow_definitions();
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        auto* tile = new WorkflowTileButton(definitions[i]);
        const QString id = definitions[i].workflow_id;
        connect(tile, &WorkflowTileButton::clicked, this, guarded_slot([this, id] { open_workflow(id); }));
        // If an id occurred twice, both tiles would be shown but tile() would return the later
        // one.
        tiles_[id] = tile;
        // Fills the grid row by row: index 3 lands in row 1, column 1, and index 4 starts row 2 in
        // column 0.
        grid->addWidget(tile, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    column->addLayout(grid);

    support_banner_ = new SupportBannerStrip;
    connect(support_banner_, &SupportBannerStrip::clicked, this, guarded_slot([this] {
        open_link(QUrl(QString(APP_SUPPORT_URL)), QStringLiteral("Support Quillmere"),
                  QStringLiteral("The support page could not be opened automatically."),
                  QStringLiteral("Open the Quillmere support page manually from your browser."));
    }));
    column->addWidget(support_banner_);
    column->addStretch(1);
}

// A refused link and a desktop failure take the same path: the user gets the message and no event
// is recorded. After a success, an event is recorded only when the caller named one and
// observability exists.
void HomeWindow::open_link(const QUrl& url, const QString& window_title, const QString& title, const QString& summary,
                           const char* event_name) {
    if (!open_external_link(*desktop_opener_, url)) {
        show_message_dialog(this, {.window_title = window_title, .title = title, .summary = summary});
        return;
    }
    if (event_name != nullptr && observability_ != nullptr) {
        observability_->record_event(QLatin1StringView(event_name), {.workflow = QStringLiteral("app")});
    }
}

QMainWindow* HomeWindow::build_workflow_window(const QString& workflow_id) {
    // The callback captures this window by pointer, so a tool may call it only while the home
    // window exists.
    return window_factory_(workflow_id, ToolWindowArgs{.observability = observability_,
                                                       .on_return_home = [this] { restore_home_window(); }});
}

void HomeWindow::open_workflow(const QString& workflow_id) {
    // The window is built before any state changes: with a null result the home window stays
    // visible and current, and only a message appears.
    QMainWindow* window = build_workflow_window(workflow_id);
    if (window == nullptr) {
        const std::optional<WorkflowDefinition> definition = workflow_by_id(workflow_id);
        const QString title = definition ? definition->title : workflow_id;
        show_message_dialog(this, {.window_title = title,
                                   .title = title + QStringLiteral(" is not available in this build."),
                                   .summary = QStringLiteral("This workflow is currently unavailable."),
                                   .width = 520});
        return;
    }
    tool_window_ = window;
    set_current_main_window(window);
    // Done before the window is shown, so that no close can slip past the filter. Showing the tool
    // before hiding this window keeps one of them on screen throughout.
    release_when_closed(window);
    window->show();
    hide();
}

// Undoes open_workflow. Clearing the pointer only forgets the tool window; deleting it is left to
// the window itself or to eventFilter.
void HomeWindow::restore_home_window() {
    set_current_main_window(this);
    tool_window_.clear();
    for (auto& [id, tile] : tiles_) tile->reset_hover_state();
    show();
}

void HomeWindow::release_when_closed(QMainWindow* window) {
    // A window that deletes itself on close needs nothing from us.
    if (window->testAttribute(Qt::WA_DeleteOnClose)) return;
    window->installEventFilter(this);
}

bool HomeWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // Whether the window accepted the close is known only after its own handler ran.
        QTimer::singleShot(0, this, [window = QPointer<QWidget>(qobject_cast<QWidget*>(watched))] {
            // A refused close leaves the window visible and it is kept; an accepted one has hidden
            // it and it is deleted. The guarded pointer is null if something else deleted the
            // window in the meantime.
            if (window && !window->isVisible()) window->deleteLater();
        });
    }
    // Passing the event on leaves the window's own close handling in charge; returning true would
    // swallow it.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace quillmere::shell
