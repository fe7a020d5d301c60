#include "file_reviewer/app/controllers.h"

#include "base/paths.h"

#include <QDir>

#include <system_error>

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

// Plain decimal digits with an optional sign.
std::int64_t parse_threshold(const QString& text) {
    if (text.isEmpty()) return 0;
    const qsizetype start = (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) ? 1 : 0;
    bool digits = start < text.size();
    for (qsizetype i = start; digits && i < text.size(); ++i) {
        digits = text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
    }
    bool ok = false;
    const qlonglong value = digits ? text.toLongLong(&ok, 10) : 0;
    if (!ok) throw FileReviewerScanError(QStringLiteral("Minimum size must be a whole number of bytes."));
    return value;
}

QString expand_home(const QString& text) {
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) return QDir::homePath() + text.mid(1);
    return text;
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
        root = base::to_path(form.root_location->display_name());
        location = form.root_location;
    } else {
        root = fs::weakly_canonical(fs::absolute(base::to_path(expand_home(root_text))));
        location = storage::local_folder_location(root);
    }
    std::vector<fs::path> exclude_files;
    for (const QString& line : form.exclude_files()) exclude_files.push_back(base::to_path(expand_home(line)));

    FileReviewerScanRequest request{FileReviewerScanConfig(root, {.min_size = min_size,
                                                                  .default_excludes = form.default_excludes,
                                                                  .exclude_patterns = form.exclude_patterns(),
                                                                  .exclude_files = std::move(exclude_files),
                                                                  .root_location = std::move(location)})};
    if (!cloud) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            throw FileReviewerScanError(QStringLiteral("Choose an existing folder before scanning for large files."));
        }
    }
    return request;
}

} // namespace quillmere::file_reviewer
