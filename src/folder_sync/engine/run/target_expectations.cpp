/*
 * Decides whether a file standing at a target path may be replaced by a sync. Two factories build
 * the set of paths where a file was seen and a change-time threshold, one from a stored preview
 * and one from a fresh comparison. measure_clock then fills in the clock offset, which verdict
 * subtracts from a file's change time, so it has to run before the first verdict to have effect.
 */
#include "folder_sync/engine/run/target_expectations.h"

#include <QDateTime>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::folder_sync {

namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;
// Below this the two clocks are taken as one: a file system stamps times from a coarse clock that lags a
// little, which must not make a file look changed.
constexpr std::int64_t CLOCK_GAP_NS = 2 * NS_PER_SECOND;

std::int64_t ns_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * NS_PER_SECOND + time.tv_nsec;
}

} // namespace

std::int64_t wall_clock_ns() {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now);
}

TargetExpectations::TargetExpectations(std::unordered_set<std::string> seen, std::int64_t changed_after_ns,
                                       std::string seen_by)
    : seen_(std::move(seen)), changed_after_ns_(changed_after_ns), seen_by_(std::move(seen_by)) {}

TargetExpectations TargetExpectations::from_preview(const FolderSyncRunStore& store, const FolderSyncRunRef& preview,
                                                    const RelativePaths& sync_paths) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> texts;
    for (const char* category : {"changed", "unchanged", "target_only"}) {
        const std::set<std::string> listed = store.load_preview_paths(preview, category);
        if (listed.empty()) continue;
        if (texts.empty()) {
            texts.reserve(sync_paths.size());
            for (const auto& path : sync_paths) texts.push_back(posix_text(path));
        }
        for (const std::string& text : texts) {
            if (listed.contains(text)) seen.insert(text);
        }
    }
    // Zero stays when the start time is missing or does not parse. Any change time since the epoch
    // then reaches the threshold, so verdict reports seen files as changed and nothing is
    // replaced.
    std::int64_t changed_after = 0;
    if (const std::optional<QString> started = store.run_started_at(preview.id)) {
        const QDateTime time = QDateTime::fromString(*started, Qt::ISODate);
        // A start stored as second 100 gives a threshold of 101 s, so a file stamped at 100.7 s
        // still counts as seen.
        if (time.isValid()) changed_after = (time.toSecsSinceEpoch() + 1) * NS_PER_SECOND;
    }
    return TargetExpectations(std::move(seen), changed_after, "the preview");
}

TargetExpectations TargetExpectations::from_scan(const DifferenceResult& diff, std::int64_t compare_started_ns) {
    std::unordered_set<std::string> seen;
    seen.reserve(diff.changed.size());
    for (const auto& path : diff.changed) seen.insert(posix_text(path));
    // verdict tests with >=, so the added nanosecond lets a change time equal to the start pass.
    return TargetExpectations(std::move(seen), compare_started_ns + 1, "this sync compared the folders");
}

void TargetExpectations::measure_clock(const base::HeldFolder& target_root, const OwnTemporaries& temporaries) {
    base::UniqueFd probe(::openat(target_root.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string name;
    // O_TMPFILE is not supported by every file system; the fallback is a named file, which must be
    // unlinked below.
    if (!probe) {
        try {
            auto made = target_root.create_unique_file([&](int) { return temporaries.name_for("clock"); }, 0600);
            name = std::move(made.first);
            probe = std::move(made.second);
        } catch (const std::system_error&) {
            return;
        }
    }
    const std::int64_t ours = wall_clock_ns();
    struct stat st{};
    const bool stamped = ::fstat(probe.get(), &st) == 0;
    // Unlinked before the early return, so a failed fstat leaves no probe behind.
    if (!name.empty()) ::unlinkat(target_root.fd(), name.c_str(), 0);
    if (!stamped) return;
    const std::int64_t gap = ns_of(st.st_ctim) - ours;
    // Positive when the target's clock is ahead: 5 s ahead stores about 5'000'000'000, while a lag
    // of 4 ms stores 0.
    clock_offset_ns_ = std::llabs(gap) < CLOCK_GAP_NS ? 0 : gap;
}

TargetExpectations::Verdict TargetExpectations::verdict(std::string_view relative, const struct stat& now) const {
    if (!seen_.contains(std::string(relative))) return Verdict::appeared;
    // The change time is used because, unlike the modification time, programs cannot set it back
    // with utimensat.
    if (ns_of(now.st_ctim) - clock_offset_ns_ >= changed_after_ns_) return Verdict::changed;
    return Verdict::may_replace;
}

} // namespace quillmere::folder_sync
