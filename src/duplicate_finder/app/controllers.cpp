/*
 * Turns the scan form's text fields into a checked scan request.
 * DuplicateFinderFormController::build_request passes the form to build_scan_config, which
 * resolves the root, then parses the size, then gathers the excludes, and checks last that the
 * folder exists. Bad input leaves as a DuplicateScanError from the first step that refuses it, so
 * a form with two mistakes reports the earlier one. Nothing is kept between calls.
 */
#include "duplicate_finder/app/controllers.h"

#include "base/form_input.h"
#include "base/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder {

// Text that does not parse and a parsed value of 0 or less get different messages, so the user
// learns which rule was broken.
std::int64_t positive_int(const QString& text) {
    const std::optional<std::int64_t> value = base::parse_whole_number(text);
    if (!value) throw DuplicateScanError(QStringLiteral("Minimum size must be a whole number of bytes."));
    if (*value <= 0) throw DuplicateScanError(QStringLiteral("Minimum size must be greater than zero."));
    return *value;
}

std::int64_t parse_min_size(const QString& text) {
    const QString trimmed = text.trimmed();
    // The default is written out as text so that it passes the same checks as typed input: a blank
    // field becomes "1000000" and parses to 1000000.
    return positive_int(trimmed.isEmpty() ? QString::number(DEFAULT_DUPLICATE_FINDER_MIN_SIZE) : trimmed);
}

// The blank check comes first and applies to cloud folders too, so a remote location needs
// non-blank root text even though its path is taken from its display name.
std::pair<fs::path, storage::StorageLocation> resolve_root(const DuplicateFinderFormState& form) {
    const QString text = form.root.trimmed();
    if (text.isEmpty()) throw DuplicateScanError(QStringLiteral("Choose a folder before scanning for duplicates."));
    if (form.root_location && form.root_location->is_remote()) {
        return {base::to_path(form.root_location->display_name()), *form.root_location};
    }
    // weakly_canonical resolves links and ".." but accepts a path that does not exist; the missing
    // folder is then reported by validate_root_directory.
    const fs::path root = fs::weakly_canonical(fs::absolute(base::to_path(base::expand_home(text))));
    return {root, storage::local_folder_location(root)};
}

// The local file system cannot answer for a remote root, so that one passes unchecked. With the
// error_code overload a failed lookup counts as "not a directory" and gives the same message
// instead of a filesystem_error.
void validate_root_directory(const DuplicateScanConfig& config) {
    if (config.root_location && config.root_location->is_remote()) return;
    std::error_code ec;
    if (!fs::is_directory(config.root, ec)) {
        throw DuplicateScanError(QStringLiteral("Choose an existing folder before scanning for duplicates."));
    }
}

DuplicateScanConfig build_scan_config(const DuplicateFinderFormState& form) {
    auto [root, location] = resolve_root(form);
    const std::int64_t min_size = parse_min_size(form.min_size);
    std::vector<fs::path> exclude_files;
    for (const QString& line : form.exclude_files()) exclude_files.push_back(base::to_path(base::expand_home(line)));
    DuplicateScanConfig config(root, {.min_size = min_size,
                                      .default_excludes = form.default_excludes,
                                      .exclude_patterns = form.exclude_patterns(),
                                      .exclude_files = std::move(exclude_files),
                                      .root_location = std::move(location)});
    validate_root_directory(config);
    return config;
}

DuplicateScanRequest DuplicateFinderFormController::build_request(const DuplicateFinderFormState& form) const {
    return DuplicateScanRequest{build_scan_config(form)};
}

} // namespace quillmere::duplicate_finder
