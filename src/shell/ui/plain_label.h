#pragma once

// Labels that show their text literally. Text from outside (file names, provider names, error
// texts) can look like markup, and a QLabel left on Qt::AutoText would render it as rich text,
// so every label of the shared widgets is made here.

#include <QString>

class QLabel;
class QWidget;

namespace quillmere::shell {

struct PlainLabelOptions {
    QString object_name{};
    bool word_wrap = false;
    QWidget* parent = nullptr;
};

// A QLabel with Qt::PlainText: "<b>x</b>" shows as those eight characters.
QLabel* plain_label(const QString& text, const PlainLabelOptions& options = {});

// A numbered step heading of a tool's form: a round number badge, then the section title.
QWidget* step_header(const QString& number, const QString& title);

} // namespace quillmere::shell
