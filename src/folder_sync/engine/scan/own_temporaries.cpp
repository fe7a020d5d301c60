/*
 * Gives each run's temporary files a recognisable name and clears away those that an interrupted
 * run left in a target. A token goes into a SQLite table under the target's path before the object
 * that makes names is handed out, and the destructor deletes that row unless a temporary was
 * reported as left behind. The clean-up reads the tokens recorded for a target, walks the tree for
 * names that carry one, and drops the rows only when no removal failed. Names are built in
 * name_for and taken apart in own_temporary_token, so the two must change together.
 */
#include "folder_sync/engine/scan/own_temporaries.h"

#include "folder_sync/engine/scan/walk.h"

#include "base/held_folder.h"
#include "base/sqlite.h"
#include "base/time_format.h"

#include <QRandomGenerator>

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

constexpr std::string_view MARK = ".quillmere-";
constexpr std::string_view SUFFIX = ".tmp";
constexpr std::size_t TOKEN_DIGITS = 13;  // 36^13 > 2^64: every 64-bit value fits
constexpr std::size_t MAX_SERIAL_DIGITS = 13;
// Counts bytes. The longest name is 1 + 200 + 11 (mark) + 13 (token) + 1 + 13 (serial) + 4
// (suffix) = 243 bytes, which stays under the 255 limit.
constexpr std::size_t MAX_NAME = 200;

constexpr const char* SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS folder_sync_own_temporary_token (
    token TEXT PRIMARY KEY,
    target_path TEXT NOT NULL,
    recorded_at TEXT NOT NULL
);
)sql";

bool is_base36_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool all_base36(std::string_view text) {
    for (char c : text) {
        if (!is_base36_digit(c)) return false;
    }
    // The loop finds nothing wrong in an empty text, so emptiness is refused here.
    return !text.empty();
}

std::string base36(std::uint64_t value, std::size_t width) {
    std::string digits = QString::number(value, 36).toStdString();
    // Zeros on the left give the token its fixed width, which the parser counts on: 35 at width 13
    // becomes twelve zeros and "z". A longer number is never cut.
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

base::Database connect(const fs::path& db_path) {
    auto db = base::Database::open(db_path, {.busy_timeout_ms = 30000, .create_parent_folders = true});
    // Runs on each connection, so the statements that follow find the table even in a new
    // database.
    db.exec(SCHEMA_SQL);
    return db;
}

// The path's bytes as they are: the row must match the same folder even when its name is not UTF-8.
const std::string& key_of(const fs::path& target_root) { return target_root.native(); }

std::set<std::string> recorded_tokens(const fs::path& db_path, const fs::path& target_root) {
    std::set<std::string> tokens;
    std::error_code ignored;
    // Connecting would create the database and its parent folders, so a missing file is answered
    // here with no tokens. A failed check counts as missing too.
    if (!fs::exists(db_path, ignored)) return tokens;
    auto db = connect(db_path);
    auto stmt = db.prepare("SELECT token FROM folder_sync_own_temporary_token WHERE target_path = ?");
    stmt.bind(1, key_of(target_root));
    while (stmt.step()) tokens.insert(stmt.column_text(0));
    return tokens;
}

void forget_tokens(const fs::path& db_path, const std::set<std::string>& tokens) {
    auto db = connect(db_path);
    // One transaction covers the whole set, so the rows go together at the commit.
    base::Transaction transaction(db);
    auto stmt = db.prepare("DELETE FROM folder_sync_own_temporary_token WHERE token = ?");
    for (const std::string& token : tokens) {
        stmt.bind(1, token);
        stmt.run();
        // SQLite refuses a new binding on a statement that has run and was not reset.
        stmt.reset();
    }
    transaction.commit();
}

QString files_word(std::int64_t n) { return n == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

} // namespace

std::optional<std::string_view> own_temporary_token(std::string_view name) {
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(SUFFIX)) return std::nullopt;
    // The last mark is the one that counts, because the file name in front may contain the mark
    // itself. A mark at position 0 means that the leading dot belongs to the mark and no dot of
    // its own comes before it.
    const std::size_t mark = name.rfind(MARK);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    // The mark ends in "-", which the suffix does not contain, so the two cannot overlap and this
    // length cannot drop below zero.
    const std::string_view tail = name.substr(mark + MARK.size(), name.size() - mark - MARK.size() - SUFFIX.size());
    // Token, dash and at least one serial digit make 15 characters; the size test also keeps the
    // index 13 in range.
    if (tail.size() < TOKEN_DIGITS + 2 || tail[TOKEN_DIGITS] != '-') return std::nullopt;
    const std::string_view token = tail.substr(0, TOKEN_DIGITS);
    const std::string_view serial = tail.substr(TOKEN_DIGITS + 1);
    if (!all_base36(token) || !all_base36(serial) || serial.size() > MAX_SERIAL_DIGITS) return std::nullopt;
    // The view points into the caller's text and must not outlive it.
    return token;
}

OwnTemporaries::OwnTemporaries() : token_(base36(QRandomGenerator::system()->generate64(), TOKEN_DIGITS)) {}

std::shared_ptr<OwnTemporaries> OwnTemporaries::record(const fs::path& db_path, const fs::path& target_root) {
    auto own = std::make_shared<OwnTemporaries>();
    auto db = connect(db_path);
    db.prepare("INSERT INTO folder_sync_own_temporary_token (token, target_path, recorded_at) VALUES (?, ?, ?)")
        .bind_all(own->token_, key_of(target_root),
                  base::format_utc_iso(base::utc_now(), base::ZoneSuffix::PlusZero, base::Fraction::WholeSeconds))
        .run();
    // Set only after the insert succeeded: if that throws, the destructor sees an empty path and
    // does not touch the database.
    own->db_path_ = db_path;
    own->target_ = key_of(target_root);
    return own;
}

OwnTemporaries::~OwnTemporaries() {
    if (db_path_.empty() || left_behind_.load()) return;
    try {
        forget_tokens(db_path_, {token_});
    } catch (...) {
        // A record left over only makes a later run look for temporaries that are not there.
    }
}

std::string OwnTemporaries::name_for(std::string_view file_name) const {
    // Only the uniqueness of the number matters, not its order against other memory, so relaxed is
    // enough for threads sharing the object.
    const std::uint64_t serial = serial_.fetch_add(1, std::memory_order_relaxed);
    std::string name;
    name.reserve(1 + MAX_NAME + MARK.size() + TOKEN_DIGITS + 1 + MAX_SERIAL_DIGITS + SUFFIX.size());
    // Cut on a byte count: a name cut inside a character is still a valid name, and only ever read back here.
    name.append(".").append(file_name.substr(0, MAX_NAME)).append(MARK).append(token_).append("-");
    name.append(base36(serial, 1)).append(SUFFIX);
    return name;
}

std::int64_t remove_own_temporaries(const fs::path& db_path, const fs::path& target_root, Logger& logger) {
    // Every token recorded for the target by now counts as left over, so a run's own token belongs
    // in the table only after this call.
    const std::set<std::string> tokens = recorded_tokens(db_path, target_root);
    if (tokens.empty()) return 0;

    // No exclude patterns: a temporary's own name may match one ("._*" takes the temporary of "_x").
    std::vector<std::string> found;
    iter_source_files(target_root, {}, [&](const std::string& relative) {
        const std::size_t slash = relative.rfind('/');
        const auto token = own_temporary_token(slash == std::string::npos ? relative : std::string_view(relative).substr(slash + 1));
        if (token && tokens.contains(std::string(*token))) found.push_back(relative);
    });

    std::int64_t removed = 0;
    std::int64_t failed = 0;
    if (!found.empty()) {
        try {
            const base::HeldFolder root = base::HeldFolder::open_root(target_root);
            for (const std::string& relative : found) {
                try {
                    const base::HeldEntry entry = base::hold_entry(root, relative);
                    const auto st = entry.folder.stat_entry(entry.name);
                    // Neither case counts as a failure, so it does not keep the tokens alive.
                    if (!st || !S_ISREG(st->st_mode)) continue;  // gone, or something else took the name
                    if (entry.folder.remove_if_same(entry.name, base::FileIdentity::of(*st))) ++removed;
                } catch (const std::system_error& error) {
                    // A file that vanished in the meantime is as good as removed; other errors
                    // keep the tokens for a later try.
                    if (error.code().value() != ENOENT) ++failed;
                }
            }
        } catch (const std::system_error&) {
            // Errors of single files are caught inside the loop, so this is reached when the root
            // cannot be opened, and then none of the files was tried.
            failed += static_cast<std::int64_t>(found.size());
        }
    }
    if (removed > 0) {
        logger.log(QStringLiteral("Removed %1 temporary %2 left by an interrupted copy.").arg(removed).arg(files_word(removed)));
    }
    if (failed > 0) {
        logger.log(QStringLiteral("Could not remove %1 temporary %2 left by an interrupted copy.").arg(failed).arg(files_word(failed)));
    } else {
        // Also reached when the walk found nothing. After one failure all the tokens stay, even
        // those whose files are gone.
        forget_tokens(db_path, tokens);
    }
    return removed;
}

} // namespace quillmere::folder_sync
