/*
 * Checks that labels show outside text character for character and that they report the same sizes
 * as a plain QLabel. Literal display is judged by text, format and width, first on the label
 * factory itself and then on the shared widgets that are fed markup. Sizes are judged by
 * comparison: each label is paired with a reference QLabel given the same text and the same
 * settings, and both are asked for their hints and their heights at a fixed list of widths. The
 * final test measures a label before and after a change, so that an answer it has kept cannot go
 * stale unnoticed.
 */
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
#include <string>
#include <vector>

namespace quillmere::shell {
namespace {

// Valid markup on purpose: Qt's automatic format detection takes it for rich text, so a label that
// forgets to set its format is caught.
const QString MARKUP = QStringLiteral("<b>x</b>");

// Judged by what the label lays out, not by its settings alone: a label that interprets the
// markup draws one bold "x", far narrower than the eight characters it was given.
void expect_shown_literally(const QLabel* label, const QString& shown) {
    // A null label, such as a findChild that found nothing, ends this helper before the pointer is
    // used. The fatal assertion returns from the helper only, so the calling loop goes on to its
    // next case.
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), shown);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    // Compares the hint with the advance of the literal string in the label's own font, so the
    // check does not depend on which font the platform picks.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(shown))
        << "the label lays out less than its literal text";
}

TEST(PlainLabel, MarkupIsShownAsItsCharacters) {
    std::unique_ptr<QLabel> label(plain_label(MARKUP));
    expect_shown_literally(label.get(), MARKUP);

    // The check above tells the two apart: the same text left to Qt's guess renders as markup.
    QLabel guessed(MARKUP);
    // If this failed, the width check would pass for rendered markup too and would prove nothing.
    EXPECT_LT(guessed.sizeHint().width(), guessed.fontMetrics().horizontalAdvance(MARKUP));
}

TEST(PlainLabel, OptionsNameWrapAndOwnTheLabel) {
    QWidget parent;
    // The parent deletes this label, so it is held by a raw pointer; the bare label further down
    // has no parent and needs the unique_ptr.
    QLabel* label = plain_label(MARKUP, {.object_name = QStringLiteral("fieldLabel"), .word_wrap = true,
                                         .parent = &parent});
    EXPECT_EQ(label->parent(), &parent);
    EXPECT_EQ(label->objectName(), QStringLiteral("fieldLabel"));
    EXPECT_TRUE(label->wordWrap());
    expect_shown_literally(label, MARKUP);

    // A null string and default options must still give a label, unnamed, unwrapped and without a
    // parent.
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
    // What the label should read for a given text. It defaults to the text itself; a case sets its
    // own when the widget adds words around it.
    std::function<QString(const QString& text)> shown = [](const QString& text) { return text; };
};

// Puts the widget under a unique_ptr and passes the label along without owning it. The label is
// part of the widget, or the widget itself, so it must not be used after the widget has gone.
template <class W>
std::pair<std::unique_ptr<QWidget>, QLabel*> owned(W* widget, QLabel* label) {
    return {std::unique_ptr<QWidget>(widget), label};
}

TEST(PlainLabel, SharedWidgetsShowOutsideTextLiterally) {
    const WidgetCase cases[] = {
        {"path picker", [](const QString& t) {
             auto* w = new PathPicker(t, QStringLiteral("Choose"));
             // Accessors are used where the widget has one; the dialog and home tile cases look
             // their label up by object name instead.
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
             // The text goes in as the second argument here, as the detail line is a separate
             // label from the one set_busy fills.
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
             // The pane adds its file count to the title. With no files loaded, the label must
             // read "<b>x</b> (0)", so the expected text is built the same way.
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
             // Only the log path carries markup, and the expected text has the "Log: " prefix in
             // front of it.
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
             // Value and key are separate labels, so each gets a case in which the markup sits in
             // its own column.
             return owned(card, card->findChild<QLabel*>(QStringLiteral("dialogValue")));
         }},
        {"dialog detail key", [](const QString& t) {
             QWidget* card = build_detail_table_card({{t, QStringLiteral("value")}});
             return owned(card, card->findChild<QLabel*>(QStringLiteral("dialogKey")));
         }},
        {"dialog title", [](const QString& t) {
             // The returned label is the whole widget, so it serves both as the owner and as the
             // label to check.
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
        // The widget stays bound until the end of the iteration, which keeps the label alive
        // through the check.
        auto [widget, label] = c.build(MARKUP);
        expect_shown_literally(label, c.shown(MARKUP));
    }
}

// A label's answers, each against the same question put to a label that measures as QLabel does.
void expect_sizes_of_qlabel(const QLabel& label, const QLabel& reference, const std::vector<int>& widths) {
    // Nonfatal checks throughout, so one run reports each differing hint and, by the streamed
    // number, each width that went wrong.
    EXPECT_EQ(label.sizeHint(), reference.sizeHint());
    EXPECT_EQ(label.minimumSizeHint(), reference.minimumSizeHint());
    for (const int width : widths) EXPECT_EQ(label.heightForWidth(width), reference.heightForWidth(width)) << width;
}

// The caller owns the result. Wrapping is switched on here, and a test that needs a single line
// must turn it off afterwards.
QLabel* reference_label(const QString& text) {
    auto* reference = new QLabel;
    reference->setTextFormat(Qt::PlainText);
    reference->setText(text);
    reference->setWordWrap(true);
    return reference;
}

// Reaches from the negative and zero widths, where no text fits, up to the largest width Qt allows
// a widget. The neighbours 119, 120 and 121 would show a rounding or off-by-one difference.
const std::vector<int> WIDTHS = {-1, 0, 1, 7, 40, 119, 120, 121, 180, 263, 300, 451, 640, 1200, QWIDGETSIZE_MAX};

// The texts a label must size as QLabel does, wrapped at widths where they wrap, just fit or fit with room,
// and on one line.
TEST(PlainLabel, LabelsAreSizedAsQLabelSizesThem) {
    const QString texts[] = {
        QString(),
        QStringLiteral("Open tool"),
        QStringLiteral("Keep two folders aligned with preview-first sync, mirror, and backup controls."),
        QStringLiteral("Supercalifragilisticexpialidocious-and-then-some-without-a-single-space"),
        QStringLiteral("Trailing spaces count only when the line breaks   "),
        QStringLiteral("   Leading spaces"),
        QStringLiteral("First line\nsecond line that is a good deal longer than the first\n\nafter a blank line"),
        QStringLiteral("Carriage\rreturn and\ttab\tstops"),
        QStringLiteral("A & B && C"),
        QStringLiteral("ffi fl WAVY Tj VA ... \u2014 \u00e9\u00e8 \u201cquoted\u201d"),
        QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, \u05d6\u05d4\u05d5 \u05d8\u05e7\u05e1\u05d8 "
                       "\u05d0\u05e8\u05d5\u05da \u05de\u05e1\u05e4\u05d9\u05e7 \u05db\u05d3\u05d9 \u05dc\u05e2\u05d8\u05d5\u05e3"),
        QStringLiteral("\u6587\u4ef6\u540c\u6b65\u548c\u91cd\u590d\u6587\u4ef6\u67e5\u627e\u5668\u4ee5\u53ca\u7167\u7247"
                       "\u5f52\u6863"),
    };
    // One change of settings, written once and applied to both labels of a pair, so the two can
    // differ only in how they measure.
    struct Setup {
        const char* name;
        std::function<void(QLabel&)> apply;
    };
    const Setup setups[] = {
        {"plain", [](QLabel&) {}},
        {"italic bold", [](QLabel& l) {
             QFont f = l.font();
             f.setItalic(true);
             f.setBold(true);
             f.setPointSize(17);
             l.setFont(f);
         }},
        {"style sheet box", [](QLabel& l) {
             // The box adds 9 + 2 + 4 = 15 pixels on the left and on the right, and 3 + 2 + 4 = 9
             // above and below. A label that measured its text alone would come out 30 pixels too
             // narrow and 18 too low.
             l.setStyleSheet(QStringLiteral("QLabel { font-size: 15px; padding: 3px 9px; border: 2px solid red; "
                                            "margin: 4px; }"));
         }},
        {"right, indent, margin", [](QLabel& l) {
             l.setAlignment(Qt::AlignRight | Qt::AlignBottom);
             // QLabel puts the indent on the edges the text is aligned to, here the right and the
             // bottom, while the margin applies to all four sides.
             l.setIndent(12);
             l.setMargin(5);
         }},
        {"centred in a frame", [](QLabel& l) {
             l.setAlignment(Qt::AlignCenter);
             l.setFrameStyle(QFrame::Panel | QFrame::Sunken);
             l.setLineWidth(3);
         }},
        {"width bounds", [](QLabel& l) {
             // The tested widths fall on both sides of these bounds: 40 lies below them, 180
             // between and 640 above.
             l.setMinimumWidth(90);
             l.setMaximumWidth(230);
         }},
    };
    // Runs 2 wrap modes, 6 setups and 12 texts, which makes 144 pairs of labels, each asked for
    // its height at 15 widths.
    for (const bool wrap : {true, false}) {
        for (const Setup& setup : setups) {
            for (const QString& text : texts) {
                // Names the combination in a failure message, since the checks themselves only
                // print sizes.
                SCOPED_TRACE(std::string(wrap ? "wrapped, " : "one line, ") + setup.name + ": " + text.toStdString());
                std::unique_ptr<QLabel> label(plain_label(text, {.word_wrap = wrap}));
                std::unique_ptr<QLabel> reference(reference_label(text));
                // reference_label() always wraps, so the one-line half of the runs has to undo
                // that.
                reference->setWordWrap(wrap);
                setup.apply(*label);
                setup.apply(*reference);
                expect_sizes_of_qlabel(*label, *reference, WIDTHS);
            }
        }
    }
}

// A label keeps what it measured; after any change that moves QLabel's own answer it must give the new
// answer, as a label that kept nothing does.
TEST(PlainLabel, SizesFollowEveryChangeOfTheLabel) {
    const QString text = QStringLiteral("Keep two folders aligned with preview-first sync, mirror, and backup controls.");
    struct Change {
        const char* name;
        std::function<void(QLabel&)> apply;
    };
    // Lives outside the loop, so it outlasts the labels that point to it as their buddy.
    QWidget buddy;
    const Change changes[] = {
        {"nothing", [](QLabel&) {}},
        {"text", [](QLabel& l) { l.setText(l.text() + QStringLiteral(" And a good deal more text to wrap.")); }},
        {"shorter text", [](QLabel& l) { l.setText(QStringLiteral("Short")); }},
        {"font", [](QLabel& l) {
             QFont f = l.font();
             // Works on the point size, which Qt reports as -1 for a font sized in pixels, so it
             // counts on the default font being sized in points.
             f.setPointSize(f.pointSize() * 2);
             l.setFont(f);
         }},
        {"style sheet font", [](QLabel& l) {
             l.setStyleSheet(QStringLiteral("QLabel { font-size: 31px; }"));
             // A label that has not been shown may not have taken up its style sheet's font yet;
             // polishing applies it before the sizes are asked for.
             l.ensurePolished();
         }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(40, 3, 40, 3); }},
        {"margin", [](QLabel& l) { l.setMargin(25); }},
        {"indent", [](QLabel& l) { l.setIndent(60); }},
        {"frame", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); l.setLineWidth(9); }},
        {"minimum width", [](QLabel& l) { l.setMinimumWidth(260); }},
        {"maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
        {"alignment", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); l.setIndent(30); }},
        {"justified", [](QLabel& l) { l.setAlignment(Qt::AlignJustify); }},
        {"no wrap", [](QLabel& l) { l.setWordWrap(false); }},
        {"selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
        {"buddy", [&buddy](QLabel& l) {
             // With a buddy set, QLabel reads "&" as a mnemonic mark and "&&" as one visible
             // ampersand. The same string then takes about half the room, so the size changes
             // through the buddy alone.
             l.setText(QStringLiteral("&&&&&&&& &&&& &&&&&&&& && &&&&&&&&&&&& &&&&&&&&"));
             l.setBuddy(&buddy);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::unique_ptr<QLabel> label(plain_label(text, {.word_wrap = true}));
        std::unique_ptr<QLabel> before(reference_label(text));
        // This first round is what gives the label answers to keep. Without it the change would
        // meet a label that had measured nothing, and a stale size could not show.
        expect_sizes_of_qlabel(*label, *before, WIDTHS);
        change.apply(*label);
        // QLabel itself keeps its hints through some of these changes; a fresh one shows the answer they call for.
        std::unique_ptr<QLabel> after(reference_label(text));
        // The fresh label receives the same change before it is ever measured, so its answers come
        // from the new state alone.
        change.apply(*after);
        expect_sizes_of_qlabel(*label, *after, WIDTHS);
    }
}

} // namespace
} // namespace quillmere::shell
