/*
 * Works real dialogs the way a person would, by pressing their buttons and keys. The ask and show
 * calls block in their own event loop, so a test first queues its action with on_next_dialog and
 * then makes the call; in the other order nothing would close the dialog and the test would hang.
 * The action runs inside that loop and leaves what it saw in the test's locals, which are compared
 * once the call has returned. Tests that need no such loop build the widget directly and own it.
 */
#include "shell/ui/dialogs.h"

#include "shell/core/app_metadata.h"
#include "shell/ui/app_style.h"
#include "shell/ui/dialog_test_helpers.h"
#include "shell/ui/ui_test_helpers.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace quillmere::shell {
namespace {

using testing::button_with_text;
using testing::on_next_dialog;

// Searches the whole widget tree below root, not just its direct children, and gives an empty list
// when no label has that object name.
QStringList label_texts(QWidget* root, const QString& object_name) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>(object_name)) texts.append(label->text());
    return texts;
}

struct ParagraphCase {
    QString text;
    QStringList paragraphs;
};

// Lines are split at each newline, trimmed, and dropped when nothing is left: "First line\n\n
// Second line  \n" gives two paragraphs, not four. A text of whitespace alone still gives one
// empty paragraph, so the card keeps one label.
TEST(DialogKit, SummaryBecomesOneParagraphPerNonBlankLine) {
    const ParagraphCase cases[] = {
        {QStringLiteral("First line\nSecond line"), {QStringLiteral("First line"), QStringLiteral("Second line")}},
        {QStringLiteral("First line\n\n  Second line  \n"), {QStringLiteral("First line"), QStringLiteral("Second line")}},
        {QStringLiteral(""), {QString()}},
        {QStringLiteral(" \n\t\n"), {QString()}},
        {QStringLiteral("  only  "), {QStringLiteral("only")}},
    };
    for (const ParagraphCase& c : cases) {
        EXPECT_EQ(description_paragraphs(c.text), c.paragraphs) << c.text.toStdString();
        std::unique_ptr<QWidget> card(build_description_card(c.text));
        EXPECT_EQ(card->findChildren<QLabel*>(QStringLiteral("dialogDescription")).size(), c.paragraphs.size());
    }
}

// The description is rich text, with its alignment written into the text itself, so whatever comes
// from outside has to be escaped first. The other three labels are plain text and must hold the
// string unchanged, since escaping there would show the entities to the reader.
TEST(DialogKit, MarkupInOutsideTextIsShownAsText) {
    const QString markup = QStringLiteral("<b>bold</b> & <a href=\"x\">link</a>");
    std::unique_ptr<QLabel> description(description_label(markup));
    EXPECT_EQ(description->textFormat(), Qt::RichText);
    EXPECT_TRUE(description->text().contains(markup.toHtmlEscaped()));
    EXPECT_FALSE(description->text().contains(QStringLiteral("<b>")));
    EXPECT_TRUE(description->text().contains(QStringLiteral("text-align: center")));
    std::unique_ptr<QLabel> left(description_label(markup, Qt::AlignLeft | Qt::AlignTop));
    EXPECT_TRUE(left->text().contains(QStringLiteral("text-align: left")));

    for (QLabel* label : {dialog_title_label(markup), dialog_summary_label(markup), detail_value_label(markup)}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_EQ(label->text(), markup);
        delete label;
    }
}

// The returned action and the dialog's own result code are separate. Later returns "later" yet
// finishes as Rejected; of these three actions, the default one, Export, finishes as Accepted.
// Cancel and Escape share a result code, and the returned value tells them apart: "reject" against
// no value.
TEST(DialogKit, ActionDialogReturnsThePressedResultOrNone) {
    const std::vector<DialogAction> actions = {
        {.label = QStringLiteral("Cancel"), .result = QStringLiteral("reject")},
        {.label = QStringLiteral("Export"), .result = QStringLiteral("export"), .is_default = true},
        {.label = QStringLiteral("Later"), .result = QStringLiteral("later")},
    };
    struct Case {
        std::optional<QString> press;  // none: Escape
        std::optional<QString> expected;
        int dialog_result;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, QDialog::Rejected},
        {QStringLiteral("Export"), QStringLiteral("export"), QDialog::Accepted},
        {QStringLiteral("Cancel"), QStringLiteral("reject"), QDialog::Rejected},
        {QStringLiteral("Later"), QStringLiteral("later"), QDialog::Rejected},
    };
    for (const Case& c : cases) {
        // Neither QDialog::Rejected (0) nor QDialog::Accepted (1), so a finished signal that did
        // not arrive fails the comparison below.
        int finished_with = -1;
        on_next_dialog([&](QDialog* dialog) {
            // Connected before the press: click() runs its handlers before it returns, so a later
            // connection could miss the signal.
            QObject::connect(dialog, &QDialog::finished, [&](int result) { finished_with = result; });
            if (c.press) {
                button_with_text(dialog, *c.press)->click();
            } else {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        const std::optional<QString> result = ask_action_dialog(
            nullptr, {.window_title = QStringLiteral("W"), .title = QStringLiteral("T"), .summary = QStringLiteral("S"),
                      .actions = actions});
        EXPECT_EQ(result, c.expected) << c.press.value_or(QStringLiteral("Escape")).toStdString();
        EXPECT_EQ(finished_with, c.dialog_result);
    }
}

// Closing the window and pressing Escape count as cancel, so a caller can take false to mean that
// no consent was given. The accept button stays the default even when it carries the danger style.
TEST(DialogKit, ConfirmationIsTrueOnlyWhenAccepted) {
    struct Case {
        const char* how;
        bool expected;
    };
    const Case cases[] = {{"accept", true}, {"cancel", false}, {"close", false}, {"escape", false}};
    for (const Case& c : cases) {
        QDialog* opened = nullptr;
        on_next_dialog([&](QDialog* dialog) {
            // Holds only if the dialog_opened hook has already run with this same dialog; until
            // then the pointer is null.
            EXPECT_EQ(dialog, opened);
            QPushButton* cancel = button_with_text(dialog, QStringLiteral("Keep"));
            QPushButton* accept = button_with_text(dialog, QStringLiteral("Delete"));
            EXPECT_EQ(cancel->objectName(), QStringLiteral("secondaryButton"));
            EXPECT_FALSE(cancel->isDefault());
            EXPECT_EQ(accept->objectName(), QStringLiteral("dangerButton"));
            EXPECT_TRUE(accept->isDefault());
            EXPECT_EQ(label_texts(dialog, QStringLiteral("aboutSubtitle")), QStringList{QStringLiteral("Sub")});
            const std::string how = c.how;
            if (how == "accept") accept->click();
            if (how == "cancel") cancel->click();
            if (how == "close") dialog->close();
            if (how == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
        });
        const bool confirmed = ask_confirmation_dialog(
            nullptr, {.window_title = QStringLiteral("W"),
                      .title = QStringLiteral("T"),
                      .summary = QStringLiteral("S"),
                      .accept_label = QStringLiteral("Delete"),
                      .subtitle = QStringLiteral("Sub"),
                      .cancel_label = QStringLiteral("Keep"),
                      .accept_object_name = QStringLiteral("dangerButton"),
                      .dialog_opened = [&](QDialog* dialog) { opened = dialog; }});
        EXPECT_EQ(confirmed, c.expected) << c.how;
        EXPECT_NE(opened, nullptr);
    }
}

// A longer summary has to wrap inside the requested width of 460 and make the dialog taller. The
// long one is 27 characters repeated 30 times, 810 in all, which cannot fit on one line.
TEST(DialogKit, MessageDialogGrowsInHeightNotWidth) {
    const auto measure = [](const QString& summary, QStringList* subtitles = nullptr) {
        QSize size;
        on_next_dialog([&size, subtitles](QDialog* dialog) {
            size = dialog->size();
            if (subtitles) *subtitles = label_texts(dialog, QStringLiteral("aboutSubtitle"));
            QPushButton* ok = button_with_text(dialog, QStringLiteral("OK"));
            EXPECT_TRUE(ok->isDefault());
            EXPECT_EQ(ok->objectName(), QStringLiteral("secondaryButton"));
            ok->click();
        });
        show_message_dialog(nullptr, {.window_title = QStringLiteral("W"), .title = QStringLiteral("Title"),
                                      .summary = summary, .subtitle = QString(), .width = 460});
        return size;
    };
    // Starts with an entry, so an empty list afterwards proves that the labels were looked up and
    // none was found.
    QStringList subtitles{QStringLiteral("not read")};
    const QSize short_size = measure(QStringLiteral("Short."), &subtitles);
    EXPECT_TRUE(subtitles.isEmpty());  // an empty subtitle shows no label
    const QSize long_size = measure(QStringLiteral("A long summary that wraps. ").repeated(30));
    EXPECT_EQ(short_size.width(), 460);
    EXPECT_EQ(long_size.width(), 460);
    EXPECT_GT(long_size.height(), short_size.height());
}

// A stylesheet can change the title's font and with it the height the text needs, so this measures
// under the application's own. The layout must give the label at least what it asks for at its
// actual width, or the last lines would be cut off.
TEST(DialogKit, ALongTitleKeepsEveryWrappedLineUnderTheStylesheetFont) {
    // The stylesheet applies to the whole process, so it is put back below before other tests
    // measure anything.
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(warm_blue_stylesheet());
    int title_height = 0;
    int needed = 0;
    int line = 0;
    on_next_dialog([&](QDialog* dialog) {
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"));
        title_height = title->height();
        needed = title->heightForWidth(title->width());
        line = title->fontMetrics().lineSpacing();
        dialog->accept();
    });
    show_message_dialog(nullptr, {.window_title = QStringLiteral("W"),
                                  .title = QStringLiteral("A title long enough to wrap onto several lines ").repeated(3),
                                  .summary = QStringLiteral("S")});
    qApp->setStyleSheet(before);
    // Guards the next check, which a title on a single line could pass without any wrapping being
    // tested.
    EXPECT_GE(needed, 3 * line);  // the title really wraps
    EXPECT_GE(title_height, needed);
}

TEST(DialogKit, DialogIsCentredOverItsOwner) {
    QMainWindow owner;
    owner.setGeometry(100, 80, 900, 640);
    owner.show();
    QPoint dialog_centre;
    on_next_dialog([&](QDialog* dialog) {
        dialog_centre = dialog->frameGeometry().center();
        dialog->accept();
    });
    show_message_dialog(&owner, {.window_title = QStringLiteral("W"), .title = QStringLiteral("T"),
                                 .summary = QStringLiteral("S")});
    const QPoint owner_centre = owner.frameGeometry().center();
    // The distance is |dx| + |dy|: 10 across and 14 down just passes, 15 across and 10 down does
    // not. Both centres include the window frame.
    EXPECT_LE((dialog_centre - owner_centre).manhattanLength(), 24)
        << dialog_centre.x() << "," << dialog_centre.y() << " vs " << owner_centre.x() << "," << owner_centre.y();
}

// Writes down the calls in the order they arrive. The dialog owns this object, so the list stays
// with the test, which declares it before the dialog so that it outlives both.
class RecordingAttachment : public MacOSDialogAttachment {
public:
    explicit RecordingAttachment(QStringList* calls) : calls_(calls) {}
    bool attach(QWidget*, QWidget* owner) override {
        // A missing owner gets a different word, so "attach" in the expected list also proves that
        // the owner was passed on.
        calls_->append(owner != nullptr ? QStringLiteral("attach") : QStringLiteral("attach-none"));
        return true;
    }
    void detach() override { calls_->append(QStringLiteral("detach")); }

private:
    QStringList* calls_;
};

// Whoever listens to finished must find the dialog already detached from its owner. Both show()
// and reject() do their part before they return, so the list can be compared at once.
TEST(DialogKit, FramedDialogDetachesBeforeItFinishes) {
    QMainWindow owner;
    owner.show();
    QStringList calls;
    MacOSFramedDialog dialog(&owner, std::make_unique<RecordingAttachment>(&calls));
    QObject::connect(&dialog, &QDialog::finished, [&] { calls.append(QStringLiteral("finished")); });
    dialog.show();
    dialog.reject();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("attach"), QStringLiteral("detach"), QStringLiteral("finished")}));

    // The platform's own attachment attaches nothing here.
    EXPECT_FALSE(make_dialog_attachment()->attach(&dialog, &owner));
}

// Gives a solid red logo at whatever size is asked for, so one pixel is enough to show that the
// dialog used it.
class LogoOwner : public QMainWindow, public AppLogoProvider {
public:
    QPixmap app_logo_pixmap(int size) const override {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::red);
        return pixmap;
    }
};

// The dialog is built but not shown, so its labels can be read without an event loop. Keys and
// values are two lists matched by position, so a new row has to be added to both in the same
// place.
TEST(DialogKit, AboutDialogShowsVersionPlatformAndLogo) {
    QMainWindow plain_owner;
    std::unique_ptr<QDialog> about(build_about_dialog(&plain_owner));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Quillmere"));
    EXPECT_EQ(about->objectName(), QStringLiteral("standardDialog"));
    auto* logo = about->findChild<QLabel*>(QStringLiteral("brandIcon"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->pixmap().isNull());  // the application logo for an owner that offers none
    EXPECT_EQ(label_texts(about.get(), QStringLiteral("dialogKey")),
              (QStringList{QStringLiteral("Version"), QStringLiteral("Platform"), QStringLiteral("Bundle ID")}));
    EXPECT_EQ(label_texts(about.get(), QStringLiteral("dialogValue")),
              (QStringList{QString(APP_VERSION), about_platform_text(), QString(BUNDLE_IDENTIFIER)}));
    // The id a person reads here is the one the desktop knows the application by (entry, icon, window).
    EXPECT_EQ(QString(BUNDLE_IDENTIFIER), QString(DESKTOP_FILE_ID));
    EXPECT_TRUE(about_platform_text().startsWith(QStringLiteral("Linux (")));
    ASSERT_NE(button_with_text(about.get(), QStringLiteral("Close")), nullptr);

    LogoOwner logo_owner;
    std::unique_ptr<QDialog> from_provider(build_about_dialog(&logo_owner));
    const QImage image = from_provider->findChild<QLabel*>(QStringLiteral("brandIcon"))->pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(40, 40));
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
}

// The callback has to run after the prompt is gone, so that what it opens does not compete with a
// modal dialog. Escape and "Not now" both return "dismiss" without calling it.
TEST(DialogKit, SupportPromptOpensSupportOnlyAfterClosingOnSupport) {
    struct Case {
        const char* press;  // nullptr: Escape
        QString expected;
    };
    const Case cases[] = {{nullptr, QStringLiteral("dismiss")},
                          {"Not now", QStringLiteral("dismiss")},
                          {"Support Quillmere", QStringLiteral("support")}};
    for (const Case& c : cases) {
        int opened = 0;
        bool dialog_gone_when_opened = false;
        on_next_dialog([&](QDialog* dialog) {
            EXPECT_EQ(dialog->objectName(), QStringLiteral("supportPromptDialog"));
            EXPECT_EQ(label_texts(dialog, QStringLiteral("supportPromptHighlightTitle")).size(), 3);
            if (c.press) {
                button_with_text(dialog, QString::fromUtf8(c.press))->click();
            } else {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        const QString result = show_support_prompt_dialog(nullptr, [&] {
            ++opened;
            // Read inside the callback, because after the call has returned the prompt would be
            // gone in any case.
            dialog_gone_when_opened = QApplication::activeModalWidget() == nullptr;
        });
        EXPECT_EQ(result, c.expected) << (c.press ? c.press : "Escape");
        EXPECT_EQ(opened, c.expected == QLatin1StringView("support") ? 1 : 0);
        if (opened) { EXPECT_TRUE(dialog_gone_when_opened); }
    }
}

} // namespace
} // namespace quillmere::shell
