/*
 * Checks a Folder Sync form and turns it into a SyncRunRequest, throwing at the first problem
 * found. build_request first requires both sides to be named, then parses the numbers, then takes
 * one of two paths: two typed folders go to build_config, while a form with a storage location on
 * either side is assembled and checked here by location_config. The dry_run flag goes into both
 * the configuration and the request, and it also picks the context string carried by the detailed
 * refusals.
 */
#include "folder_sync/app/controllers.h"

#include "folder_sync/cloud/provider_preview.h"
#include "folder_sync/engine/config/config_builder.h"
#include "folder_sync/engine/config/config_validation.h"
#include "errors/sync_errors.h"

#include "base/paths.h"
#include "shell/core/app_platform_dirs.h"

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {
namespace {

QString submit_context(bool dry_run) {
    return dry_run ? QStringLiteral("preview_submit") : QStringLiteral("sync_submit");
}

// Never returns, so callers need no return or else after it. The message may name a path, while
// safe_message is a fixed text without one.
[[noreturn]] void refuse_missing(const QString& message, const QString& code, const QString& safe_message,
                                 bool dry_run) {
    throw SyncError(message, SyncFailureDetails{.error_code = code,
                                                .error_stage = QStringLiteral("validation"),
                                                .user_action_context = submit_context(dry_run),
                                                .safe_message = safe_message});
}

// The parsers' std::invalid_argument carries the message the form shows.
template <class Parse>
auto parsed(Parse&& parse) {
    try {
        // Only std::invalid_argument is translated; any other exception passes through unchanged.
        // The resulting SyncError has the message alone, without an error code or stage.
        return parse();
    } catch (const std::invalid_argument& error) {
        throw SyncError(QString::fromUtf8(error.what()));
    }
}

// Parsed once, before the local and location paths split, so both apply the same number rules.
struct FormNumbers {
    int batch_size;
    int max_retries;
    std::vector<int> retry_batch_sizes;
};

// A field that is blank after trimming takes its default, so "  " as batch size gives
// DEFAULT_BATCH_SIZE. The braced initializers run in order, so with several bad fields the batch
// size is reported first, then the retries, then the retry sizes.
FormNumbers form_numbers(const SyncFormState& form) {
    const QString batch = form.batch_size.trimmed();
    const QString retries = form.max_retries.trimmed();
    const QString sizes = form.retry_batch_sizes.trimmed();
    return FormNumbers{
        .batch_size = parsed([&] { return positive_int(batch.isEmpty() ? QString::number(DEFAULT_BATCH_SIZE) : batch); }),
        .max_retries =
            parsed([&] { return positive_int(retries.isEmpty() ? QString::number(DEFAULT_MAX_RETRIES) : retries); }),
        .retry_batch_sizes = sizes.isEmpty() ? DEFAULT_RETRY_BATCH_SIZES : parsed([&] { return positive_int_tuple(sizes); }),
    };
}

fs::path output_dir_of(const SyncFormState& form) {
    const QString text = form.output_dir.trimmed();
    return text.isEmpty() ? desktop_sync_output_dir() : base::to_path(text);
}

// Lets local_config hand build_config "nothing entered" as nullopt rather than as an empty string.
// location_config does not use this and fills in "rsync" and "builtin" itself.
std::optional<QString> text_or_none(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// A side without a location is a typed path and counts as local here.
bool is_cloud(const std::optional<storage::StorageLocation>& location) { return location && location->is_remote(); }

std::vector<fs::path> exclude_file_paths(const SyncFormState& form) {
    std::vector<fs::path> files;
    for (const QString& line : form.exclude_files()) files.push_back(base::to_path(line));
    return files;
}

// Exclude files are passed on as paths, unlike in location_config, which reads their patterns
// itself before it builds the configuration.
SyncConfig local_config(const SyncFormState& form, bool dry_run, const FormNumbers& numbers) {
    return build_config(base::to_path(form.source.trimmed()), base::to_path(form.target.trimmed()),
                        BuildConfigOptions{
                            .output_dir = output_dir_of(form),
                            .batch_size = numbers.batch_size,
                            .max_retries = numbers.max_retries,
                            .retry_batch_sizes = numbers.retry_batch_sizes,
                            .rsync_bin = text_or_none(form.rsync_bin),
                            .sync_backend = text_or_none(form.sync_backend),
                            .dry_run = dry_run,
                            .default_excludes = form.default_excludes,
                            .exclude_patterns = form.exclude_patterns(),
                            .exclude_files = exclude_file_paths(form),
                            .delete_extra_target_files = form.delete_extra_target_files,
                        });
}

// A picked local location wins over the typed text. For a cloud side the text is only trimmed,
// with blank becoming "/", and it skips normalize_path because it does not name a place on this
// disk. A typed path is normalized.
fs::path side_path(const QString& text, const std::optional<storage::StorageLocation>& location) {
    if (location && location->is_local()) return location->require_local_path();
    if (is_cloud(location)) {
        const QString trimmed = text.trimmed();
        return base::to_path(trimmed.isEmpty() ? QStringLiteral("/") : trimmed);
    }
    return normalize_path(base::to_path(text.trimmed()));
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    // The error_code overload makes an unreadable or missing path count as "not a folder" instead
    // of throwing.
    return fs::is_directory(path, ec);
}

// A disconnected disk must not pass for an empty folder: a mirror preview would list every file of the
// other side as one to remove.
void require_local_side(const SyncConfig& config, bool dry_run) {
    if (config.source_location().is_local()) validate_directory(config.source(), QStringLiteral("Source folder"));
    if (config.target_location().is_local()) {
        const fs::path target = config.target_location().require_local_path();
        refuse_non_directory(target, QStringLiteral("Target folder"));
        // A target that does not exist yet is accepted when its parent does: with only /mnt/backup
        // present, /mnt/backup/new passes, but /mnt/backup/a/b is refused because /mnt/backup/a is
        // missing.
        if (!is_folder(target) && !is_folder(target.parent_path())) {
            refuse_missing(QStringLiteral("Target folder does not exist or is not a directory: ") +
                               base::to_qstring(config.target()),
                           QStringLiteral("validation_missing_target"),
                           QStringLiteral("Choose a target folder before running this step."), dry_run);
        }
    }
}

// Builds the configuration first and checks it afterwards, since the later checks read the sides
// back from it. It is returned only once they have all passed.
SyncConfig location_config(const SyncFormState& form, bool dry_run, const FormNumbers& numbers) {
    QStringList patterns = form.exclude_patterns();
    // Patterns read from files come after the typed ones, in the order the files are listed.
    for (const fs::path& file : exclude_file_paths(form)) patterns.append(read_exclude_patterns(file));
    const QString rsync_bin = form.rsync_bin.trimmed();
    const QString backend = form.sync_backend.trimmed();
    SyncConfig config(SyncConfigFields{
        .source = side_path(form.source, form.source_location),
        .target = side_path(form.target, form.target_location),
        .output_dir = output_dir_of(form),
        .batch_size = numbers.batch_size,
        .max_retries = numbers.max_retries,
        .retry_batch_sizes = numbers.retry_batch_sizes,
        .rsync_bin = rsync_bin.isEmpty() ? QStringLiteral("rsync") : rsync_bin,
        .sync_backend = backend.isEmpty() ? QStringLiteral("builtin") : backend,
        .dry_run = dry_run,
        .default_excludes = form.default_excludes,
        .exclude_patterns = patterns,
        .delete_extra_target_files = form.delete_extra_target_files,
        .source_location = form.source_location,
        .target_location = form.target_location,
    });
    // Tested before the nested check, so two matching locations end with this error code.
    if (storage::locations_match(form.source_location, form.target_location)) {
        throw SyncError(QStringLiteral("Source and target folders must not be the same or nested inside each other."),
                        SyncFailureDetails{.error_code = QStringLiteral("validation_overlapping_roots"),
                                           .error_stage = QStringLiteral("validation"),
                                           .user_action_context = submit_context(dry_run),
                                           .safe_message = QStringLiteral("Choose separate source and target folders.")});
    }
    cloud::refuse_nested_remote_locations(config);
    // Comparing paths for overlap makes sense only when both are on this machine. A cloud side's
    // "/" would otherwise look like the root of the local disk, with any local folder inside it.
    if (!is_cloud(form.source_location) && !is_cloud(form.target_location)) {
        validate_source_target_paths(config.source(), config.target(), dry_run);
    }
    require_local_side(config, dry_run);
    return config;
}

} // namespace

fs::path desktop_sync_output_dir() { return shell::user_data_dir(); }

SyncRunRequest SyncFormController::build_preview_request(const SyncFormState& form) { return build_request(form, true); }

SyncRunRequest SyncFormController::build_sync_request(const SyncFormState& form) { return build_request(form, false); }

// The source is checked before the target, so an entirely blank form is refused for its source.
SyncRunRequest SyncFormController::build_request(const SyncFormState& form, bool dry_run) {
    // A picked cloud folder counts as chosen even when its text is blank.
    if (form.source.trimmed().isEmpty() && !form.source_location) {
        refuse_missing(QStringLiteral("Source folder is required."), QStringLiteral("validation_missing_source"),
                       QStringLiteral("Choose a source folder before running this step."), dry_run);
    }
    if (form.target.trimmed().isEmpty() && !form.target_location) {
        refuse_missing(QStringLiteral("Target folder is required."), QStringLiteral("validation_missing_target"),
                       QStringLiteral("Choose a target folder before running this step."), dry_run);
    }
    const FormNumbers numbers = form_numbers(form);
    // One location is enough to send both sides through location_config; the other may still be a
    // typed path.
    const bool with_locations = form.source_location.has_value() || form.target_location.has_value();
    SyncConfig config = with_locations ? location_config(form, dry_run, numbers) : local_config(form, dry_run, numbers);
    return SyncRunRequest{.config = std::move(config), .dry_run = dry_run};
}

} // namespace quillmere::folder_sync
