#include "file_reviewer/ui/files_tree.h"

#include "file_reviewer/ui/view_texts.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/plain_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmere::file_reviewer::ui {

std::vector<std::int64_t> FileReviewerFilesTree::take_context_menu_selection() {
    return std::exchange(context_menu_selection_file_ids_, {});
}

void FileReviewerFilesTree::mousePressEvent(QMouseEvent* event) {
    shell::run_guarded([&] {
        if (event->button() != Qt::RightButton) return;
        context_menu_selection_file_ids_.clear();
        QTreeWidgetItem* item = itemAt(event->position().toPoint());
        if (item == nullptr || !item->isSelected()) return;
        for (QTreeWidgetItem* selected : selectedItems()) {
            const QVariant id = selected->data(0, FILE_ID_ROLE);
            if (id.isValid()) context_menu_selection_file_ids_.push_back(id.toLongLong());
        }
    });
    QTreeWidget::mousePressEvent(event);
}

FileRowWidget::FileRowWidget(const QString& primary, const QString& secondary, const QString& tone, QWidget* parent)
    : QWidget(parent), tone_(tone), source_text_(primary) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("fileRowTone", tone);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    primary_ = shell::plain_label(primary);
    primary_->setProperty("fileRowRole", QStringLiteral("primary"));
    primary_->setProperty("fileRowSourceText", primary);
    primary_->setWordWrap(false);
    secondary_ = shell::plain_label(secondary, {.word_wrap = true});
    secondary_->setProperty("fileRowRole", QStringLiteral("secondary"));
    for (QLabel* label : {primary_, secondary_}) {
        label->setProperty("fileRowLabel", true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    apply_colors(false);
}

void FileRowWidget::apply_colors(bool selected) {
    const ToneColors colors = tone_colors(tone_, selected);
    setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"
                                 "QLabel[fileRowRole=\"primary\"] { color: %1; font-weight: 400; }"
                                 "QLabel[fileRowRole=\"secondary\"] { color: %2; }")
                      .arg(colors.primary, colors.secondary));
}

int FileRowWidget::fit_to_width(int content_width) {
    const int label_width = std::max(FILE_ROW_MIN_LABEL_WIDTH, content_width - 16);
    primary_->setText(primary_->fontMetrics().elidedText(source_text_, Qt::ElideRight, label_width));
    const int primary_height = primary_->sizeHint().height();

    int secondary_height = secondary_->sizeHint().height();
    if (!secondary_->text().isEmpty()) {
        QTextDocument document;
        document.setDefaultFont(secondary_->font());
        document.setDocumentMargin(0);
        document.setPlainText(secondary_->text());
        document.setTextWidth(label_width);
        secondary_height =
            std::max(static_cast<int>(std::ceil(document.size().height())), secondary_->fontMetrics().lineSpacing());
    }
    primary_->setFixedSize(label_width, primary_height + FILE_ROW_LABEL_VERTICAL_BUFFER);
    secondary_->setFixedSize(label_width, secondary_height + FILE_ROW_LABEL_VERTICAL_BUFFER);
    setFixedWidth(content_width);
    layout()->activate();
    return std::max(FILE_ROW_MIN_HEIGHT, sizeHint().height() + FILE_ROW_HEIGHT_BUFFER);
}

} // namespace quillmere::file_reviewer::ui
