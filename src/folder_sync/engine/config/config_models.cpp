/*
 * Settles where each side of a job lives and derives from that its references, display names and
 * worker counts. The constructor fills in both locations, and the methods after it rely on this
 * when they choose between local and cloud behaviour. Worker counts start from a policy for the
 * provider involved, and the job's own overrides are laid on top field by field.
 */
#include "folder_sync/engine/config/config_models.h"

#include "storage/exclude_rules.h"

#include "base/paths.h"
#include "shell/core/app_platform_dirs.h"

#include <algorithm>
#include <thread>

namespace quillmere::folder_sync {

namespace {

storage::StorageLocation settle_location(const std::optional<storage::StorageLocation>& location,
                                         const std::filesystem::path& path) {
    if (!location) return storage::local_folder_location(path);
    if (location->is_local()) return storage::ensure_local_location(*location, path);
    return *location;
}

// An absent account or container leaves an empty part, so the positions of the others hold:
// provider "p", account "a", no container, root "r" and path "x" give "p::a::::r::x".
QString reference_of(const storage::StorageLocation& location, const std::filesystem::path& path) {
    if (location.is_local()) return base::to_qstring(path);
    return QStringList{location.provider(), location.account_id().value_or(QString()),
                       location.container_id().value_or(QString()), location.root_id(),
                       location.provider_path()}
        .join(QStringLiteral("::"));
}

// A provider path of "." stands for the root itself and adds nothing. Display name "Team" with
// path "docs" gives "Team / docs".
QString display_name_of(const storage::StorageLocation& location, const std::filesystem::path& path) {
    if (location.is_local()) return base::to_qstring(path);
    if (location.provider_path() == QLatin1String(".")) return location.display_name();
    return location.display_name() + QStringLiteral(" / ") + location.provider_path();
}

int at_least_one(int value) { return std::max(1, value); }

// Asked once: the answer reads /sys on every call, and the copy phase resolves its workers per batch.
int machine_processors() {
    // The standard allows 0 here when the count is unknown; resolve_concurrency replaces it.
    static const int count = static_cast<int>(std::thread::hardware_concurrency());
    return count;
}

} // namespace

QString join_sizes(const std::vector<int>& sizes, const QString& separator) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(sizes.size()));
    for (int size : sizes) parts.append(QString::number(size));
    return parts.join(separator);
}

std::filesystem::path default_output_dir() { return shell::default_sync_output_dir(); }

// The fields are moved in first because settling reads the paths from f_. Afterwards both
// optionals hold a value, which is what lets source_location() and target_location() dereference
// them unchecked.
SyncConfig::SyncConfig(SyncConfigFields fields) : f_(std::move(fields)) {
    f_.source_location = settle_location(f_.source_location, f_.source);
    f_.target_location = settle_location(f_.target_location, f_.target);
}

// With the defaults switched off the custom patterns are returned alone, in their given order.
QStringList SyncConfig::effective_exclude_patterns() const {
    if (!f_.default_excludes) return f_.exclude_patterns;
    QStringList patterns;
    patterns.reserve(static_cast<qsizetype>(storage::DEFAULT_EXCLUDE_PATTERNS.size()) + f_.exclude_patterns.size());
    for (const char* pattern : storage::DEFAULT_EXCLUDE_PATTERNS) patterns.append(QString::fromLatin1(pattern));
    patterns.append(f_.exclude_patterns);
    return patterns;
}

QString SyncConfig::source_reference() const { return reference_of(source_location(), f_.source); }
QString SyncConfig::target_reference() const { return reference_of(target_location(), f_.target); }
QString SyncConfig::source_display_name() const { return display_name_of(source_location(), f_.source); }
QString SyncConfig::target_display_name() const { return display_name_of(target_location(), f_.target); }

bool SyncConfig::uses_remote_locations() const {
    return source_location().is_remote() || target_location().is_remote();
}

// One provider sets the policy for the whole job: the source's if it is remote, else the target's
// if that is remote, else the local one.
ResolvedSyncConcurrency SyncConfig::resolve_concurrency(std::optional<int> cpu_count) const {
    QString provider = QString::fromLatin1(storage::LOCAL_PROVIDER_KEY);
    if (source_location().is_remote()) {
        provider = source_location().provider();
    } else if (target_location().is_remote()) {
        provider = target_location().provider();
    }
    // Normalized before the comparisons below, which match the key exactly.
    provider = storage::normalize_provider_key(provider);

    ResolvedSyncConcurrency defaults;
    if (provider == QLatin1String(storage::LOCAL_PROVIDER_KEY)) {
        int cpus = cpu_count ? *cpu_count : machine_processors();
        // Covers an unknown machine count as well as a caller's zero or negative one.
        if (cpus <= 0) cpus = 4;
        // Scanning and comparing may use up to 8 workers, copying and deleting up to 4: 16
        // processors give 8 and 4, 6 give 6 and 4, and 2 give 2 for both.
        defaults.scan_workers = defaults.compare_workers = std::min(cpus, 8);
        defaults.transfer_workers = defaults.delete_workers = std::min(cpus, 4);
    } else {
        const auto budget = storage::default_vendor_request_budget_config(provider);
        // A budget of 10 concurrent requests gives 4 workers, one of 3 gives 3, and one of 0 is
        // raised to 1 so that work can still proceed.
        const int workers = at_least_one(std::min(budget.max_concurrent_requests, 4));
        defaults.scan_workers = defaults.compare_workers = workers;
        // Dropbox transfers run one at a time whatever the budget allows, and so do deletions for
        // every cloud provider.
        defaults.transfer_workers = provider == QLatin1String("dropbox") ? 1 : workers;
        defaults.delete_workers = 1;
        defaults.request_budget = budget;
    }
    if (!f_.concurrency) return defaults;

    const SyncConcurrencyConfig& o = *f_.concurrency;
    // An override is raised to at least 1 but has no upper limit: 0 becomes 1, while 32 stays 32
    // even where the policy would stop at 8.
    auto pick = [](const std::optional<int>& override_value, int fallback) {
        return override_value ? at_least_one(*override_value) : fallback;
    };
    // Each field falls back separately, so overriding only scan_workers leaves the other counts
    // and the request budget as the policy set them.
    return ResolvedSyncConcurrency{
        .scan_workers = pick(o.scan_workers, defaults.scan_workers),
        .compare_workers = pick(o.compare_workers, defaults.compare_workers),
        .transfer_workers = pick(o.transfer_workers, defaults.transfer_workers),
        .delete_workers = pick(o.delete_workers, defaults.delete_workers),
        .request_budget = o.request_budget ? o.request_budget : defaults.request_budget,
    };
}

} // namespace quillmere::folder_sync
