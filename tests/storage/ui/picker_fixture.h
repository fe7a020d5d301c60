#pragma once

// The pickers against the fake providers, with the warnings and the folder name prompt answered by a script.

#include "storage/ui/dropbox_picker.h"
#include "storage/ui/google_drive_picker.h"

#include "support/cloud_fakes.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmere::storage::ui::testing {

class ScriptedDialogs final : public PickerDialogs {
public:
    void warn(QWidget*, const QString& title, const QString& text) override { warnings.emplace_back(title, text); }
    std::optional<QString> ask_folder_name(QWidget*, const QString& title, int) override {
        prompts.push_back(title);
        if (names.empty()) return std::nullopt;
        auto name = names.front();
        names.pop_front();
        return name;
    }

    std::vector<std::pair<QString, QString>> warnings;
    std::vector<QString> prompts;
    std::deque<std::optional<QString>> names;  // the answers, in order; none is Cancel
};

// Processes events until the condition holds; false when it still does not after `ms`.
bool wait_until(const std::function<bool()>& condition, int ms = 20000);

// Waits until the dialog has loaded and no job is with its worker.
bool wait_idle(const PickerDialog& dialog);

QStringList list_texts(const QListWidget* list);

// Double-clicks the folder list's row with that text.
bool open_folder(PickerDialog& dialog, const QString& name);

class PickerTest : public ::testing::Test {
protected:
    ~PickerTest() override;

    DropboxPickerServices dropbox_services();
    GoogleDrivePickerServices google_services();
    // Not shown yet; loading starts once the event loop runs.
    std::unique_ptr<CloudFolderPickerDialog> dropbox_picker(bool allow_create = true,
                                                            const std::optional<StorageLocation>& initial = std::nullopt);
    std::unique_ptr<CloudFolderPickerDialog> google_picker(bool allow_create = true);

    quillmere::testing::TempDataHome home_;
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    quillmere::testing::FakeDropboxAccount dropbox_;
    quillmere::testing::FakeGoogleAccount google_;
    // Clients are made on a thread other than the GUI thread.
    std::atomic<int> clients_made_{0};
    std::atomic<int> clients_made_on_gui_thread_{0};
};

} // namespace quillmere::storage::ui::testing
