#pragma once

// The issue e-mail: its body and the web-mail compose page that carries it. No widgets.

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace quillmere::folder_sync::ui {

// The compose page of the build (a web-mail host with the path "/mail/").
QString webmail_compose_url();

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+", every
// other byte of the UTF-8 text (line breaks too) becomes %XX.
QString form_encode(const QString& text);

// The processor architecture the system reports ("x86_64", "arm64"), or "unknown".
QString machine_architecture();

// Attachment reminder, note, failure id and the runtime lines, those that apply, one blank
// line apart. A blank note counts as none.
QString build_issue_email_body(const std::optional<QString>& failure_id, const QString& user_note,
                               const std::optional<std::filesystem::path>& attachment_path);

// The compose page with view, fs, tf, to, su and body, in that order.
QUrl build_issue_email_browser_url(const std::optional<QString>& failure_id, const QString& user_note,
                                   const std::optional<std::filesystem::path>& attachment_path);

} // namespace quillmere::folder_sync::ui
