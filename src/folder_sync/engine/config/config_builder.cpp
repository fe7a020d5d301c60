/*
 * Turns two folder paths and a set of options into a checked SyncConfig. Each setting that can
 * come from the environment is settled in the same order: the option, then the variable, then its
 * older name if it has one, then the default. The record is assembled from these values first, and
 * the folders and numbers are checked afterwards, so a caller receives it only when every check
 * has passed.
 */
#include "folder_sync/engine/config/config_builder.h"

#include "folder_sync/engine/config/config_validation.h"
#include "errors/sync_errors.h"

#include "base/paths.h"

#include <QProcessEnvironment>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

namespace {

// The sizes as the message shows them: "(3, 0, 1)", a single one as "(0,)".
QString tuple_text(const std::vector<int>& sizes) {
    return QLatin1Char('(') + join_sizes(sizes, QStringLiteral(", ")) +
           (sizes.size() == 1 ? QStringLiteral(",)") : QStringLiteral(")"));
}

} // namespace

Environment process_environment() {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) env[key] = system.value(key);
    return env;
}

// With FOLDER_SYNC_BATCH_SIZE absent and SYNC_BATCH_SIZE set to "10" the result is "10". A present
// but empty primary variable still wins and returns the empty text, so callers must cope with
// that. A name without an entry in the table, such as RSYNC_BIN, goes straight to the default.
QString env_value(const Environment& env, const QString& name, const QString& default_value) {
    if (const auto it = env.find(name); it != env.end()) return it->second;
    for (const auto& [primary, fallback] : ENV_FALLBACKS) {
        if (primary != name) continue;
        if (const auto it = env.find(fallback); it != env.end()) return it->second;
    }
    return default_value;
}

SyncConfig build_config(const fs::path& source_given, const fs::path& target_given,
                        const BuildConfigOptions& options) {
    // A given environment replaces that of the process instead of adding to it: a variable it
    // lacks is not looked up in the process.
    const Environment env = options.env ? *options.env : process_environment();

    // Expanded before anything else uses them, so that the record, its locations and the checks
    // below all work on the same paths.
    const fs::path source = normalize_path(source_given);
    const fs::path target = normalize_path(target_given);
    fs::path output_dir;
    if (options.output_dir && !options.output_dir->empty()) {
        output_dir = *options.output_dir;
    } else {
        output_dir = base::to_path(
            env_value(env, QStringLiteral("FOLDER_SYNC_OUTPUT_DIR"), base::to_qstring(default_output_dir())));
    }
    output_dir = normalize_path(output_dir);
    // An output variable that is set but empty arrives here as an empty path and becomes the
    // current folder.
    if (output_dir.empty()) output_dir = ".";

    // An option is taken as it is, while environment text must pass positive_int, which throws
    // std::invalid_argument for "0" or "abc". The default makes the same trip through text.
    const int batch_size = options.batch_size
                               ? *options.batch_size
                               : positive_int(env_value(env, QStringLiteral("FOLDER_SYNC_BATCH_SIZE"),
                                                        QString::number(DEFAULT_BATCH_SIZE)));
    const int max_retries = options.max_retries
                                ? *options.max_retries
                                : positive_int(env_value(env, QStringLiteral("FOLDER_SYNC_MAX_RETRIES"),
                                                         QString::number(DEFAULT_MAX_RETRIES)));
    // An empty list counts as left out. The default is joined to "3,2,1" and parsed back, so one
    // parser serves both the variable and the default.
    const std::vector<int> retry_sizes =
        options.retry_batch_sizes && !options.retry_batch_sizes->empty()
            ? *options.retry_batch_sizes
            : positive_int_tuple(env_value(env, QStringLiteral("FOLDER_SYNC_RETRY_BATCH_SIZES"),
                                           join_sizes(DEFAULT_RETRY_BATCH_SIZES)));
    const QString rsync_bin = options.rsync_bin && !options.rsync_bin->isEmpty()
                                  ? *options.rsync_bin
                                  : env_value(env, QStringLiteral("RSYNC_BIN"), QStringLiteral("rsync"));
    // Both branches resolve "auto" for the given platform, so the record holds "rsync" or
    // "builtin". An empty variable also ends up as "auto" and is resolved likewise.
    const QString backend =
        options.sync_backend && !options.sync_backend->isEmpty()
            ? normalize_sync_backend(options.sync_backend, options.platform)
            : normalize_sync_backend(env_value(env, QStringLiteral("FOLDER_SYNC_BACKEND"), DEFAULT_SYNC_BACKEND),
                                     options.platform);
    // Exclude files are read before the folders are checked, so an unusable exclude file is
    // reported ahead of a missing source.
    QStringList patterns = options.exclude_patterns;
    for (const fs::path& file : options.exclude_files) patterns.append(read_exclude_patterns(file));

    SyncConfig config(SyncConfigFields{
        .source = source,
        .target = target,
        .output_dir = output_dir,
        .batch_size = batch_size,
        .max_retries = max_retries,
        .retry_batch_sizes = retry_sizes,
        .rsync_bin = rsync_bin,
        .sync_backend = backend,
        .dry_run = options.dry_run,
        .default_excludes = options.default_excludes,
        .exclude_patterns = patterns,
        .delete_extra_target_files = options.delete_extra_target_files,
        .source_location = storage::local_folder_location(source),
        .target_location = storage::local_folder_location(target),
    });

    validate_directory(source, QStringLiteral("Source folder"));
    validate_source_target_paths(source, target, options.dry_run);
    // A missing target is made by the sync once the person has confirmed it, never here.
    refuse_non_directory(target, QStringLiteral("Target folder"));
    // Placed after the folder checks so that a refused source or target does not leave a new
    // output folder behind.
    ensure_output_directory(output_dir);
    // Environment numbers below 1 were refused while parsing; this check and the two after it
    // catch those passed as options, such as a batch size of 0.
    if (batch_size < 1) {
        throw SyncError(QStringLiteral("FOLDER_SYNC_BATCH_SIZE must be a positive integer: ") + QString::number(batch_size));
    }
    if (max_retries < 1) {
        throw SyncError(QStringLiteral("FOLDER_SYNC_MAX_RETRIES must be a positive integer: ") +
                        QString::number(max_retries));
    }
    for (int size : retry_sizes) {
        if (size < 1) {
            throw SyncError(QStringLiteral("FOLDER_SYNC_RETRY_BATCH_SIZES must contain positive integers: ") +
                            tuple_text(retry_sizes));
        }
    }
    return config;
}

} // namespace quillmere::folder_sync
