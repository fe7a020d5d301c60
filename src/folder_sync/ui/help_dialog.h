#pragma once

// The searchable "Folder Sync Help" dialog. GUI thread only.

#include "folder_sync/ui/help_sections.h"

#include <QDialog>
#include <QFrame>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;

namespace quillmere::folder_sync::ui {

// The card of one section.
class HelpSectionCard : public QFrame {
    Q_OBJECT

public:
    explicit HelpSectionCard(const HelpSection& section, QWidget* parent = nullptr);

    const HelpSection& section() const { return section_; }
    // needle: an already lower-cased query; empty matches.
    bool matches(const QString& needle) const;

private:
    HelpSection section_;
    QString search_text_;
};

class FolderSyncHelpDialog : public QDialog {
    Q_OBJECT

public:
    FolderSyncHelpDialog(QWidget* parent, std::function<void()> open_docs, std::function<void()> open_website,
                         std::function<void()> open_support, std::function<void()> open_managed_network_settings);

    QLineEdit* search_input() const { return search_input_; }
    QLabel* results_label() const { return results_label_; }
    const std::vector<HelpSectionCard*>& cards() const { return cards_; }
    // Shows the matching cards in their fixed order and updates the results line.
    void apply_search(const QString& typed);

private:
    QLineEdit* search_input_ = nullptr;
    QLabel* results_label_ = nullptr;
    std::vector<HelpSectionCard*> cards_;
};

// Builds the dialog (does not show it); the callbacks serve the four quick-link buttons in order.
FolderSyncHelpDialog* build_help_dialog(QWidget* parent, std::function<void()> open_docs,
                                        std::function<void()> open_website, std::function<void()> open_support,
                                        std::function<void()> open_managed_network_settings);

// Runs a dialog modally, then deletes it unless its owner went away with it meanwhile.
int run_dialog_and_dispose(QDialog* dialog);

} // namespace quillmere::folder_sync::ui
