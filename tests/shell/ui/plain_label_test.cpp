#include "shell/ui/plain_label.h"

#include "shell/ui/dialogs.h"
#include "shell/ui/home_window.h"
#include "shell/ui/metric_card.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/progress_widgets.h"
#include "shell/ui/result_widgets.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/ui_test_helpers.h"

#include <QFont>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillmere::shell {
namespace {

const QString MARKUP = QStringLiteral("<b>x</b>");

// Judged by what the label lays out, not by its settings alone: a label that interprets the
// markup draws one bold "x", far narrower than the eight characters it was given.
void expect_shown_literally(const QLabel* label, const QString& shown) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), shown);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(shown))
        << "the label lays out less than its literal text";
}

TEST(PlainLabel, MarkupIsShownAsItsCharacters) {
    std::unique_ptr<QLabel> label(plain_label(MARKUP));
    expect_shown_literally(label.get(), MARKUP);

    // The check above tells the two apart: the same text left to Qt's guess renders as markup.
    QLabel guessed(MARKUP);
    EXPECT_LT(guessed.sizeHint().width(), guessed.fontMetrics().horizontalAdvance(MARKUP));
}

TEST(PlainLabel, OptionsNameWrapAndOwnTheLabel) {
    QWidget parent;
    QLabel* label = plain_label(MARKUP, {.object_name = QStringLiteral("fieldLabel"), .word_wrap = true,
                                         .parent = &parent});
    EXPECT_EQ(label->parent(), &parent);
    EXPECT_EQ(label->objectName(), QStringLiteral("fieldLabel"));
    EXPECT_TRUE(label->wordWrap());
    expect_shown_literally(label, MARKUP);

    std::unique_ptr<QLabel> bare(plain_label(QString()));
    EXPECT_EQ(bare->parent(), nullptr);
    EXPECT_TRUE(bare->objectName().isEmpty());
    EXPECT_FALSE(bare->wordWrap());
}

// Every shared widget that shows outside text (a provider name, a file name, an error text)
// in a label, fed markup.
struct WidgetCase {
    const char* name;
    // Builds the widget showing `text` and returns it with the label that shows it.
    std::function<std::pair<std::unique_ptr<QWidget>, QLabel*>(const QString& text)> build;
    std::function<QString(const QString& text)> shown = [](const QString& text) { return text; };
};

template <class W>
std::pair<std::unique_ptr<QWidget>, QLabel*> owned(W* widget, QLabel* label) {
    return {std::unique_ptr<QWidget>(widget), label};
}

TEST(PlainLabel, SharedWidgetsShowOutsideTextLiterally) {
    const WidgetCase cases[] = {
        {"path picker", [](const QString& t) {
             auto* w = new PathPicker(t, QStringLiteral("Choose"));
             return owned(w, w->label());
         }},
        {"path picker row", [](const QString& t) {
             auto* w = new PathPickerRow(t, QStringLiteral("Choose"));
             return owned(w, w->label());
         }},
        {"operation progress label", [](const QString& t) {
             auto* w = new OperationProgress;
             w->set_busy(t);
             return owned(w, w->label());
         }},
        {"operation progress detail", [](const QString& t) {
             auto* w = new OperationProgress;
             w->set_complete(QStringLiteral("Done"), t);
             return owned(w, w->detail());
         }},
        {"progress panel", [](const QString& t) {
             auto* w = new ProgressPanel;
             w->set_running(t);
             return owned(w, w->label());
         }},
        {"status banner", [](const QString& t) {
             auto* w = new StatusBanner;
             w->set_status(t, true, QStringLiteral("error"));
             return owned(w, w->label());
         }},
        {"file list pane", [](const QString& t) {
             auto* w = new FileListPane(t);
             return owned(w, w->title_label());
         },
         [](const QString& t) -> QString { return t + QStringLiteral(" (0)"); }},
        {"comparison summary", [](const QString& t) {
             auto* w = new PreviewComparisonPanel;
             w->show_preview({}, {}, t);
             return owned(w, w->summary());
         }},
        {"result log", [](const QString& t) {
             auto* w = new ResultSummary;
             w->show_fields({.status_text = QStringLiteral("Done"), .exit_code = 0, .log_file = t});
             return owned(w, w->log_label());
         },
         [](const QString& t) -> QString { return QStringLiteral("Log: ") + t; }},
        {"metric card", [](const QString& t) {
             auto* w = new MetricCard(t, QStringLiteral("blue"));
             return owned(w, w->title_label());
         }},
        {"dialog detail value", [](const QString& t) {
             QWidget* card = build_detail_table_card({{QStringLiteral("Source"), t}});
             return owned(card, card->findChild<QLabel*>(QStringLiteral("dialogValue")));
         }},
        {"dialog detail key", [](const QString& t) {
             QWidget* card = build_detail_table_card({{t, QStringLiteral("value")}});
             return owned(card, card->findChild<QLabel*>(QStringLiteral("dialogKey")));
         }},
        {"dialog title", [](const QString& t) {
             QLabel* label = dialog_title_label(t);
             return owned(label, label);
         }},
        {"home tile title", [](const QString& t) {
             auto* w = new WorkflowTileButton({.workflow_id = QStringLiteral("folder_sync"), .title = t,
                                               .summary = QStringLiteral("s"), .capabilities = {}});
             return owned(w, w->findChild<QLabel*>(QStringLiteral("workflowTileTitle")));
         }},
    };
    for (const WidgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto [widget, label] = c.build(MARKUP);
        expect_shown_literally(label, c.shown(MARKUP));
    }
}

// A wrapped label keeps the heights it worked out; after any change that moves QLabel's own answer it must give
// the new answer, as a label that kept nothing does.
TEST(PlainLabel, WrappedHeightsFollowEveryChangeOfTheLabel) {
    const QString text = QStringLiteral("Keep two folders aligned with preview-first sync, mirror, and backup controls.");
    struct Change {
        const char* name;
        std::function<void(QLabel&)> apply;
    };
    QWidget buddy;
    const Change changes[] = {
        {"nothing", [](QLabel&) {}},
        {"text", [](QLabel& l) { l.setText(l.text() + QStringLiteral(" And a good deal more text to wrap.")); }},
        {"font", [](QLabel& l) {
             QFont f = l.font();
             f.setPointSize(f.pointSize() * 2);
             l.setFont(f);
         }},
        {"style sheet font", [](QLabel& l) {
             l.setStyleSheet(QStringLiteral("QLabel { font-size: 31px; }"));
             l.ensurePolished();
         }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(40, 3, 40, 3); }},
        {"margin", [](QLabel& l) { l.setMargin(25); }},
        {"indent", [](QLabel& l) { l.setIndent(60); }},
        {"frame", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); l.setLineWidth(9); }},
        {"minimum width", [](QLabel& l) { l.setMinimumWidth(260); }},
        {"alignment", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); l.setIndent(30); }},
        {"no wrap", [](QLabel& l) { l.setWordWrap(false); }},
        {"buddy", [&buddy](QLabel& l) {
             l.setText(QStringLiteral("&&&&&&&& &&&& &&&&&&&& && &&&&&&&&&&&& &&&&&&&&"));
             l.setBuddy(&buddy);
         }},
    };
    const int widths[] = {120, 300, 120, 40, 300, 640};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::unique_ptr<QLabel> label(plain_label(text, {.word_wrap = true}));
        QLabel reference;
        reference.setTextFormat(Qt::PlainText);
        reference.setText(text);
        reference.setWordWrap(true);
        for (const int width : widths) ASSERT_EQ(label->heightForWidth(width), reference.heightForWidth(width)) << width;
        change.apply(*label);
        change.apply(reference);
        for (const int width : widths) EXPECT_EQ(label->heightForWidth(width), reference.heightForWidth(width)) << width;
    }
}

} // namespace
} // namespace quillmere::shell
