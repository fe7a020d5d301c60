#pragma once

// Rows that the tools' scan forms are built of.

#include <QString>

class QWidget;

namespace quillmere::shell {

// A field's label ("fieldLabel") followed by an information icon with the tooltip, left-aligned, no margins.
QWidget* label_row(const QString& text, const QString& tooltip);

} // namespace quillmere::shell
