#include "shell/ui/plain_label.h"

#include <QLabel>

namespace quillmere::shell {

QLabel* plain_label(const QString& text, const PlainLabelOptions& options) {
    auto* label = new QLabel(options.parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!options.object_name.isEmpty()) label->setObjectName(options.object_name);
    label->setWordWrap(options.word_wrap);
    return label;
}

} // namespace quillmere::shell
