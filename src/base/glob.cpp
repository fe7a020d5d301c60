/*
 * Matches a wildcard pattern against a whole text without recursion. glob_match walks both as code
 * points and remembers the last "*"; on a mismatch it returns there and lets that star take one
 * more character. match_set judges one bracket set and moves the pattern position past it.
 */
#include "base/glob.h"

#include <QList>

#include <vector>

namespace quillmere::base {

namespace {

// Works on code points so "?" takes one character, surrogate pairs included.
std::vector<char32_t> code_points(QStringView text, bool fold) {
    std::vector<char32_t> out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t cp : text.toUcs4()) {
        // Pattern and text are folded alike, one code point to one, so neither changes length.
        out.push_back(fold ? static_cast<char32_t>(QChar::toCaseFolded(cp)) : cp);
    }
    return out;
}

// Parses a bracket set starting at pattern[i] == '['. Returns false when unclosed.
bool match_set(const std::vector<char32_t>& p, std::size_t& i, char32_t c, bool& matched) {
    std::size_t j = i + 1;
    bool negate = false;
    if (j < p.size() && p[j] == U'!') { negate = true; ++j; }
    bool found = false;
    bool first = true;
    while (j < p.size() && (first || p[j] != U']')) {
        // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
        first = false;
        char32_t low = p[j];
        // A "-" right before the closing "]" is literal, so "[a-]" matches "a" or "-". A range
        // with its ends reversed matches nothing.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
            const char32_t high = p[j + 2];
            if (low <= c && c <= high) found = true;
            j += 3;
        } else {
            if (c == low) found = true;
            ++j;
        }
    }
    // Leaves i and matched untouched, so the caller can treat the "[" as a plain character.
    if (j >= p.size()) return false;
    i = j + 1;
    matched = found != negate;
    return true;
}

} // namespace

bool glob_match(QStringView pattern_text, QStringView text_view, const GlobOptions& options) {
    const bool fold = !options.case_sensitive;
    const auto p = code_points(pattern_text, fold);
    const auto t = code_points(text_view, fold);
    std::size_t pi = 0, ti = 0;
    std::size_t star_p = std::string::npos, star_t = 0;
    while (ti < t.size()) {
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == U'*') {
                // The star takes nothing at first; a later one replaces it as the place to return
                // to.
                star_p = pi++;
                star_t = ti;
                continue;
            }
            if (pc == U'?' && (options.star_crosses_slash || t[ti] != U'/')) {
                ++pi;
                ++ti;
                continue;
            }
            if (pc == U'[') {
                std::size_t next = pi;
                bool matched = false;
                if (match_set(p, next, t[ti], matched)) {
                    if (matched && (options.star_crosses_slash || t[ti] != U'/')) {
                        pi = next;
                        ++ti;
                        continue;
                    }
                } else if (t[ti] == U'[') {  // unclosed: a literal "["
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (pc != U'?' && pc == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        // Backtrack: let the last "*" take one more character.
        if (star_p != std::string::npos && (options.star_crosses_slash || t[star_t] != U'/')) {
            // For "*ab" on "aab", the first try fails at the second "a"; star_t moves to 1 and
            // "ab" then matches the rest.
            pi = star_p + 1;
            ti = ++star_t;
            continue;
        }
        return false;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // The text is used up, so the pattern must be too, apart from trailing stars, which match
    // nothing.
    return pi == p.size();
}

} // namespace quillmere::base
