#pragma once

// The first window of every launch: the brand header, one tile per tool, the support banner
// and the application's File and Help menus. It opens the tool windows and comes back when a
// tool goes "Back to Home". GUI thread only.

#include "shell/ui/desktop_opener.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/workflow_definitions.h"
#include "shell/ui/workflow_windows.h"

#include <QFrame>
#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

class QLabel;

namespace quillmere::observability {
class ObservabilitySession;
}

namespace quillmere::shell {

// A clickable frame: a left-button release inside it emits clicked().
class ClickableFrame : public QFrame {
    Q_OBJECT

public:
    explicit ClickableFrame(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Lets every label of the frame pass mouse events through to it.
    void make_labels_transparent();
};

class WorkflowTileButton : public ClickableFrame {
    Q_OBJECT

public:
    explicit WorkflowTileButton(WorkflowDefinition definition, QWidget* parent = nullptr);

    const WorkflowDefinition& definition() const { return definition_; }
    bool hovered() const { return hovered_; }
    void reset_hover_state();
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void set_hovered(bool hovered);

    WorkflowDefinition definition_;
    bool hovered_ = false;
};

class SupportBannerStrip : public ClickableFrame {
    Q_OBJECT

public:
    explicit SupportBannerStrip(QWidget* parent = nullptr);
};

struct HomeWindowOptions {
    observability::ObservabilitySession* observability = nullptr;
    WorkflowWindowFactory window_factory{};          // empty: the registered tool windows
    std::shared_ptr<DesktopOpener> desktop_opener{};  // empty: the desktop's
};

class HomeWindow : public QMainWindow, public AppLogoProvider {
    Q_OBJECT

public:
    explicit HomeWindow(HomeWindowOptions options = {});
    ~HomeWindow() override;

    QPixmap app_logo_pixmap(int size) const override;
    // Start-up builds the window while the session's files are still being set up, and hands it over before
    // the window is shown.
    void set_observability(observability::ObservabilitySession* observability) { observability_ = observability; }

    WorkflowTileButton* tile(const QString& workflow_id) const;
    SupportBannerStrip* support_banner() const { return support_banner_; }
    // The open tool window; empty once it is destroyed or after "Back to Home".
    QMainWindow* tool_window() const { return tool_window_.data(); }

    // What a tile's click does: the tool's window, or the not-available message.
    void open_workflow(const QString& workflow_id);
    // A new window for the tool, or nullptr when the build has none. Construction failures propagate.
    QMainWindow* build_workflow_window(const QString& workflow_id);
    // The on_return_home of every tool window.
    void restore_home_window();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_menus();
    void build_content();
    void open_link(const QUrl& url, const QString& window_title, const QString& title, const QString& summary,
                   const char* event_name = nullptr);
    void release_when_closed(QMainWindow* window);

    observability::ObservabilitySession* observability_;
    WorkflowWindowFactory window_factory_;
    std::shared_ptr<DesktopOpener> desktop_opener_;
    std::map<QString, WorkflowTileButton*> tiles_;
    SupportBannerStrip* support_banner_ = nullptr;
    QPointer<QMainWindow> tool_window_;
};

} // namespace quillmere::shell
