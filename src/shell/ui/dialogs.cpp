/*
 * Builds the application's modal dialogs and turns the user's choice into a return value. Each
 * starts from base_dialog, gets titles and cards in its column layout and ends with a row of
 * buttons. The message, confirmation and action dialogs then fix their height, which has to follow
 * the content because it is measured from it. run_and_dispose blocks until the dialog closes and
 * deletes it, so answers are taken from the exec() result or from a local that a button filled in
 * before closing. The about dialog is only built here and returned for the caller to run.
 */
#include "shell/ui/dialogs.h"

#include "shell/core/app_metadata.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/plain_label.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSysInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::shell {
namespace {

// Nothing to attach to: every system but macOS, and macOS under the minimal or offscreen platform.
class NoDialogAttachment final : public MacOSDialogAttachment {
public:
    // False leaves attached_ unset in MacOSFramedDialog, so done() and the destructor skip
    // detach() and the next show asks again.
    bool attach(QWidget*, QWidget*) override { return false; }
    void detach() override {}
};

QVBoxLayout* card_layout(QWidget* card) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    return layout;
}

// Runs a dialog built here and disposes of it; the owner may go away while it runs.
int run_and_dispose(QDialog* dialog) {
    // exec() runs a nested event loop in which the owner can be destroyed, taking its child dialog
    // along. The guard is then null and a second delete is avoided. After this call the caller's
    // dialog and layout pointers are dangling in either case.
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    if (guard) delete guard.data();
    return result;
}

QLabel* wrapped_label(const QString& text, const char* object_name) {
    return plain_label(text, {.object_name = QString::fromLatin1(object_name), .word_wrap = true});
}

// Title, optional subtitle and the summary card shared by the message and confirmation dialogs.
void add_message_content(QVBoxLayout* layout, const QString& title, const std::optional<QString>& subtitle,
                         const QString& summary) {
    layout->addWidget(dialog_title_label(title));
    if (subtitle && !subtitle->isEmpty()) layout->addWidget(dialog_summary_label(*subtitle));
    layout->addWidget(build_description_card(summary));
}

} // namespace

std::unique_ptr<MacOSDialogAttachment> make_dialog_attachment() {
    // The AppKit attachment is built on macOS only; this build has none, so every dialog is an
    // ordinary modal dialog centred over its owner.
    return std::make_unique<NoDialogAttachment>();
}

// A null attachment is replaced by the default one, so attachment_ is set for the dialog's whole
// life and the other methods use it without a check. The parent link to the owner also means that
// the owner's destruction deletes the dialog.
MacOSFramedDialog::MacOSFramedDialog(QWidget* owner, std::unique_ptr<MacOSDialogAttachment> attachment)
    : QDialog(owner), attachment_(attachment ? std::move(attachment) : make_dialog_attachment()) {
    setModal(true);
}

// Covers a dialog destroyed while still shown, where done() had no chance to detach it.
MacOSFramedDialog::~MacOSFramedDialog() {
    if (attached_) attachment_->detach();
}

void MacOSFramedDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The owner may be a widget deep inside a window; placing and attaching need its top-level
    // window. Without an owner the dialog stays where the system puts it.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner == nullptr) return;
    // Puts centre on centre. With the owner's frame centred at (800, 500) and a dialog of 440 x
    // 300, rect().center() is (219, 149), so the dialog moves to (581, 351).
    move(owner->frameGeometry().center() - rect().center());
    // A dialog can be shown more than once; the flag keeps an attached one from being attached
    // twice.
    if (!attached_) attached_ = attachment_->attach(this, owner);
}

// Detaches while the dialog is still visible, before QDialog::done() hides it. Clearing the flag
// stops the destructor from detaching again and lets a later show attach anew.
void MacOSFramedDialog::done(int result) {
    if (attached_) {
        attachment_->detach();
        attached_ = false;
    }
    QDialog::done(result);
}

// Maps an action's result to the way its dialog closes: these results accept, and any other
// string, an unknown one included, rejects. A new action that should count as accepted has to be
// added here.
bool result_accepts(const QString& result) {
    return result == QLatin1StringView("accept") || result == QLatin1StringView("email") ||
           result == QLatin1StringView("export");
}

// The width is only a minimum at this point; set_fixed_dialog_height later makes it exact for the
// dialogs that use it. The dialog comes back unshown, and whoever calls this has to see to its
// disposal, since a null owner leaves it without a parent.
BaseDialog base_dialog(QWidget* owner, const QString& object_name, const QString& window_title, int width) {
    auto* dialog = new MacOSFramedDialog(owner);
    dialog->setObjectName(object_name);
    dialog->setWindowTitle(window_title);
    dialog->setMinimumWidth(width);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(18);
    return {dialog, layout};
}

QLabel* dialog_title_label(const QString& text) {
    QLabel* label = wrapped_label(text, "dialogTitle");
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("disableLabelSelection", true);
    return label;
}

QLabel* dialog_summary_label(const QString& text) {
    QLabel* label = wrapped_label(text, "aboutSubtitle");
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* description_label(const QString& text, Qt::Alignment alignment) {
    // The paragraph's HTML needs its own alignment besides the label's. Horizontal centring is
    // tested first, then right; anything else, such as AlignLeft | AlignTop or justified text,
    // becomes "left".
    const char* align = alignment.testFlag(Qt::AlignHCenter) ? "center"
                        : alignment.testFlag(Qt::AlignRight)  ? "right"
                                                              : "left";
    // The text is escaped because the label shows rich text: "a < b" must appear as written and
    // not be parsed as a tag. Both values go through one arg() call, so a "%1" inside the text
    // isn't taken for a placeholder.
    auto* label = new QLabel(QStringLiteral("<p style=\"line-height: 130%; margin: 0; text-align: %1;\">%2</p>")
                                 .arg(QLatin1StringView(align), text.toHtmlEscaped()));
    label->setObjectName(QStringLiteral("dialogDescription"));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

QLabel* detail_value_label(const QString& text) {
    QLabel* label = plain_label(text, {.object_name = QStringLiteral("dialogValue")});
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// One entry for each line that isn't blank, trimmed: "One\r\n\r\n  Two " gives "One" and "Two".
// Text that is empty or all white space gives a single empty entry, so the result has at least one
// element and a card built from it at least one label.
QStringList description_paragraphs(const QString& text) {
    QStringList paragraphs;
    // "\r\n" comes first in the pattern so that a Windows line end is matched as one break and not
    // as two.
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : text.split(line_break)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) paragraphs.append(trimmed);
    }
    if (paragraphs.isEmpty()) paragraphs.append(text.trimmed());
    return paragraphs;
}

// Paragraphs become separate labels, so the gap between them is the card's layout spacing. Their
// shared object name, set in description_label, is how fit_description_heights finds them later.
QWidget* build_description_card(const QString& text, Qt::Alignment alignment) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("dialogDetails"));
    QVBoxLayout* layout = card_layout(card);
    for (const QString& paragraph : description_paragraphs(text)) {
        layout->addWidget(description_label(paragraph, alignment));
    }
    return card;
}

QWidget* build_detail_table_card(const std::vector<std::pair<QString, QString>>& rows) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("dialogDetails"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    // The key column keeps at least 138 pixels and takes no extra space; the value column gets all
    // the rest, and long values wrap inside it.
    grid->setColumnMinimumWidth(0, 138);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const auto& [key, value] : rows) {
        QLabel* key_label = plain_label(key, {.object_name = QStringLiteral("dialogKey")});
        QLabel* value_label = detail_value_label(value);
        value_label->setWordWrap(true);
        grid->addWidget(key_label, row, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(value_label, row, 1, Qt::AlignTop | Qt::AlignRight);
        ++row;
    }
    return card;
}

// A click first stores the action's result, if an outcome was given, and then closes the dialog,
// so the result is in place when exec() returns. The outcome is held as a plain pointer and must
// live as long as the buttons can be clicked. The buttons have no parent until the caller adds the
// returned row to the dialog's layout.
QHBoxLayout* build_dialog_actions(QDialog* dialog, const std::vector<DialogAction>& actions, DialogOutcome* outcome,
                                  bool match_button_widths) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    QList<QAbstractButton*> buttons;
    for (const DialogAction& action : actions) {
        auto* button = new QPushButton(action.label);
        button->setObjectName(action.object_name);
        // Only the chosen button may become the default, also when another one has the focus.
        button->setAutoDefault(action.is_default);
        button->setDefault(action.is_default);
        // The dialog is the context object, so the connection ends with it. The result is copied
        // into the handler because the actions vector is often a temporary that is gone by the
        // time of a click.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, outcome, result = action.result] {
            if (outcome != nullptr) (*outcome)[QStringLiteral("action")] = result;
            if (result_accepts(result)) {
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        row->addWidget(button);
        buttons.append(button);
    }
    row->addStretch(1);
    normalize_button_row(buttons, match_button_widths);
    return row;
}

// Gives each description label the height its wrapped text needs at the width it will really get.
// A 440 pixel dialog with side margins of 24 has a content width of 392; a card with margins of 16
// leaves 360 for the text. Measuring at the wider value could count too few lines and cut off the
// last one.
void fit_description_heights(QDialog* dialog, int content_width) {
    for (QLabel* label : dialog->findChildren<QLabel*>(QStringLiteral("dialogDescription"))) {
        int width = content_width;
        if (QWidget* card = label->parentWidget(); card != nullptr && card->layout() != nullptr) {
            const QMargins margins = card->layout()->contentsMargins();
            width -= margins.left() + margins.right();
        }
        label->setFixedHeight(std::max(label->minimumSizeHint().height(), label->heightForWidth(width)));
    }
}

// Fixes width and height in dependent steps: the width decides how text wraps, the wrapped labels
// decide their heights, and the layout adds those up. Widgets added afterwards aren't counted, so
// call this once the content is complete.
void set_fixed_dialog_height(QDialog* dialog, QVBoxLayout* layout, int width) {
    // Heights are measured with the stylesheet's fonts, which apply only once polished.
    dialog->ensurePolished();
    dialog->setFixedWidth(width);
    const QMargins margins = layout->contentsMargins();
    const int content_width = width - margins.left() - margins.right();
    if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle")); title != nullptr) {
        title->setFixedHeight(std::max(title->minimumSizeHint().height(), title->heightForWidth(content_width)));
    }
    fit_description_heights(dialog, content_width);
    // Makes the layout take in the label heights just set before its total is read.
    layout->activate();
    int height = layout->totalHeightForWidth(width);
    // A layout whose height doesn't depend on its width gives no usable value above, so its size
    // hint serves instead.
    if (height <= 0) height = layout->sizeHint().height();
    dialog->setFixedHeight(height);
}

void show_message_dialog(QWidget* owner, const MessageDialogOptions& options) {
    auto [dialog, layout] = base_dialog(owner, QStringLiteral("standardDialog"), options.window_title, options.width);
    add_message_content(layout, options.title, options.subtitle, options.summary);
    layout->addLayout(build_dialog_actions(
        dialog, {DialogAction{.label = options.accept_label, .result = QStringLiteral("accept"), .is_default = true}}));
    set_fixed_dialog_height(dialog, layout, options.width);
    run_and_dispose(dialog);
}

// True only for the accept button, which is also the default, so Enter confirms. Cancel, Escape
// and closing the window give false, and so does an owner destroyed while the question is open,
// because exec() then reports a rejection.
bool ask_confirmation_dialog(QWidget* owner, const ConfirmationDialogOptions& options) {
    auto [dialog, layout] = base_dialog(owner, QStringLiteral("standardDialog"), options.window_title, options.width);
    add_message_content(layout, options.title, options.subtitle, options.summary);
    layout->addLayout(build_dialog_actions(
        dialog, {DialogAction{.label = options.cancel_label, .result = QStringLiteral("reject")},
                 DialogAction{.label = options.accept_label,
                              .result = QStringLiteral("accept"),
                              .object_name = options.accept_object_name,
                              .is_default = true}}));
    set_fixed_dialog_height(dialog, layout, options.width);
    // Has to come before the run, which blocks until the dialog is closed.
    if (options.dialog_opened) options.dialog_opened(dialog);
    return run_and_dispose(dialog) == QDialog::Accepted;
}

std::optional<QString> ask_action_dialog(QWidget* owner, const ActionDialogOptions& options) {
    auto [dialog, layout] = base_dialog(owner, QStringLiteral("standardDialog"), options.window_title, options.width);
    layout->addWidget(dialog_title_label(options.title));
    layout->addWidget(build_description_card(
        options.summary, options.left_align_description ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignHCenter | Qt::AlignTop));
    DialogOutcome outcome;
    layout->addLayout(build_dialog_actions(dialog, options.actions, &outcome));
    set_fixed_dialog_height(dialog, layout, options.width);
    run_and_dispose(dialog);
    const auto found = outcome.find(QStringLiteral("action"));
    // No button was clicked: the dialog was closed by Escape or its window control. This differs
    // from a button whose result is "reject", which comes back as that string.
    if (found == outcome.end()) return std::nullopt;
    return found->second;
}

// Gives a system name and processor, for example "Linux (x86_64)". A kernel without a name of its
// own here just gets a capital first letter: "freebsd" becomes "Freebsd".
QString about_platform_text() {
    const QString kernel = QSysInfo::kernelType();
    QString system;
    if (kernel == QLatin1StringView("darwin")) {
        system = QStringLiteral("Darwin");
    } else if (kernel == QLatin1StringView("winnt")) {
        system = QStringLiteral("Windows");
    } else if (kernel == QLatin1StringView("linux")) {
        system = QStringLiteral("Linux");
    } else {
        system = kernel.isEmpty() ? kernel : kernel.left(1).toUpper() + kernel.mid(1);
    }
    return system + QStringLiteral(" (") + QSysInfo::currentCpuArchitecture() + QStringLiteral(")");
}

// The dialog isn't run or deleted here. The owner, if there is one, deletes it at the latest when
// it is destroyed itself; with a null owner that is left entirely to the caller. No height is
// fixed, so the layout decides it.
QDialog* build_about_dialog(QWidget* owner) {
    auto [dialog, layout] =
        base_dialog(owner, QStringLiteral("standardDialog"), QStringLiteral("About ") + APP_DISPLAY_NAME, 420);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("brandIcon"));
    logo->setFixedSize(40, 40);
    logo->setAlignment(Qt::AlignCenter);
    const AppLogoProvider* provider = nullptr;
    if (owner != nullptr) {
        // The owner can offer its own logo by also implementing AppLogoProvider. The cast goes
        // from a widget to that separate interface, so it needs the run-time type; if the owner
        // itself has none, its top-level window is tried, and after that the logo from the icon
        // files is used.
        provider = dynamic_cast<const AppLogoProvider*>(owner);
        if (provider == nullptr) provider = dynamic_cast<const AppLogoProvider*>(owner->window());
    }
    logo->setPixmap(provider != nullptr ? provider->app_logo_pixmap(40) : app_logo_pixmap(40));
    header->addWidget(logo, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    QLabel* product = plain_label(APP_DISPLAY_NAME, {.object_name = QStringLiteral("dialogTitle")});
    product->setProperty("disableLabelSelection", true);
    names->addWidget(product);
    names->addWidget(wrapped_label(QStringLiteral("Sync folders. Clean duplicates. Review large files. Stay local."),
                                   "aboutSubtitle"));
    header->addLayout(names, 1);
    layout->addLayout(header);

    layout->addWidget(dialog_summary_label(QStringLiteral("Local-first file tools for sync, cleanup, and review.")));
    layout->addWidget(build_detail_table_card({{QStringLiteral("Version"), QString(APP_VERSION)},
                                               {QStringLiteral("Platform"), about_platform_text()},
                                               {QStringLiteral("Bundle ID"), QString(BUNDLE_IDENTIFIER)}}));
    layout->addLayout(build_dialog_actions(
        dialog, {DialogAction{.label = QStringLiteral("Close"), .result = QStringLiteral("accept"), .is_default = true}}));
    return dialog;
}

// Returns "support" or "dismiss". The buttons are wired by hand instead of through
// build_dialog_actions, and the height is left to the layout.
QString show_support_prompt_dialog(QWidget* owner, const std::function<void()>& open_support) {
    auto [dialog, layout] =
        base_dialog(owner, QStringLiteral("supportPromptDialog"), QStringLiteral("Support Quillmere"), 560);
    layout->setSpacing(16);

    auto* hero = new QFrame;
    hero->setObjectName(QStringLiteral("supportPromptHero"));
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(22, 20, 22, 20);
    hero_layout->setSpacing(7);
    hero_layout->addWidget(wrapped_label(QStringLiteral("KEEP QUILLMERE GROWING"), "supportPromptEyebrow"));
    hero_layout->addWidget(wrapped_label(QStringLiteral("Quillmere helped you get it done."), "supportPromptTitle"));
    hero_layout->addWidget(wrapped_label(
        QStringLiteral("If it saved you time today, your support helps keep Quillmere reliable, thoughtful, and improving."),
        "supportPromptSummary"));
    layout->addWidget(hero);

    auto* impact = new QFrame;
    impact->setObjectName(QStringLiteral("supportPromptImpactCard"));
    auto* impact_layout = new QVBoxLayout(impact);
    impact_layout->setContentsMargins(18, 16, 18, 16);
    impact_layout->setSpacing(10);
    impact_layout->addWidget(wrapped_label(QStringLiteral("Your support helps fund"), "supportPromptImpactTitle"));
    auto* highlights = new QHBoxLayout;
    highlights->setSpacing(8);
    const std::pair<const char*, const char*> items[] = {{"Safer releases", "More careful testing"},
                                                         {"Fewer rough edges", "A smoother daily workflow"},
                                                         {"Faster improvements", "More time for the details"}};
    for (const auto& [heading, line] : items) {
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("supportPromptHighlight"));
        auto* frame_layout = new QVBoxLayout(frame);
        frame_layout->setContentsMargins(12, 10, 12, 10);
        frame_layout->setSpacing(3);
        frame_layout->addWidget(wrapped_label(QString::fromUtf8(heading), "supportPromptHighlightTitle"));
        frame_layout->addWidget(wrapped_label(QString::fromUtf8(line), "supportPromptHighlightSummary"));
        // Equal stretch factors divide the row's width evenly between the highlights.
        highlights->addWidget(frame, 1);
    }
    impact_layout->addLayout(highlights);
    layout->addWidget(impact);

    layout->addWidget(wrapped_label(
        QStringLiteral("No pressure \u2014 you can support Quillmere whenever it feels right."), "supportPromptNote"));

    // The starting value is the answer for every way out except the support button, so "Not now",
    // Escape and closing the window need no code of their own.
    QString result = QStringLiteral("dismiss");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* not_now = new QPushButton(QStringLiteral("Not now"));
    not_now->setObjectName(QStringLiteral("secondaryButton"));
    auto* support = new QPushButton(QStringLiteral("Support Quillmere"));
    support->setObjectName(QStringLiteral("syncPrimaryButton"));
    not_now->setAutoDefault(false);
    support->setDefault(true);
    QObject::connect(not_now, &QPushButton::clicked, dialog, &QDialog::reject);
    // The result is captured by reference, which holds because the dialog runs inside this
    // function. It is written before accept() ends that run.
    QObject::connect(support, &QPushButton::clicked, dialog, [dialog = dialog, &result] {
        result = QStringLiteral("support");
        dialog->accept();
    });
    buttons->addWidget(not_now);
    buttons->addWidget(support);
    normalize_button_row({not_now, support}, true);
    layout->addLayout(buttons);

    run_and_dispose(dialog);
    // The callback runs after the dialog is gone, so nothing modal is in front of what it opens.
    // An empty callback is skipped, and the caller still learns the choice from the returned
    // string.
    if (result == QLatin1StringView("support") && open_support) open_support();
    return result;
}

} // namespace quillmere::shell
