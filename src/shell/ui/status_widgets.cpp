/*
 * Builds a framed banner whose colours follow the kind of message it shows, and a small flat
 * button that holds its explanation in a tooltip. Each status change replaces the style sheets of
 * both the frame and the label inside it, so the banner's look depends on the latest call alone.
 */
#include "shell/ui/status_widgets.h"

#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/palette.h"
#include "shell/ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quillmere::shell {

StatusBanner::StatusBanner(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    label_ = plain_label(QStringLiteral("Ready"), {.word_wrap = true, .parent = this});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(label_);
}

void StatusBanner::set_status(const QString& message, bool error, const QString& kind) {
    label_->setText(message);
    const QString effective = error ? QStringLiteral("error") : kind;
    // Scoped to this class so that the label inside gets no border of its own.
    const QString self = QStringLiteral("quillmere--shell--StatusBanner");
    if (effective == QLatin1String("error")) {
        // Qt style sheets write the :: of a namespaced class as --. The new sheet replaces the
        // whole old one, so going from warning to error also drops the fill and the rounded
        // corners.
        setStyleSheet(self + QStringLiteral(" { border: 1px solid %1; }").arg(QLatin1String(palette::BANNER_ERROR)));
        label_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(palette::BANNER_ERROR)));
    } else if (effective == QLatin1String("warning")) {
        setStyleSheet(self + QStringLiteral(" { background: %1; border: 1px solid %2; border-radius: %3px; }")
                                 .arg(QLatin1String(palette::NOTICE_FILL), QLatin1String(palette::NOTICE_BORDER))
                                 .arg(GLOBAL_CORNER_RADIUS_PX));
        label_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(palette::NOTICE_TEXT)));
    } else {
        // Empty sheets take away the colours an earlier error or warning left on the frame and
        // label.
        setStyleSheet(QString());
        label_->setStyleSheet(QString());
    }
}

InfoIcon::InfoIcon(const QString& tooltip, QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("infoIcon"));
    setIcon(lucide_icon(QStringLiteral("info"), QString::fromLatin1(palette::TEXT_MUTED), 14));
    setIconSize(QSize(14, 14));
    setAutoRaise(true);
    setFixedSize(18, 18);
    setToolTip(tooltip);
    // The button shows no text, so assistive tools get the tooltip as its name.
    setAccessibleName(tooltip);
}

} // namespace quillmere::shell
