#pragma once

// A scanned tree on disk: a group of two 8-byte files, a group of three 4-byte files, and a 4-byte file that
// differs from them.

#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "support/fake_trash.h"
#include "support/temp_env.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::duplicate_finder::testing {

using Rows = std::vector<std::vector<QString>>;

Rows rows(const std::filesystem::path& db_path, const std::string& fixed_sql);
void set_mtime(const std::filesystem::path& path, double seconds);

class ScannedTree : public ::testing::Test {
protected:
    quillmere::testing::TempDir dir;
    std::filesystem::path root = dir.path() / "root";
    std::filesystem::path db_path = dir.path() / "state" / "app_state.sqlite";
    std::filesystem::path log_root = dir.path() / "logs" / "observability";
    quillmere::testing::FakeTrash trash{dir.path() / "bin"};
    std::filesystem::path big_old, big_new, small_a, small_b, small_c, differs;

    void SetUp() override;
    RunStoreOptions store_options() { return RunStoreOptions{.trash = &trash}; }
    // Scans the tree into the store on this thread and returns the run id.
    std::int64_t scan_and_store();
    std::int64_t file_id(const std::filesystem::path& member);
    std::int64_t group_of(const std::filesystem::path& member);
};

} // namespace quillmere::duplicate_finder::testing
