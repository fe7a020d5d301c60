/*
 * Compiles the exclude patterns of a scan into tokens once, then matches them against the raw
 * bytes of names. The constructor puts each pattern in one of two lists: those holding "/" are
 * tried on whole paths, the others on single names. excludes takes any relative path and tries
 * each component and each folder above the entry, while excludes_entry relies on a walk that has
 * tested the folders above already. Their wildcard tests meet in wildcard_match, which compares
 * code points decoded by character_at.
 */
#include "duplicate_finder/engine/exclude_matcher.h"

#include "storage/exclude_rules.h"

#include <QList>
#include <QString>

#include <utility>

namespace quillmere::duplicate_finder {

namespace {

// A byte outside every valid UTF-8 sequence stands for itself, above every code point.
constexpr char32_t RAW_BYTE = 0x110000;

// The character that begins at text[i], and its length in bytes.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::pair<char32_t, std::size_t> raw{RAW_BYTE + lead, 1};
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, least = 0x10000;
    } else {
        return raw;
    }
    if (i + length > text.size()) return raw;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return raw;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the last code point. The bytes C0 AF
    // decode to 2F, which is "/", but two bytes must reach at least 80, so C0 counts as a raw
    // byte.
    if (code_point < least || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return raw;
    return {code_point, length};
}

bool follows_folder(std::string_view path, std::string_view folder) {
    // The size test must come first, since it makes path[folder.size()] a valid index. "a/bc" does
    // not follow "a/b": the byte after the prefix is "c".
    return path.size() > folder.size() && path[folder.size()] == '/' && path.substr(0, folder.size()) == folder;
}

} // namespace

ExcludeMatcher::ExcludeMatcher(const QStringList& patterns) {
    for (const QString& raw : patterns) {
        QString cleaned = storage::clean_exclude_pattern(raw);
        Pattern pattern;
        // Noted before the slashes are cut off, as the text that is kept no longer shows it.
        pattern.folder = cleaned.endsWith(QLatin1Char('/'));
        while (cleaned.endsWith(QLatin1Char('/'))) cleaned.chop(1);
        if (cleaned.isEmpty()) continue;
        pattern.text = cleaned.toStdString();
        // Without a wildcard find_first_of gives npos and the whole text is taken. "build*.o" gets
        // "build", so a name that begins otherwise fails before anything is decoded.
        pattern.prefix = pattern.text.substr(0, pattern.text.find_first_of("*?["));
        const QList<uint> points = cleaned.toUcs4();
        const std::size_t n = static_cast<std::size_t>(points.size());
        for (std::size_t i = 0; i < n;) {
            auto at = [&](std::size_t k) { return static_cast<char32_t>(points[static_cast<qsizetype>(k)]); };
            const char32_t c = at(i);
            if (c == U'*') {
                pattern.tokens.push_back({.kind = Token::Kind::star});
                ++i;
                continue;
            }
            if (c == U'?') {
                pattern.tokens.push_back({.kind = Token::Kind::any});
                ++i;
                continue;
            }
            if (c == U'[') {
                Token set{.kind = Token::Kind::set};
                std::size_t j = i + 1;
                if (j < n && at(j) == U'!') {
                    set.negated = true;
                    ++j;
                }
                // The first member may be "]" itself: "[]a]" is the set of "]" and "a".
                bool first = true;
                while (j < n && (first || at(j) != U']')) {
                    first = false;
                    // A "-" just before the closing "]" is a plain member, so "[a-]" holds "a" and
                    // "-".
                    if (j + 2 < n && at(j + 1) == U'-' && at(j + 2) != U']') {
                        set.ranges.emplace_back(at(j), at(j + 2));
                        j += 3;
                    } else {
                        set.ranges.emplace_back(at(j), at(j));
                        ++j;
                    }
                }
                // Without a closing "]" the set is dropped and "[" becomes a literal below. What
                // follows it is parsed again on its own, so "[a*" still ends in a wildcard.
                if (j < n) {  // closed
                    pattern.tokens.push_back(std::move(set));
                    i = j + 1;
                    continue;
                }
            }
            pattern.tokens.push_back({.kind = Token::Kind::literal, .code_point = c});
            ++i;
        }
        pattern.literal = true;
        for (const Token& token : pattern.tokens) pattern.literal = pattern.literal && token.kind == Token::Kind::literal;
        (cleaned.contains(QLatin1Char('/')) ? anchored_ : components_).push_back(std::move(pattern));
    }
}

// Remembers only the last star: on a mismatch it takes one more character and the tokens after it
// start again. With "a*bc" on "abbc", "b" matches, "c" fails on the second "b", the star takes the
// first "b", and "bc" then matches the rest.
bool ExcludeMatcher::wildcard_match(const Pattern& pattern, std::string_view text) {
    if (pattern.literal) return text == pattern.text;
    if (text.substr(0, pattern.prefix.size()) != pattern.prefix) return false;
    const std::vector<Token>& tokens = pattern.tokens;
    std::size_t pi = 0;
    std::size_t ti = 0;
    std::size_t star_p = tokens.size();  // none
    std::size_t star_t = 0;
    while (ti < text.size()) {
        if (pi < tokens.size()) {
            const Token& token = tokens[pi];
            if (token.kind == Token::Kind::star) {
                star_p = pi++;
                star_t = ti;
                continue;
            }
            const auto [c, length] = character_at(text, ti);
            bool matched = token.kind == Token::Kind::any;
            if (token.kind == Token::Kind::literal) {
                matched = c == token.code_point;
            } else if (token.kind == Token::Kind::set) {
                bool found = false;
                for (const auto& [low, high] : token.ranges) found = found || (low <= c && c <= high);
                matched = found != token.negated;
            }
            if (matched) {
                ++pi;
                ti += length;
                continue;
            }
        }
        // Let the last "*" take one more character.
        if (star_p == tokens.size()) return false;
        pi = star_p + 1;
        star_t += character_at(text, star_t).second;
        ti = star_t;
    }
    while (pi < tokens.size() && tokens[pi].kind == Token::Kind::star) ++pi;
    // The text is used up: stars left over match nothing at all, any other token left over means
    // no match.
    return pi == tokens.size();
}

bool ExcludeMatcher::anchored_match(std::string_view path) const {
    for (const Pattern& pattern : anchored_) {
        // The path itself or a folder above it: a walk never enters an excluded folder.
        for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
            // Folders are tried from the top down; in the last round end is npos and substr gives
            // the whole path.
            if (wildcard_match(pattern, path.substr(0, end))) return true;
            if (end == std::string_view::npos) break;
        }
        // Takes the text as it stands, wildcards included: "x/[1]" excludes "x/[1]/f" here, though
        // as a wildcard it matches "x/1" only.
        if (follows_folder(path, pattern.text)) return true;
    }
    return false;
}

bool ExcludeMatcher::excludes(std::string_view relative_path) const {
    std::string path;
    path.reserve(relative_path.size());
    std::vector<std::string_view> components;
    for (std::size_t begin = 0; begin <= relative_path.size();) {
        std::size_t end = relative_path.find('/', begin);
        if (end == std::string_view::npos) end = relative_path.size();
        const std::string_view component = relative_path.substr(begin, end - begin);
        // Brings the path to one form: "./a//b/" becomes "a/b". A ".." is kept as a component.
        if (!component.empty() && component != ".") {
            if (!path.empty()) path += '/';
            path += component;
        }
        begin = end + 1;
    }
    for (std::size_t begin = 0; begin < path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        components.push_back(std::string_view(path).substr(begin, end - begin));
        begin = end + 1;
    }
    for (const std::string_view component : components) {
        for (const Pattern& pattern : components_) {
            if (pattern.folder ? component == pattern.text : wildcard_match(pattern, component)) return true;
        }
    }
    return !path.empty() && anchored_match(path);
}

bool ExcludeMatcher::excludes_entry(std::string_view folder, std::string_view name) const {
    for (const Pattern& pattern : components_) {
        if (pattern.folder ? name == pattern.text : wildcard_match(pattern, name)) return true;
    }
    // Spares building the path for each entry when no pattern needs it.
    if (anchored_.empty()) return false;
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    if (!folder.empty()) (path += folder) += '/';
    path += name;
    for (const Pattern& pattern : anchored_) {
        if (wildcard_match(pattern, path) || follows_folder(path, pattern.text)) return true;
    }
    return false;
}

} // namespace quillmere::duplicate_finder
