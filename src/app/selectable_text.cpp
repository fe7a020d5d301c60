#include "app/selectable_text.h"

#include "shell/core/slot_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QSet>
#include <QTimer>

namespace quillmere::app {
namespace {

constexpr Qt::TextInteractionFlags SELECTION_FLAGS = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;

bool disables_selection(const QObject* object) {
    return object->property("disableLabelSelection").toBool();
}

} // namespace

SelectableTextController::SelectableTextController(QObject* parent, int rescan_interval_ms)
    : QObject(parent), rescan_timer_(new QTimer(this)) {
    rescan_timer_->setInterval(rescan_interval_ms);
    connect(rescan_timer_, &QTimer::timeout, this, shell::guarded_slot([this] { refresh_labels(); }));
}

void SelectableTextController::install_on(QApplication* app) {
    app_ = app;
    connect(app, &QCoreApplication::aboutToQuit, rescan_timer_, &QTimer::stop);
    rescan_timer_->start();
    refresh_labels();
}

void SelectableTextController::refresh_labels() {
    if (app_.isNull() || QCoreApplication::closingDown()) return;
    QSet<QLabel*> seen;
    const auto visit = [this, &seen](QLabel* label) {
        if (seen.contains(label)) return;
        seen.insert(label);
        if (!label->property(TRACKING_PROPERTY).toBool()) {
            label->installEventFilter(this);
            label->setProperty(TRACKING_PROPERTY, true);
        }
        apply_rule(label);
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == nullptr) continue;
        if (auto* label = qobject_cast<QLabel*>(top)) visit(label);
        for (QLabel* label : top->findChildren<QLabel*>()) visit(label);
    }
}

bool SelectableTextController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Polish || type == QEvent::ParentChange) {
        if (auto* label = qobject_cast<QLabel*>(watched)) shell::guarded_slot([this, label] { apply_rule(label); })();
    }
    return QObject::eventFilter(watched, event);
}

bool SelectableTextController::should_be_selectable(const QLabel* label) {
    if (label->text().isEmpty() || disables_selection(label)) return false;
    for (const QWidget* ancestor = label->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (disables_selection(ancestor) || qobject_cast<const QAbstractButton*>(ancestor) != nullptr) return false;
        if (ancestor->isWindow()) break;
    }
    return true;
}

void SelectableTextController::apply_rule(QLabel* label) {
    const Qt::TextInteractionFlags flags = label->textInteractionFlags();
    const Qt::TextInteractionFlags wanted = should_be_selectable(label) ? flags | SELECTION_FLAGS : flags & ~SELECTION_FLAGS;
    if (wanted != flags) label->setTextInteractionFlags(wanted);
}

SelectableTextController* install_selectable_text_behavior(QApplication* app) {
    auto* controller = new SelectableTextController(app);
    controller->install_on(app);
    return controller;
}

} // namespace quillmere::app
