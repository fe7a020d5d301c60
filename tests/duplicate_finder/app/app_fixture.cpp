/*
 * Writes the tree of files the app tests work on, scans it into a SQLite store and reads the
 * stored rows back as text. SetUp() gives the files fixed contents and ages. After that
 * scan_and_store() has to run before file_id() and group_of(), which look up what it stored.
 */
#include "app_fixture.h"

#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder::testing {

Rows rows(const fs::path& db_path, const std::string& fixed_sql) {
    auto db = base::Database::open(db_path);
    auto stmt = db.prepare(fixed_sql);
    Rows out;
    while (stmt.step()) {
        std::vector<QString> row;
        for (int i = 0; i < stmt.column_count(); ++i) {
            row.push_back(stmt.is_null(i) ? QStringLiteral("NULL") : stmt.column_qstring(i));
        }
        out.push_back(row);
    }
    return out;
}

void set_mtime(const fs::path& path, double seconds) {
    // Sets access and modification time alike; the cast drops any fraction of a second.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void ScannedTree::SetUp() {
    big_old = dir.write("root/big/old.bin", "BIGBIGBI");
    big_new = dir.write("root/big/new.bin", "BIGBIGBI");
    small_a = dir.write("root/small/a", "tiny");
    small_b = dir.write("root/small/b", "tiny");
    small_c = dir.write("root/small/c", "tiny");
    // Same length as "tiny", so only the content can keep it out of that group.
    differs = dir.write("root/other/differs", "tinz");
    set_mtime(big_old, 1000);
    set_mtime(big_new, 2000);
    set_mtime(small_a, 300);
    set_mtime(small_b, 200);
    set_mtime(small_c, 100);
    set_mtime(differs, 400);
}

std::int64_t ScannedTree::scan_and_store() {
    const DuplicateFinderRunStore store(db_path, store_options());
    const DuplicateScanConfig config(root);
    const std::int64_t run_id = store.start_run(config);
    store.complete_run(run_id, scan_duplicates(config));
    return run_id;
}

std::int64_t ScannedTree::file_id(const fs::path& member) {
    const std::string relative = member.lexically_relative(root).string();
    // Looks the file up by its path relative to the root. An unknown file makes at(0) throw
    // std::out_of_range.
    return rows(db_path, "SELECT id FROM duplicate_finder_file WHERE path = '" + relative + "'").at(0).at(0).toLongLong();
}

std::int64_t ScannedTree::group_of(const fs::path& member) {
    const auto found = rows(db_path, "SELECT group_id FROM duplicate_finder_group_file WHERE file_id = " +
                                         std::to_string(file_id(member)));
    // A file without a group gives -1.
    return found.empty() ? -1 : found[0][0].toLongLong();
}

} // namespace quillmere::duplicate_finder::testing
