#pragma once

// The exclude rule of a duplicate scan, matched on the bytes of names as the file system holds them. A name
// that is not UTF-8 is never turned into text: each byte outside a valid sequence is one character of its own,
// which "?", "*" and a negated set can match and no character of a pattern equals.
//
// Patterns are cleaned first (trimmed, "\" read as "/", leading "/" and "./" removed); an empty one matches
// nothing. A pattern ending in "/" is a folder pattern. A pattern holding "/" is anchored at the root: it matches
// a path whose whole text, or the text of a folder above it, it matches as a wildcard, and every path that begins
// with its text and "/". Any other folder pattern matches a path one of whose components equals it exactly; any
// other pattern matches a path one of whose components it matches as a wildcard. Wildcards: "*" any run ("/"
// included), "?" one character, "[abc]", "[a-z]" and "[!abc]" one character; an unclosed "[" is itself. Always
// case-sensitive.

#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::duplicate_finder {

class ExcludeMatcher {
public:
    explicit ExcludeMatcher(const QStringList& patterns);

    bool empty() const noexcept { return anchored_.empty() && components_.empty(); }
    // A path relative to the root, "/" between its components.
    bool excludes(std::string_view relative_path) const;
    // An entry `name` of the folder at `folder` ("" for the root) that a walk entered: no component above the
    // entry is excluded, so only its name and its whole path are tried. Safe from several threads at once.
    bool excludes_entry(std::string_view folder, std::string_view name) const;

private:
    struct Token {
        enum class Kind { literal, any, star, set } kind = Kind::literal;
        char32_t code_point = 0;                           // literal
        bool negated = false;                              // set
        std::vector<std::pair<char32_t, char32_t>> ranges;  // set: inclusive
    };
    struct Pattern {
        std::string text;    // cleaned, without trailing "/", as UTF-8
        std::string prefix;  // the literal bytes every match begins with
        std::vector<Token> tokens;
        bool literal = false;  // no wildcard: a match is equality
        bool folder = false;
    };

    static bool wildcard_match(const Pattern& pattern, std::string_view text);
    bool anchored_match(std::string_view path) const;

    std::vector<Pattern> anchored_;
    std::vector<Pattern> components_;
};

} // namespace quillmere::duplicate_finder
