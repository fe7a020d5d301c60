/*
 * Builds one form row from a text label and an info icon, returned without a parent, so the caller
 * must place it in a layout or own it.
 */
#include "shell/ui/form_rows.h"

#include "shell/ui/plain_label.h"
#include "shell/ui/status_widgets.h"

#include <QHBoxLayout>
#include <QWidget>

namespace quillmere::shell {

QWidget* label_row(const QString& text, const QString& tooltip) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("transparentContainer"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plain_label(text, {.object_name = QStringLiteral("fieldLabel")}));
    layout->addWidget(new InfoIcon(tooltip));
    layout->addStretch(1);
    return row;
}

} // namespace quillmere::shell
