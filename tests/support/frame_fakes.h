#pragma once

// The tool-window frame's seams as the window tests answer them: the desktop that opens links, and the
// frame's modal dialogs. A tool whose dialogs extend the frame's puts its own class under the scripted one.

#include "shell/ui/desktop_opener.h"
#include "shell/ui/tool_window_frame.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace quillmere::testing {

// Remembers every link; refuses the ones in `refused`, or every one while `succeed` is false.
class RecordingOpener : public shell::DesktopOpener {
public:
    std::vector<QUrl> opened;
    bool succeed = true;
    std::set<QString> refused;  // links as QUrl::toString() writes them

    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return succeed && !refused.contains(url.toString());
    }

    QStringList opened_texts(QUrl::FormattingOptions format = QUrl::PrettyDecoded) const {
        QStringList texts;
        for (const auto& url : opened) texts.append(url.toString(format));
        return texts;
    }
};

// Answers the frame's questions from a script, declining once it runs out, and remembers what was asked.
template <class Dialogs = shell::FrameDialogs>
class ScriptedFrameDialogs : public Dialogs {
public:
    std::deque<bool> confirm_answers;
    std::vector<shell::ConfirmationDialogOptions> confirmations;
    std::vector<shell::MessageDialogOptions> messages;
    QString support_answer = QStringLiteral("dismiss");  // "support" opens the support page
    int support_prompts = 0;
    int abouts = 0;
    // Runs inside each confirmation, as a nested event loop would let it.
    std::function<void(const QString& title)> during_confirmation;

    bool confirm(QWidget*, const shell::ConfirmationDialogOptions& options) override {
        confirmations.push_back(options);
        if (during_confirmation) during_confirmation(options.title);
        if (confirm_answers.empty()) return false;
        const bool answer = confirm_answers.front();
        confirm_answers.pop_front();
        return answer;
    }
    void message(QWidget*, const shell::MessageDialogOptions& options) override { messages.push_back(options); }
    QString support_prompt(QWidget*, const std::function<void()>& open_support) override {
        ++support_prompts;
        if (support_answer == QLatin1StringView("support")) open_support();
        return support_answer;
    }
    void about(QWidget*) override { ++abouts; }

    QStringList message_titles() const {
        QStringList titles;
        for (const auto& message : messages) titles.append(message.title);
        return titles;
    }
};

} // namespace quillmere::testing
