#pragma once

// Open and Reveal for the rows the preview tables show. A row belongs to the source folder, or to the
// target folder when it is a target-only row; which folder that was is fixed when the rows are shown, so an
// edited form field never redirects a row to another file. The work of an action (the file checks, the
// desktop, the reveal command and its wait) runs on a pool thread; its outcome is told on the GUI thread.

#include "shell/core/preview_file_row.h"
#include "shell/ui/desktop_opener.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/file_actions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::folder_sync {

class SyncConfig;
using shell::PreviewFileRow;

// One side of a preview: a folder on disk, or a cloud provider's folder.
struct PreviewSide {
    std::optional<std::filesystem::path> local_root{};  // set exactly for a folder on disk
    QString provider_key{};                              // the cloud provider's key otherwise

    bool is_local() const { return local_root.has_value(); }
    bool operator==(const PreviewSide&) const = default;
};

struct PreviewSides {
    PreviewSide source;
    PreviewSide target;

    static PreviewSides of(const SyncConfig& config);
    // Target-only rows lie in the target, every other row in the source.
    const PreviewSide& side_of(const PreviewFileRow& row) const;
    bool operator==(const PreviewSides&) const = default;
};

// "Dropbox", "Google Drive"; an unknown key as given.
QString provider_display_name(const QString& provider_key);

// The page of a cloud row on its provider's site: only https links on that provider's hosts; none for a row
// without a cloud item or of a provider without web pages.
std::optional<QUrl> cloud_row_url(const PreviewFileRow& row, const QString& provider_key);

// What the actions tell the user; the window supplies its status line, activity log and message dialog.
struct RowActionHost {
    std::function<void(const QString& message, bool error)> set_status;
    std::function<void(const QString& line)> log_activity;
    std::function<void(const shell::MessageDialogOptions& options)> show_message;
};

struct RowActionOptions {
    // Both are called on pool threads, one action's rows one after another.
    std::shared_ptr<shell::DesktopOpener> desktop_opener{};  // default: the desktop's
    shell::ProgramLauncher reveal_launcher{};                 // default: shell::waiting_program_launcher()
    std::optional<QString> platform{};                        // default: this system
};

class PreviewRowActions {
public:
    explicit PreviewRowActions(RowActionHost host, RowActionOptions options = {});
    // An action still running reports nowhere once its actions are gone.
    ~PreviewRowActions();
    PreviewRowActions(const PreviewRowActions&) = delete;
    PreviewRowActions& operator=(const PreviewRowActions&) = delete;

    // Rows in table order. A selection with cloud rows opens only those, on their provider's site.
    void open_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides);
    // Local rows only; a selection with any cloud row reveals nothing.
    void reveal_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides);
    // True while an action runs and has not reported yet.
    bool busy() const { return running_ > 0; }

private:
    struct LocalTexts;
    struct Mailbox;
    enum class Outcome { done, missing, failed };
    using Outcomes = std::vector<Outcome>;

    void act_on_local_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides, const LocalTexts& texts,
                           std::function<bool(const std::filesystem::path&)> act);
    void report_local_rows(const LocalTexts& texts, const std::vector<std::filesystem::path>& paths,
                           const Outcomes& outcomes);
    void open_cloud_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides);
    void report_cloud_rows(const QList<PreviewFileRow>& rows, const QStringList& providers, const Outcomes& outcomes);
    // Runs work on a pool thread, then report here with what it found.
    void run_in_background(std::function<Outcomes()> work, std::function<void(const Outcomes&)> report);
    QString provider_of(const PreviewFileRow& row, const PreviewSides& sides) const;
    bool is_cloud_row(const PreviewFileRow& row, const PreviewSides& sides) const;

    RowActionHost host_;
    RowActionOptions options_;
    std::shared_ptr<shell::FileActions> file_actions_;  // shared with the pool threads that use it
    int running_ = 0;
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<QObject> receiver_;  // the outcomes are delivered through it, on its thread
};

} // namespace quillmere::folder_sync
