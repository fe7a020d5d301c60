/*
 * Checks candidate events against the allow-lists of the header and supplies the session, clock,
 * system and build values that events carry. sanitize_event tests the event name first, then the
 * type of every non-null field, sends text through validate_string_field, and last looks for
 * required fields in the copy it built. A refusal at any step leaves as an EventValidationError,
 * so a caller gets either a complete clean event or an exception. Nothing here keeps state between
 * calls.
 */
#include "shell/observability/event_schema.h"

#include "shell/core/app_build_channel.h"

#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace quillmere::observability {

namespace {

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The size is passed along because a string_view need not end in a NUL.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Being noreturn, it ends the caller's path: the code after a failed test may rely on the test
// having held.
[[noreturn]] void refuse(const QString& message) { throw EventValidationError(message); }

// Sorts a copy, so the message does not depend on the order of the list: the sync modes read
// "copy_update, mirror, unknown".
QString sorted_joined(std::span<const std::string_view> values) {
    std::vector<std::string_view> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList names;
    for (auto v : sorted) names.append(q(v));
    return names.join(QStringLiteral(", "));
}

// How a refused event name reads in the message: text in single quotes, else as JSON.
QString offered_name(const Event& value) {
    if (value.is_string()) return QLatin1Char('\'') + QString::fromStdString(value.get<std::string>()) +
                                  QLatin1Char('\'');
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

} // namespace

// The empty span means "no value list", which validate_string_field takes as any value being
// allowed. The spans point into constants of the header, so they stay valid for the whole run.
std::span<const std::string_view> enumerated_values(std::string_view field) {
    if (field == "workflow") return WORKFLOW_VALUES;
    if (field == "sync_mode") return SYNC_MODE_VALUES;
    if (field == "backend") return BACKEND_VALUES;
    if (field == "packaging_mode") return PACKAGING_MODE_VALUES;
    return {};
}

EventValidationError::EventValidationError(const QString& message) : TracedError(message.toStdString()) {}

QString utc_iso(base::UtcTime time) {
    return base::format_utc_iso(time, base::ZoneSuffix::Z, base::Fraction::MicrosUnlessZero);
}

QString utc_now_iso() { return utc_iso(base::utc_now()); }

// Id128 leaves out the braces and hyphens of the usual UUID text.
QString new_session_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString os_family() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

QString os_version() {
    QString system = QSysInfo::kernelType();
    // The test for empty text guards the index; "linux" becomes "Linux".
    if (!system.isEmpty()) system[0] = system[0].toUpper();
    QStringList parts;
    for (const QString& part : {system, QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture()}) {
        if (!part.isEmpty()) parts.append(part);
    }
    QString text = parts.join(QLatin1Char('-'));
    // A separator would make every event fail the path test.
    for (QChar& ch : text) {
        if (ch == u'/' || ch == u'\\') ch = u'_';
        else if (ch.isSpace() || ch.category() == QChar::Other_Control) ch = u'_';
    }
    return text;
}

QString packaging_mode() {
    return shell::is_packaged_build() ? QStringLiteral("frozen") : QStringLiteral("source");
}

// Purely a test of the characters, so harmless text such as "n/a" fails it too.
bool is_safe_string(const QString& text) {
    return !text.contains(u'/') && !text.contains(u'\\');
}

QString validate_string_field(const QString& name, const QString& value) {
    const auto allowed = enumerated_values(name.toStdString());
    // An empty value is refused for an enumerated field, since no list holds it, but passes for
    // other text fields.
    if (!allowed.empty()) {
        const std::string v = value.toStdString();
        if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) {
            refuse(name + QStringLiteral(" must be one of: ") + sorted_joined(allowed));
        }
    }
    if (!is_safe_string(value)) refuse(name + QStringLiteral(" must not contain path-like text"));
    return value;
}

Event sanitize_event(const Event& event) {
    if (!event.is_object()) refuse(QStringLiteral("Observability event must be an object"));
    const auto name_it = event.find("event_name");
    // A missing name is treated like a null one; both are reported as "None".
    const Event name = name_it == event.end() ? Event() : *name_it;
    if (!name.is_string() || !contains(EVENT_NAMES, name.get<std::string>())) {
        refuse(QStringLiteral("Unsupported event name: ") + offered_name(name));
    }

    Event clean = Event::object();
    for (const auto& [key, value] : event.items()) {
        // Nulls go before the allow-list tests: an unknown field that is null is dropped rather
        // than refused, and a required one that is null counts as missing below.
        if (value.is_null()) continue;
        const QString field = QString::fromStdString(key);
        // The list that holds the key decides the type it must have. A floating-point number is
        // refused even when whole, such as 3.0.
        if (contains(INTEGER_FIELDS, key)) {
            // A boolean is no whole number here, although JSON libraries may treat it as one.
            if (!value.is_number_integer()) refuse(field + QStringLiteral(" must be an integer"));
        } else if (contains(TEXT_FIELDS, key)) {
            if (!value.is_string()) refuse(field + QStringLiteral(" must be a string"));
            validate_string_field(field, QString::fromStdString(value.get<std::string>()));
        } else if (contains(BOOLEAN_FIELDS, key)) {
            if (!value.is_boolean()) refuse(field + QStringLiteral(" must be a boolean"));
        } else {
            refuse(QStringLiteral("Field is not allowed in observability events: ") + field);
        }
        clean[key] = value;
    }

    // Collects all the missing names before refusing, so one message lists them together.
    std::vector<std::string_view> missing;
    for (auto required : REQUIRED_FIELDS) {
        if (!clean.contains(std::string(required))) missing.push_back(required);
    }
    if (!missing.empty()) {
        refuse(QStringLiteral("Observability event is missing required fields: ") + sorted_joined(missing));
    }
    return clean;
}

} // namespace quillmere::observability
