/*
 * Turns a failure ID, a note and a bundle path into the text of an issue mail, and that text into
 * a web-mail address with the draft in its query. The body is assembled from optional sections,
 * then each query value is form-encoded and joined to the compose page's address. Nothing is sent
 * or opened here; the caller gets a QUrl.
 */
#include "folder_sync/ui/issue_report_email.h"

#include "base/paths.h"
#include "shell/core/app_metadata.h"
#include "shell/observability/event_schema.h"

#include <QStringList>
#include <QSysInfo>

#include <utility>

#ifndef QM_WEBMAIL_COMPOSE_URL
#error "QM_WEBMAIL_COMPOSE_URL must be defined by the build"
#endif

namespace quillmere::folder_sync::ui {

QString webmail_compose_url() {
    // The macro must expand to a string literal, because QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(QM_WEBMAIL_COMPOSE_URL);
}

QString form_encode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    // The worst case is three characters for each byte, so the loop does not have to reallocate.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0xC3 could be negative and index
        // outside the hex table.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            out += QLatin1Char(c);
        } else if (byte == ' ') {
            out += QLatin1Char('+');
        } else {
            // The high half of the byte comes first: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". A
            // literal plus sign becomes "%2B" and so stays distinct from an encoded blank.
            out += QLatin1Char('%');
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return out;
}

QString machine_architecture() {
    const QString machine = QSysInfo::currentCpuArchitecture().trimmed();
    return machine.isEmpty() ? QStringLiteral("unknown") : machine;
}

QString build_issue_email_body(const std::optional<QString>& failure_id, const QString& user_note,
                               const std::optional<std::filesystem::path>& attachment_path) {
    QStringList sections;
    // The text carries the file name without its folders: reports/bundle.zip is mentioned as
    // "bundle.zip".
    if (attachment_path) {
        sections.append(
            QStringLiteral("Important: please attach the exported issue bundle from your Desktop before sending this "
                           "email.\nAttachment to look for: ") +
            base::to_qstring(attachment_path->filename()));
    }
    if (const QString note = user_note.trimmed(); !note.isEmpty()) sections.append(note);
    if (failure_id && !failure_id->isEmpty()) sections.append(QStringLiteral("Failure ID: ") + *failure_id);
    sections.append(
        QStringLiteral("App version: %1\nOS: %2\nOS version: %3\nArchitecture: %4")
            .arg(shell::APP_VERSION, observability::os_family(), observability::os_version(), machine_architecture()));
    return sections.join(QStringLiteral("\n\n"));
}

QUrl build_issue_email_browser_url(const std::optional<QString>& failure_id, const QString& user_note,
                                   const std::optional<std::filesystem::path>& attachment_path) {
    QString subject = QString(shell::APP_DISPLAY_NAME) + QStringLiteral(" issue report");
    if (failure_id && !failure_id->isEmpty()) subject += QLatin1Char(' ') + *failure_id;
    const std::pair<const char*, QString> fields[] = {
        {"view", QStringLiteral("cm")},
        {"fs", QStringLiteral("1")},
        {"tf", QStringLiteral("1")},
        {"to", QString(shell::SUPPORT_EMAIL)},
        {"su", subject},
        {"body", build_issue_email_body(failure_id, user_note, attachment_path)},
    };
    QStringList pairs;
    for (const auto& [key, value] : fields)
        pairs.append(QString::fromLatin1(key) + QLatin1Char('=') + form_encode(value));
    // The values are already encoded, so StrictMode has QUrl parse the string as given instead of
    // repairing it; a malformed one yields an invalid QUrl.
    return QUrl(webmail_compose_url() + QLatin1Char('?') + pairs.join(QLatin1Char('&')), QUrl::StrictMode);
}

} // namespace quillmere::folder_sync::ui
