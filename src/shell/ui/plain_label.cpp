#include "shell/ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace quillmere::shell {

QLabel* plain_label(const QString& text, const PlainLabelOptions& options) {
    auto* label = new QLabel(options.parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!options.object_name.isEmpty()) label->setObjectName(options.object_name);
    label->setWordWrap(options.word_wrap);
    return label;
}

QWidget* step_header(const QString& number, const QString& title) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* badge = plain_label(number, {.object_name = QStringLiteral("stepBadge")});
    badge->setFixedSize(24, 24);
    badge->setAlignment(Qt::AlignCenter);
    row->addWidget(badge);
    row->addWidget(plain_label(title, {.object_name = QStringLiteral("sectionTitle")}));
    row->addStretch(1);
    return header;
}

} // namespace quillmere::shell
