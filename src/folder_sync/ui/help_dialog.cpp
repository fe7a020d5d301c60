/*
 * Builds a modal help dialog with link buttons, a search field and one card per help section, and
 * filters the cards as the person types. Each change of the search text goes through
 * apply_search(), which normalises the query, asks every card whether it matches, hides the others
 * and rewrites the results line. Cards are created once and only shown or hidden, so their order
 * stays that of HELP_SECTIONS. A separate helper runs a heap-allocated dialog and deletes it
 * afterwards.
 */
#include "folder_sync/ui/help_dialog.h"

#include "shell/core/app_metadata.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_style.h"
#include "shell/ui/plain_label.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere::folder_sync::ui {
namespace {

QLabel* wrapped(const QString& text, const char* object_name) {
    return shell::plain_label(text, {.object_name = QString::fromLatin1(object_name), .word_wrap = true});
}

} // namespace

// The searchable text is worked out once here, so a keystroke costs each card only a substring
// test. The card keeps its own copy of the section.
HelpSectionCard::HelpSectionCard(const HelpSection& section, QWidget* parent)
    : QFrame(parent), section_(section), search_text_(help_search_text(section)) {
    setObjectName(QStringLiteral("helpSectionCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);
    layout->addWidget(wrapped(section.title, "helpSectionTitle"));
    layout->addWidget(wrapped(section.summary, "helpSectionSummary"));
    for (const QString& topic : section.topics) {
        layout->addWidget(wrapped(QStringLiteral("- ") + topic, "helpSectionTopic"));
    }
}

// contains() is case-sensitive here, so a needle with capitals could miss text that differs only
// in case. The needle is matched as one piece: "mir" finds "mirror", while two words match only
// where they stand together in that order.
bool HelpSectionCard::matches(const QString& needle) const {
    return needle.isEmpty() || search_text_.contains(needle);
}

FolderSyncHelpDialog::FolderSyncHelpDialog(QWidget* parent, std::function<void()> open_docs,
                                           std::function<void()> open_website, std::function<void()> open_support,
                                           std::function<void()> open_managed_network_settings)
    : QDialog(parent) {
    setObjectName(QStringLiteral("helpDialog"));
    setWindowTitle(QStringLiteral("Folder Sync Help"));
    setModal(true);
    resize(860, 720);
    setMinimumSize(760, 620);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);

    auto* hero = new QFrame;
    hero->setObjectName(QStringLiteral("helpHeroCard"));
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->setContentsMargins(20, 20, 20, 20);
    hero_layout->setSpacing(10);
    hero_layout->addWidget(
        shell::plain_label(QStringLiteral("Folder Sync Help"), {.object_name = QStringLiteral("dialogTitle")}));
    hero_layout->addWidget(wrapped(QStringLiteral("Search Folder Sync topics, review current sync behavior, and open "
                                                  "the full website docs when you need deeper guidance."),
                                   "helpHeroSummary"));
    auto* links = new QHBoxLayout;
    links->setSpacing(10);
    // The order here is the order on screen, and the first entry gets the primary look in the loop
    // below.
    const std::pair<const char*, std::function<void()>> quick_links[] = {{"Open docs", std::move(open_docs)},
                                                                         {"Website", std::move(open_website)},
                                                                         {"Support Quillmere", std::move(open_support)},
                                                                         {"Managed network settings",
                                                                          std::move(open_managed_network_settings)}};
    QList<QAbstractButton*> buttons;
    for (const auto& [label, callback] : quick_links) {
        auto* button = new QPushButton(QString::fromLatin1(label));
        // The list is empty only on the first pass, so "Open docs" becomes the primary button and
        // the other three secondary.
        button->setObjectName(buttons.isEmpty() ? QStringLiteral("syncPrimaryButton")
                                                : QStringLiteral("secondaryButton"));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the search
        // field could then press one of these links.
        button->setAutoDefault(false);
        // The slot keeps its own copy of the callback because quick_links is gone once the
        // constructor returns. An empty callback is skipped, since calling an empty std::function
        // throws; its button then does nothing.
        connect(button, &QPushButton::clicked, this, shell::guarded_slot([callback = callback] {
                    if (callback) callback();
                }));
        links->addWidget(button);
        buttons.append(button);
    }
    links->addStretch(1);
    shell::normalize_button_row(buttons);
    hero_layout->addLayout(links);
    layout->addWidget(hero);

    search_input_ = new QLineEdit;
    search_input_->setObjectName(QStringLiteral("helpSearchInput"));
    search_input_->setClearButtonEnabled(true);
    search_input_->setPlaceholderText(QStringLiteral("Search help topics, modes, excludes, preview, mirror..."));
    layout->addWidget(search_input_);

    // Left empty until the apply_search() call at the end of the constructor fills it.
    results_label_ = wrapped(QString(), "mutedLabel");
    layout->addWidget(results_label_);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the card column follow the width of the viewport, so the wrapped texts reflow when the
    // dialog is resized.
    scroll->setWidgetResizable(true);
    auto* cards_host = new QWidget;
    auto* cards_layout = new QVBoxLayout(cards_host);
    cards_layout->setContentsMargins(0, 4, 0, 4);
    cards_layout->setSpacing(12);
    for (const HelpSection& section : HELP_SECTIONS) {
        auto* card = new HelpSectionCard(section);
        cards_layout->addWidget(card);
        // cards_ holds plain pointers for filtering; the widgets belong to cards_host and die with
        // the dialog.
        cards_.push_back(card);
    }
    // Hidden cards take no room, so this stretch takes up what is left and keeps a few matches at
    // the top.
    cards_layout->addStretch(1);
    scroll->setWidget(cards_host);
    layout->addWidget(scroll, 1);

    QLabel* footer = wrapped(QStringLiteral("Docs: %1   Website: %2   Support: %3")
                                 .arg(shell::APP_DOCS_URL, shell::APP_WEBSITE_URL, shell::APP_SUPPORT_URL),
                             "mutedLabel");
    footer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(footer);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so clicking it arrives as rejected and ends exec()
    // with QDialog::Rejected.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    connect(search_input_, &QLineEdit::textChanged, this,
            shell::guarded_slot([this](const QString& text) { apply_search(text); }));
    // No text change has happened yet, so this first call shows all cards and fills the results
    // line. It needs cards_ and results_label_ to be set.
    apply_search(QString());
}

// The count comes from the match results and not from isVisible(), which is false for every card
// until the dialog is shown and would give 0 in the constructor's call. The results line receives
// the text as typed, while the cards receive the normalised needle.
void FolderSyncHelpDialog::apply_search(const QString& typed) {
    const QString needle = help_query(typed);
    int shown = 0;
    for (HelpSectionCard* card : cards_) {
        const bool match = card->matches(needle);
        card->setHidden(!match);
        if (match) ++shown;
    }
    results_label_->setText(help_results_text(shown, static_cast<int>(cards_.size()), typed));
}

// The dialog must be non-null and created with new, and the caller must not use the pointer
// afterwards. exec() runs a nested event loop in which the parent can be destroyed and take the
// dialog along; QPointer then turns null and prevents a second delete.
int run_dialog_and_dispose(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    if (guard) delete guard.data();
    return result;
}

// The four callbacks share one type, so swapping two of them still compiles and only shows up as a
// button opening the wrong thing.
FolderSyncHelpDialog* build_help_dialog(QWidget* parent, std::function<void()> open_docs,
                                        std::function<void()> open_website, std::function<void()> open_support,
                                        std::function<void()> open_managed_network_settings) {
    return new FolderSyncHelpDialog(parent, std::move(open_docs), std::move(open_website), std::move(open_support),
                                    std::move(open_managed_network_settings));
}

} // namespace quillmere::folder_sync::ui
