#pragma once

#include <QString>
#include <QStringView>

namespace quillmere::base {

struct GlobOptions {
    bool case_sensitive = true;
    bool star_crosses_slash = true;  // false: "*" and "?" never match "/"
};

// Shell-style wildcard match of the whole text: "*" any run, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" sets; an unclosed "[" matches itself.
bool glob_match(QStringView pattern, QStringView text, const GlobOptions& options = {});

} // namespace quillmere::base
