#pragma once

// The temporary files that this program's copies write beside their targets. A run records a token of its own
// in the state database before it makes the first one, and every temporary it makes carries that token in its
// name; a later run removes only the files whose name carries a token recorded for its target. A person's file
// that merely looks like one of these is an ordinary file everywhere: scanned, copied and never removed.

#include "folder_sync/engine/output/run_log.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::folder_sync {

// The token of a name of the form ".{name}.quillmere-{13 base-36 digits}-{1 to 13 base-36 digits}.tmp";
// none for any other name.
std::optional<std::string_view> own_temporary_token(std::string_view name);

// The temporaries of one run.
class OwnTemporaries {
public:
    // A token recorded nowhere: what an interruption leaves under it is never taken for this program's. For
    // copies made outside a sync run.
    OwnTemporaries();
    // A new token recorded for `target_root` in the state database at `db_path` before this returns. Throws
    // when the database cannot be written.
    static std::shared_ptr<OwnTemporaries> record(const std::filesystem::path& db_path,
                                                  const std::filesystem::path& target_root);
    OwnTemporaries(const OwnTemporaries&) = delete;
    OwnTemporaries& operator=(const OwnTemporaries&) = delete;
    // Forgets the record, unless a temporary may have been left behind.
    ~OwnTemporaries();

    const std::string& token() const noexcept { return token_; }
    // A fresh name for a temporary of `file_name` (cut to keep the name within 255 bytes); each call differs.
    std::string name_for(std::string_view file_name) const;
    // A temporary could not be removed: the record stays, so that a later run removes it.
    void left_behind() noexcept { left_behind_.store(true); }

private:
    std::string token_;
    std::filesystem::path db_path_;  // empty: not recorded
    std::string target_;
    mutable std::atomic<std::uint64_t> serial_{0};
    std::atomic<bool> left_behind_{false};
};

// Removes the regular files below the target root whose names carry a token recorded for that root (at any
// depth, excluded folders too; links neither followed nor removed; every removal through folders held from the
// root), logs how many went and how many could not, and forgets the tokens once nothing of theirs is left.
// Returns the number removed. No recorded token: no walk at all. Only a run that writes into the target calls it.
std::int64_t remove_own_temporaries(const std::filesystem::path& db_path, const std::filesystem::path& target_root,
                                    Logger& logger);

} // namespace quillmere::folder_sync
