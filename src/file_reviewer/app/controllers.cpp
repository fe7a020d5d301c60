/*
 * Checks the form's text and turns it into a scan request, throwing FileReviewerScanError at the
 * first field that fails. The text checks come first, then the root is resolved as a cloud
 * location or a local path. The disk is asked last whether a local root is a folder.
 */
#include "file_reviewer/app/controllers.h"

#include "base/form_input.h"
#include "base/paths.h"

#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// An empty field is no threshold; any other text must be a whole number.
std::int64_t parse_threshold(const QString& text) {
    // The 0 is refused by build_request, so a blank field is reported as not greater than zero and
    // not as a bad number.
    if (text.isEmpty()) return 0;
    const std::optional<std::int64_t> value = base::parse_whole_number(text);
    if (!value) throw FileReviewerScanError(QStringLiteral("Minimum size must be a whole number of bytes."));
    return *value;
}

} // namespace

FileReviewerScanRequest FileReviewerFormController::build_request(const FileReviewerFormState& form) const {
    const QString root_text = form.root.trimmed();
    if (root_text.isEmpty()) throw FileReviewerScanError(QStringLiteral("Choose a folder before scanning for large files."));
    const std::int64_t min_size = parse_threshold(form.min_size.trimmed());
    if (min_size <= 0) throw FileReviewerScanError(QStringLiteral("Minimum size must be greater than zero."));

    const bool cloud = form.root_location && form.root_location->is_remote();
    fs::path root;
    std::optional<storage::StorageLocation> location;
    if (cloud) {
        // A cloud root's path is built from its display name alone; the picked location travels
        // with it in the config.
        root = base::to_path(form.root_location->display_name());
        location = form.root_location;
    } else {
        // weakly_canonical accepts a path whose last parts do not exist, so a mistyped folder gets
        // as far as the is_directory check below and its message.
        root = fs::weakly_canonical(fs::absolute(base::to_path(base::expand_home(root_text))));
        location = storage::local_folder_location(root);
    }
    std::vector<fs::path> exclude_files;
    for (const QString& line : form.exclude_files()) exclude_files.push_back(base::to_path(base::expand_home(line)));

    FileReviewerScanRequest request{FileReviewerScanConfig(root, {.min_size = min_size,
                                                                  .default_excludes = form.default_excludes,
                                                                  .exclude_patterns = form.exclude_patterns(),
                                                                  .exclude_files = std::move(exclude_files),
                                                                  .root_location = std::move(location)})};
    if (!cloud) {
        std::error_code ec;
        // With an error_code a failed lookup gives false, so it ends in the same message as a
        // missing folder.
        if (!fs::is_directory(root, ec)) {
            throw FileReviewerScanError(QStringLiteral("Choose an existing folder before scanning for large files."));
        }
    }
    return request;
}

} // namespace quillmere::file_reviewer
