#pragma once

// The modal dialogs every window shows: messages, confirmations, named actions, About and
// the support prompt, and the building blocks the tool windows build their own dialogs from.
// GUI thread only. Looks come from object names and the application stylesheet.

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace quillmere::shell {

// Ties a dialog's native window to its owner's as an immovable child window (macOS). The
// default one attaches nothing: other systems, and the minimal and offscreen platforms.
class MacOSDialogAttachment {
public:
    virtual ~MacOSDialogAttachment() = default;
    // True when the dialog is now attached to the owner.
    virtual bool attach(QWidget* dialog, QWidget* owner) = 0;
    // Undoes attach; does nothing when nothing is attached.
    virtual void detach() = 0;
};

// The attachment of the running platform.
std::unique_ptr<MacOSDialogAttachment> make_dialog_attachment();

// A modal dialog centred over its owner at every show and attached to it where the platform can.
class MacOSFramedDialog : public QDialog {
    Q_OBJECT

public:
    explicit MacOSFramedDialog(QWidget* owner, std::unique_ptr<MacOSDialogAttachment> attachment = nullptr);
    ~MacOSFramedDialog() override;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<MacOSDialogAttachment> attachment_;
    bool attached_ = false;
};

struct DialogAction {
    QString label;
    QString result;
    QString object_name = QStringLiteral("secondaryButton");
    bool is_default = false;
    bool operator==(const DialogAction&) const = default;
};

// "accept", "email" and "export" close a dialog as accepted; every other result as rejected.
bool result_accepts(const QString& result);

// Filled by the buttons of build_dialog_actions: "action" -> the pressed button's result.
using DialogOutcome = std::map<QString, QString>;

struct BaseDialog {
    MacOSFramedDialog* dialog;
    QVBoxLayout* layout;
};
// The common frame; the width is the dialog's minimum width.
BaseDialog base_dialog(QWidget* owner, const QString& object_name, const QString& window_title, int width);

QLabel* dialog_title_label(const QString& text);
QLabel* dialog_summary_label(const QString& text);
// One paragraph as escaped rich text; the alignment picks center, right or left.
QLabel* description_label(const QString& text, Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignTop);
QLabel* detail_value_label(const QString& text);
// The non-blank lines of the text (or the trimmed text when it has none).
QStringList description_paragraphs(const QString& text);
QWidget* build_description_card(const QString& text, Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignTop);
QWidget* build_detail_table_card(const std::vector<std::pair<QString, QString>>& rows);
// A centred row of buttons; a press stores its result in the outcome (when given) and closes the dialog.
QHBoxLayout* build_dialog_actions(QDialog* dialog, const std::vector<DialogAction>& actions,
                                  DialogOutcome* outcome = nullptr, bool match_button_widths = false);
void fit_description_heights(QDialog* dialog, int content_width);
void set_fixed_dialog_height(QDialog* dialog, QVBoxLayout* layout, int width);

struct MessageDialogOptions {
    QString window_title;
    QString title;
    QString summary;
    std::optional<QString> subtitle{};
    QString accept_label = QStringLiteral("OK");
    int width = 460;
};
void show_message_dialog(QWidget* owner, const MessageDialogOptions& options);

struct ConfirmationDialogOptions {
    QString window_title;
    QString title;
    QString summary;
    QString accept_label;
    std::optional<QString> subtitle{};
    QString cancel_label = QStringLiteral("Cancel");
    QString accept_object_name = QStringLiteral("syncPrimaryButton");
    int width = 460;
    std::function<void(QDialog*)> dialog_opened{};
};
// True only when the dialog was accepted.
bool ask_confirmation_dialog(QWidget* owner, const ConfirmationDialogOptions& options);

struct ActionDialogOptions {
    QString window_title;
    QString title;
    QString summary;
    std::vector<DialogAction> actions;
    int width = 460;
    bool left_align_description = false;
};
// The pressed button's result; none when the dialog closed without a button.
std::optional<QString> ask_action_dialog(QWidget* owner, const ActionDialogOptions& options);

// Windows that supply the brand logo to the About dialog implement this.
class AppLogoProvider {
public:
    virtual ~AppLogoProvider() = default;
    virtual QPixmap app_logo_pixmap(int size) const = 0;
};

// The caller runs the returned dialog (it is a child of the owner).
QDialog* build_about_dialog(QWidget* owner);
// "Platform" row: the system's name and its architecture, as in "Linux (x86_64)".
QString about_platform_text();

// "support" or "dismiss"; open_support runs after the dialog has closed, for "support" only.
QString show_support_prompt_dialog(QWidget* owner, const std::function<void()>& open_support);

} // namespace quillmere::shell
