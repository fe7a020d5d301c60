#pragma once

// Waiting for a source or target folder that has gone away (an unplugged drive, an unmounted share), with a
// fixed budget of reconnect waits per run.

#include "folder_sync/engine/config/config_models.h"
#include "errors/sync_errors.h"
#include "folder_sync/engine/output/sync_events.h"

#include "base/cancel.h"
#include "base/safe_file.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace quillmere::folder_sync {

class TargetRoot;

// The run a wait or a refusal belongs to: it names the error and what the person was doing.
enum class SyncOperation { preview, sync };

inline const std::vector<double> DEFAULT_RECONNECT_DELAYS = {2, 5, 10, 20, 30};

// How the guard measures and spends time; tests replace both.
struct WaitTiming {
    std::function<double()> monotonic_now;        // seconds
    std::function<void(double seconds)> sleep;
};
// The steady clock and a real sleep.
WaitTiming real_wait_timing();

// An existing folder (a link to one counts) whose listing can be opened and its first entry read.
bool root_is_accessible(const std::filesystem::path& path);

// The same test, made before every batch of a sync: each check opens the path afresh, so a root that was
// unmounted, moved or replaced shows at once, but reads the listing on from where the check before stopped in
// the folder it keeps open, so a root of thousands of entries is not read and sorted from its start each time.
class RootProbe {
public:
    bool accessible(const std::filesystem::path& path);

private:
    base::UniqueFd held_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// "source folder" when the source cannot be read, then "target folder" when the target cannot. A target that
// does not exist yet while its parent folder can be read is a new, empty target and counts as available.
QStringList unavailable_roots(const SyncConfig& config);

// Where a target folder is, told by identity: the nearest folder at or above its path that exists, how many
// levels above the target that folder lies (0: the target itself) and its device and inode. A target still to
// be made is known by the folder it will be made in. A disk that left shows as another folder at the same path.
struct TargetPlace {
    int levels_up = 0;
    dev_t device = 0;
    ino_t inode = 0;

    // Where `target` is now (links followed); none when no folder above it can be looked at.
    static std::optional<TargetPlace> of(const std::filesystem::path& target);
    // "levels:device:inode", and back; none for text that is not one.
    QString text() const;
    static std::optional<TargetPlace> parse(const QString& text);
    // Whether `target` is still there: the folder `levels_up` above it is this one. A target made since below it
    // still is.
    bool holds(const std::filesystem::path& target) const;

    bool operator==(const TargetPlace&) const = default;
};

// The SyncError sync_mirror_repreview_required of a mirror sync that must not delete, with its reason.
SyncError mirror_repreview_error(const SyncConfig& config, const QString& message, const QString& safe_message);
// The one of a mirror sync that had to wait for a root during this run.
SyncError mirror_revalidation_error(const SyncConfig& config);

using LogFunction = std::function<void(const QString& line)>;

struct EnsureAvailableOptions {
    ShouldCancel should_cancel{};
    ProgressCallback progress{};
    ActivityCallback activity{};
    LogFunction log{};
};

// One per preview or sync run, used on the thread that runs it.
class AvailabilityGuard {
public:
    explicit AvailabilityGuard(SyncConfig config, std::vector<double> reconnect_delays = DEFAULT_RECONNECT_DELAYS,
                               WaitTiming timing = real_wait_timing());

    QStringList current_unavailable_roots() const;

    // False at once when both roots can be read. Otherwise waits the next delays of the budget (in slices of at
    // most 0.2 s, checking for a cancel before each) until they can, and returns true; throws the availability
    // SyncError of `operation` when the budget is spent, SyncCancelled on a cancel.
    bool ensure_available(SyncOperation operation, const EnsureAvailableOptions& options = {});

    // Set once a wait ended with both roots readable again; never reset.
    bool had_reconnect_event() const noexcept { return had_reconnect_event_; }
    int waits_used() const noexcept { return waits_used_; }

    // Where the confirmed preview found the target: until the target is held, a target no longer there is
    // unavailable (its disk left: the path now leads to a bare mount point, or nowhere).
    void expect_target_place(const TargetPlace& place) { expected_target_ = place; }
    // The target as the run holds it: from now on it is unavailable once its path no longer reaches it.
    void hold_target(std::shared_ptr<const TargetRoot> root) { held_target_ = std::move(root); }

private:
    // A root that is there but that this user may not read is no disconnected disk: SyncError
    // {source,target}_folder_unreadable at once, without the waits.
    void refuse_unreadable_roots(SyncOperation operation) const;

    SyncConfig config_;
    std::vector<double> delays_;
    WaitTiming timing_;
    int waits_used_ = 0;
    bool had_reconnect_event_ = false;
    mutable RootProbe source_probe_;
    mutable RootProbe target_probe_;
    std::optional<TargetPlace> expected_target_;
    std::shared_ptr<const TargetRoot> held_target_;
};

} // namespace quillmere::folder_sync
