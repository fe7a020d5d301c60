#pragma once

// What an issue bundle hides in the log lines it carries: anything that could name the person, their files
// or their accounts. Lines come from our own messages and from outside (system and provider error texts), so
// the rules look for the shapes of such things rather than for known messages, and hide too much rather
// than too little.

#include <QString>

namespace quillmere::observability {

// The line with e-mail addresses, bearer tokens and secret fields, ids (Photos asset ids, provider ids,
// id fields, 20 or more id characters), quoted names, the values of name and path fields, and paths
// replaced by markers. A path counts from its first component: absolute ("/", "~/", "C:\", "\\server"),
// under a variable ("$HOME/", "%USERPROFILE%\"), or relative ("Documents/Taxes 2023"), and runs over
// blanks to where it plainly ends: the end of the line, a closing quote or bracket, " -> ", " | ", a
// following " field=", or ": " before a system error text.
QString redact_log_line(const QString& line);

} // namespace quillmere::observability
