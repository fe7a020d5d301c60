#include "shell/observability/log_redaction.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <initializer_list>
#include <string>
#include <system_error>

namespace quillmere::observability {

namespace {

const QString EMAIL = QStringLiteral("[redacted-email]");
const QString PATH = QStringLiteral("[redacted-path]");
const QString NAME = QStringLiteral("[redacted-name]");
const QString ID = QStringLiteral("[redacted-id]");
const QString TOKEN = QStringLiteral("[redacted-token]");
const QString MARKER_START = QStringLiteral("[redacted-");

QRegularExpression pattern(const char* expression,
                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption) {
    QRegularExpression re(QString::fromUtf8(expression), options | QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}

bool is_slash(QChar c) { return c == u'/' || c == u'\\'; }

// True when the text holds nothing but markers of earlier steps and blanks.
bool only_markers(QString text) {
    static const QRegularExpression marker = pattern(R"(\[redacted-[a-z]+\])");
    text.remove(marker);
    return text.trimmed().isEmpty();
}

QString hidden(const QString& content) {
    for (const QChar c : content) {
        if (is_slash(c)) return PATH;
    }
    return NAME;
}

// The closing partner of a quote or bracket that may stand before a path or name.
QChar closer_of(QChar opener) {
    switch (opener.unicode()) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    case u'<': return u'>';
    case u'\'': return u'\'';
    case u'"': return u'"';
    case u'`': return u'`';
    case u'\u2018': return u'\u2019';
    case u'\u201C': return u'\u201D';
    case u'\u00AB': return u'\u00BB';
    default: return QChar();
    }
}

bool is_quote(QChar opener) {
    const auto code = opener.unicode();
    return code == u'\'' || code == u'"' || code == u'`' || code == u'\u2018' || code == u'\u201C' || code == u'\u00AB';
}

// The system's error descriptions ("Permission denied"), which our messages put after a path and ": ", by
// their first character.
const QHash<QChar, QStringList>& system_error_texts() {
    static const QHash<QChar, QStringList> texts = [] {
        QHash<QChar, QStringList> out;
        for (int code = 1; code < 256; ++code) {
            const std::string text = std::generic_category().message(code);
            if (text.empty() || text.rfind("Unknown error", 0) == 0) continue;
            const QString description = QString::fromStdString(text);
            out[description.front()].append(description);
        }
        return out;
    }();
    return texts;
}

bool system_error_at(const QString& text, qsizetype at) {
    if (at >= text.size()) return false;
    const auto candidates = system_error_texts().constFind(text.at(at));
    if (candidates == system_error_texts().cend()) return false;
    const QStringView rest = QStringView(text).mid(at);
    for (const QString& description : *candidates) {
        if (!rest.startsWith(description)) continue;
        const qsizetype after = at + description.size();
        if (after == text.size() || !text.at(after).isLetterOrNumber()) return true;
    }
    return false;
}

// Where the path or name that begins at `start` ends (its text after the leading separator begins at
// `from`). Names may hold blanks and ": ", so a path runs on to the end of the line unless a closing quote
// or bracket, or a separator our log lines put after a path, comes first.
qsizetype path_end(const QString& text, qsizetype start, qsizetype from) {
    static const QRegularExpression separator = pattern(R"(\s(?:->|→|\|)\s|\t|\s[A-Za-z][A-Za-z_]*=)");
    qsizetype end = text.size();
    const auto next = separator.match(text, from);
    if (next.hasMatch()) end = next.capturedStart();
    for (qsizetype colon = text.indexOf(QStringLiteral(": "), from); colon >= 0 && colon < end;
         colon = text.indexOf(QStringLiteral(": "), colon + 1)) {
        if (system_error_at(text, colon + 2)) {
            end = colon;
            break;
        }
    }
    const QChar closer = start > 0 ? closer_of(text.at(start - 1)) : QChar();
    if (!closer.isNull()) {
        for (qsizetype i = from; i < end; ++i) {
            if (text.at(i) != closer) continue;
            if (i + 1 == text.size()) return i;
            const QChar after = text.at(i + 1);
            if (after.isSpace() || after == u',' || after == u';' || after == u':' || after == u'.' || after == u')' ||
                after == u']')
                return i;
        }
    }
    return end;
}

// The relative paths of the sync run log, which begin where the message says.
QString redact_run_log_forms(QString text) {
    static const QRegularExpression to_line_end[] = {
        pattern(R"(\bSyncing \[[^\]]*\]: (?=\S))"),
        pattern(R"(\bDeleting target-only \[[^\]]*\]: (?=\S))"),
    };
    for (const auto& form : to_line_end) {
        const auto match = form.match(text);
        if (match.hasMatch()) text.replace(match.capturedEnd(), text.size() - match.capturedEnd(), PATH);
    }
    // "Builtin sync failed for {relative}: {error}", the error being a path or a sentence about one.
    static const QRegularExpression builtin = pattern(R"(\bBuiltin sync failed for (?=\S))");
    static const QRegularExpression error_start = pattern(R"(: (?:[/~\\]|[A-Za-z]:[/\\]|target |source ))");
    const auto match = builtin.match(text);
    if (match.hasMatch()) {
        const qsizetype begin = match.capturedEnd();
        qsizetype end = text.size();
        for (qsizetype colon = text.indexOf(QStringLiteral(": "), begin); colon >= 0;
             colon = text.indexOf(QStringLiteral(": "), colon + 1)) {
            if (error_start.match(text, colon, QRegularExpression::NormalMatch,
                                  QRegularExpression::AnchorAtOffsetMatchOption).hasMatch() ||
                system_error_at(text, colon + 2)) {
                end = colon;
                break;
            }
        }
        text.replace(begin, end - begin, PATH);
    }
    return text;
}

// "path=", "name=", "source=" and their kind: the value up to the next field is a path or a name, whatever
// it holds. A provider's own prefix ("local:", "dropbox:root:") stays readable.
QString redact_field_values(const QString& text) {
    static const QRegularExpression field = pattern(
        R"((?<![\w-])(?:path|paths|source|target|destination|dest|name|filename|folder|file|root|parent|relative_path|display_path|local_path|temp|from|to|location)=)");
    static const QRegularExpression next_field = pattern(R"(\s[A-Za-z][A-Za-z_]*=)");
    static const QRegularExpression provider_prefix = pattern(R"(^(?:local|dropbox|google_drive):(?:root:)?)");
    QString out;
    qsizetype done = 0;
    for (auto match = field.match(text); match.hasMatch(); match = field.match(text, done)) {
        const qsizetype begin = match.capturedEnd();
        const auto next = next_field.match(text, begin);
        const qsizetype end = next.hasMatch() ? next.capturedStart() : text.size();
        QString value = text.mid(begin, end - begin);
        out += QStringView(text).mid(done, begin - done);
        done = end;
        if (value.trimmed().isEmpty() || only_markers(value)) {
            out += value;
            continue;
        }
        const auto prefix = provider_prefix.match(value);
        const qsizetype kept = prefix.hasMatch() ? prefix.capturedLength() : 0;
        out += QStringView(value).left(kept);
        const QString rest = value.mid(kept);
        out += rest.isEmpty() ? rest : hidden(rest);
    }
    out += QStringView(text).mid(done);
    return out;
}

// Whatever stands between quotes: the tools quote the names and paths they report. An apostrophe inside a
// word opens and closes nothing.
QString redact_quoted(const QString& text) {
    QString out;
    qsizetype done = 0;
    for (qsizetype open = 0; open < text.size(); ++open) {
        const QChar quote = text.at(open);
        if (!is_quote(quote) || (open > 0 && text.at(open - 1).isLetterOrNumber())) continue;
        const QChar closer = closer_of(quote);
        qsizetype close = text.size();  // unclosed: the rest of the line
        for (qsizetype i = open + 1; i < text.size(); ++i) {
            if (text.at(i) == closer && (i + 1 == text.size() || !text.at(i + 1).isLetterOrNumber())) {
                close = i;
                break;
            }
        }
        const QString content = text.mid(open + 1, close - open - 1);
        if (!only_markers(content)) {
            out += QStringView(text).mid(done, open + 1 - done);
            out += hidden(content);
            done = close;
        }
        open = close;
    }
    out += QStringView(text).mid(done);
    return out;
}

QString redact_absolute_paths(const QString& text) {
    // "~/", "/", "C:\" or "\\server" where a path may begin: not inside a word or a count such as "[2/3]".
    static const QRegularExpression start =
        pattern(R"((?<![^\s=:,;(\[{<'"‘“`«|>→])(?:~[/\\]|[A-Za-z]:[/\\]|\\\\|/)(?=\S))");
    QString out;
    qsizetype done = 0;
    for (auto match = start.match(text); match.hasMatch(); match = start.match(text, done)) {
        const qsizetype begin = match.capturedStart();
        const qsizetype end = path_end(text, begin, match.capturedEnd());
        out += QStringView(text).mid(done, begin - done);
        out += PATH;
        done = end;
    }
    out += QStringView(text).mid(done);
    return out;
}

// Words of ours and of the systems' texts that hold a slash and name nothing.
bool is_plain_word(QString token) {
    static const QSet<QString> words = {
        QStringLiteral("and/or"),     QStringLiteral("either/or"), QStringLiteral("n/a"),
        QStringLiteral("i/o"),        QStringLiteral("input/output"), QStringLiteral("read/write"),
        QStringLiteral("copy/update"), QStringLiteral("on/off"),   QStringLiteral("yes/no"),
    };
    while (!token.isEmpty() && !token.back().isLetterOrNumber()) token.chop(1);
    while (!token.isEmpty() && !token.front().isLetterOrNumber()) token.remove(0, 1);
    return words.contains(token.toLower());
}

bool starts_a_name(QChar c) { return c.isSpace() || closer_of(c) != QChar() || c == u'=' || c == u'|'; }

// Paths without a root ("Documents/Taxes 2023/return.pdf", "$HOME/Music", "%USERPROFILE%\Desktop"): a slash
// inside a word begins no count ("2/3") and no plain word ("and/or"). The path counts from its first
// component, and from just after a ": " before it when nothing else stands between, since a first
// component may hold blanks.
QString redact_relative_paths(QString text) {
    static const QRegularExpression count = pattern(R"(^[\[(]?[\d,.]+(?:/[\d,.]+)+[\])]?[:,;.]?$)");
    for (qsizetype slash = 0; slash < text.size(); ++slash) {
        if (!is_slash(text.at(slash)) || slash == 0 || slash + 1 >= text.size()) continue;
        if (text.at(slash - 1).isSpace() || text.at(slash + 1).isSpace()) continue;
        qsizetype begin = slash;
        while (begin > 0 && !starts_a_name(text.at(begin - 1))) --begin;
        if (begin >= 2 && text.at(begin - 1) == u'{' && text.at(begin - 2) == u'$') begin -= 2;  // "${HOME}/"
        qsizetype token_end = slash;
        while (token_end < text.size() && !text.at(token_end).isSpace()) ++token_end;
        const QString token = text.mid(begin, token_end - begin);
        if (token.contains(MARKER_START) || count.match(token).hasMatch() || is_plain_word(token)) {
            slash = token_end;
            continue;
        }
        if (begin > 0 && text.at(begin - 1).isSpace()) {
            const qsizetype colon = text.lastIndexOf(QStringLiteral(": "), begin - 1);
            if (colon >= 0) {
                const QStringView between = QStringView(text).mid(colon + 2, begin - colon - 2);
                bool plain = true;
                for (const QChar c : between) {
                    if (starts_a_name(c) && !c.isSpace()) plain = false;
                    if (c == u':' || c == u']') plain = false;
                }
                if (plain) begin = colon + 2;
            }
        }
        const qsizetype end = path_end(text, begin, slash + 1);
        text.replace(begin, end - begin, PATH);
        slash = begin + PATH.size() - 1;
    }
    return text;
}

} // namespace

QString redact_log_line(const QString& line) {
    static const QRegularExpression email = pattern(R"(\b[^@\s]+@[^@\s]+\.[^@\s]+\b)");
    static const QRegularExpression bearer =
        pattern(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=\-]+)", QRegularExpression::CaseInsensitiveOption);
    // Secrets by their field names; words that also head plain texts ("Exit code: 1") only as "name=value".
    static const QRegularExpression secret_field = pattern(
        R"((?<![\w-])(?|(access_token|refresh_token|id_token|client_secret|code_verifier|code_challenge|password)(["']?\s*[=:]\s*["']?)|(code|state|secret|token)(=))[^\s"'&,;)\]}]+)",
        QRegularExpression::CaseInsensitiveOption);
    // A Photos local identifier: a UUID, often followed by "/L0/001"-like parts.
    static const QRegularExpression asset_id =
        pattern(R"(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b(?:/[A-Za-z0-9]+)*)");
    // Provider ids that carry their kind: "id:a4ayc_80_OE", "dbid:AAH4f99", "ns:123".
    static const QRegularExpression provider_id = pattern(R"((?<![\w:])(?:id|dbid|dbtid|dbmid|ns|rev|pid):[A-Za-z0-9_\-]+)");
    static const QRegularExpression id_field = pattern(
        R"((?<![\w-])((?:[A-Za-z]+_)*(?:id|ids|ID|IDs)|[a-z]+(?:Id|ID|Ids|IDs))(["']?\s*[=:]\s*["']?)[A-Za-z0-9_\-.~+=:]+)");
    static const QRegularExpression id_word = pattern(R"(\b(id\s+)(?=[A-Za-z0-9_\-]*\d)[A-Za-z0-9_\-]+)");
    static const QRegularExpression identifier = pattern(R"(\b[a-zA-Z0-9_-]{20,}\b)");

    // Most lines hold none of the characters a step looks for; those steps are passed over.
    const auto holds = [](const QString& text, std::initializer_list<char16_t> characters) {
        for (const char16_t c : characters) {
            if (text.contains(QChar(c))) return true;
        }
        return false;
    };
    QString text = line;
    if (holds(text, {u'@'})) text.replace(email, EMAIL);
    const bool fields = holds(text, {u'=', u':'});
    if (text.contains(QLatin1String("bearer"), Qt::CaseInsensitive) || text.contains(QLatin1String("basic"), Qt::CaseInsensitive))
        text.replace(bearer, QStringLiteral("\\1 ") + TOKEN);
    if (fields) text.replace(secret_field, QStringLiteral("\\1\\2") + TOKEN);
    if (holds(text, {u'-'})) text.replace(asset_id, ID);
    if (fields) {
        text.replace(provider_id, ID);
        text.replace(id_field, QStringLiteral("\\1\\2") + ID);
    }
    if (text.contains(QLatin1String("id"))) text.replace(id_word, QStringLiteral("\\1") + ID);
    text = redact_run_log_forms(text);
    if (holds(text, {u'='})) text = redact_field_values(text);
    if (holds(text, {u'\'', u'"', u'`', u'\u2018', u'\u201C', u'\u00AB'})) text = redact_quoted(text);
    if (holds(text, {u'/', u'\\'})) {
        text = redact_absolute_paths(text);
        text = redact_relative_paths(text);
    }
    text.replace(identifier, ID);
    return text;
}

} // namespace quillmere::observability
