/*
 * Converts file names between raw bytes and UTF-16 text, and derives from them display strings,
 * URLs and tidied paths. Names need not be valid UTF-8: each byte that starts no valid sequence
 * travels through a QString as a lone low surrogate, 0xDC00 plus the byte. One validator decides
 * which bytes need this, and one predicate recognises them on the way back and when a name is
 * shown, so both must agree on the range 0xDC80 to 0xDCFF. The path helpers further down work on
 * text alone, except that a relative path is completed from the current directory.
 */
#include "base/paths.h"

#include "base/form_input.h"

#include <algorithm>
#include <string_view>

namespace quillmere::base {

namespace {

// The length of the valid UTF-8 sequence that starts at `p` (Unicode's well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when none does.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    // The bound check comes first, so a sequence cut off by the end of the input counts as invalid
    // and is not read past.
    auto tail = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xbf) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0 like a stray
    // continuation byte.
    if (b >= 0xc2 && b <= 0xdf) return tail(1) ? 2 : 0;
    if (b >= 0xe0 && b <= 0xef) {
        const unsigned char low = b == 0xe0 ? 0xa0 : 0x80;
        // After 0xED a second byte of 0xA0 or more would encode a surrogate. Refusing it keeps
        // decoded runs free of lone surrogates, which the byte escapes rely on to be told apart.
        const unsigned char high = b == 0xed ? 0x9f : 0xbf;
        return tail(1, low, high) && tail(2) ? 3 : 0;
    }
    if (b >= 0xf0 && b <= 0xf4) {
        const unsigned char low = b == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xf4 ? 0x8f : 0xbf;
        return tail(1, low, high) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// The first byte at or after `from` that starts no valid sequence; bytes.size() when there is none.
std::size_t first_invalid(std::string_view bytes, std::size_t from) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = from;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(p + i, bytes.size() - i);
        if (n == 0) return i;
        i += n;
    }
    return i;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes, 0) == bytes.size(); }

// The same code units also occur as the second half of real pairs: U+1F480 is D83D DC80. The unit
// before therefore decides, and `text` must not be a slice that begins inside a pair. `i` must be
// a valid index.
bool is_byte_escape_at(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    return c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate());
}

// Bytes 61 FF 62 become 'a', U+DCFF, 'b'. Valid runs are decoded whole and each bad byte is
// escaped singly, after which validation resumes at the very next byte.
QString path_qstring(std::string_view bytes) {
    std::size_t bad = first_invalid(bytes, 0);
    if (bad == bytes.size()) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString text;
    // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t start = 0;
    while (start < bytes.size()) {
        text.append(QString::fromUtf8(bytes.data() + start, static_cast<qsizetype>(bad - start)));
        if (bad == bytes.size()) break;
        text.append(QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[bad]))));
        start = bad + 1;
        bad = first_invalid(bytes, start);
    }
    return text;
}

// Encodes the stretches between escapes as UTF-8 and puts each escape back as its single byte.
std::string path_bytes(QStringView text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    qsizetype start = 0;
    auto flush = [&](qsizetype end) {
        if (end == start) return;
        const QByteArray run = text.sliced(start, end - start).toUtf8();
        bytes.append(run.constData(), static_cast<std::size_t>(run.size()));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_byte_escape_at(text, i)) continue;
        flush(i);
        bytes.push_back(static_cast<char>(escaped_byte(text[i].unicode())));
        start = i + 1;
    }
    flush(text.size());
    return bytes;
}

QString display_path(QStringView text) {
    // A cheap filter only: the low half of a real pair also passes it, and the loop below then
    // copies that pair unchanged.
    const bool escaped = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
    if (!escaped) return text.toString();
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_byte_escape_at(text, i)) {
            shown.append(QStringLiteral("\\x%1").arg(unsigned(escaped_byte(text[i].unicode())), 2, 16, QLatin1Char('0')));
        } else {
            shown.append(text[i]);
        }
    }
    return shown;
}

QString display_path(const std::filesystem::path& path) { return display_path(to_qstring(path)); }

namespace {

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

} // namespace

QString display_line(QStringView raw) {
    const QString text = display_path(raw);
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return is_control(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!is_control(c)) {
            out.append(ch);
        } else if (c == u'\n') {
            out.append(QLatin1String("\\n"));
        } else if (c == u'\r') {
            out.append(QLatin1String("\\r"));
        } else if (c == u'\t') {
            out.append(QLatin1String("\\t"));
        } else if (c < 0x100) {
            out.append(QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0')));
        } else {
            out.append(QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0')));
        }
    }
    return out;
}

QUrl local_file_url(const std::filesystem::path& absolute) {
    const std::string& bytes = absolute.native();
    if (is_valid_utf8(bytes)) return QUrl::fromLocalFile(path_qstring(bytes));
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + raw.toPercentEncoding("/"), QUrl::StrictMode);
}

QString opener_argument(const std::filesystem::path& absolute) {
    if (is_valid_utf8(absolute.native())) return to_qstring(absolute);
    // Fully encoded, so that the %XX forms stay plain ASCII in the argument.
    return local_file_url(absolute).toString(QUrl::FullyEncoded);
}

// Drops empty and "." components but keeps "..": "a//./b/" gives "a/b", "/" stays "/", and an
// empty path gives ".".
std::string posix_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out = !raw.empty() && raw.front() == '/' ? std::string("/") : std::string();
    std::size_t start = 0;
    // `start` may equal the size, after a trailing slash or for an empty path; that round sees an
    // empty part and ends the loop.
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string::npos) end = raw.size();
        const std::string_view part(raw.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out != "/") out += '/';
            out.append(part);
        }
        start = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

QString posix_qstring(const std::filesystem::path& path) { return path_qstring(posix_text(path)); }

std::filesystem::path absolute_path(const QString& text) {
    std::filesystem::path path = to_path(expand_home(text));
    if (path.is_relative()) path = std::filesystem::current_path() / path;
    // Purely textual: ".." removes the component before it even if that is a link.
    path = path.lexically_normal();
    // The root "/" has an empty filename too, but no relative part, so it is left as it is.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();  // "/a/b/" -> "/a/b"
    return path;
}

// Compares whole components, so "/ab" is not within "/a", while a path is within itself. Nothing
// is normalised here: "..", "." and links are taken literally, so callers should pass both paths
// in the same normal form.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

} // namespace quillmere::base
