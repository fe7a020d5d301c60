#pragma once

// The scan form's state and its conversion into the engine's scan configuration.

#include "base/form_input.h"
#include "duplicate_finder/app/workers.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"

#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace quillmere::duplicate_finder {

struct DuplicateFinderFormState {
    QString root;
    std::optional<storage::StorageLocation> root_location;
    QString min_size = QString::number(DEFAULT_DUPLICATE_FINDER_MIN_SIZE);
    bool default_excludes = true;
    QString exclude_patterns_text;
    QString exclude_files_text;

    QStringList exclude_patterns() const { return base::parse_multiline_values(exclude_patterns_text); }
    QStringList exclude_files() const { return base::parse_multiline_values(exclude_files_text); }

    bool operator==(const DuplicateFinderFormState&) const = default;
};

// A whole number above zero; throws DuplicateScanError otherwise.
std::int64_t positive_int(const QString& text);
// A blank field stands for the window's default.
std::int64_t parse_min_size(const QString& text);
// The chosen cloud folder when there is one, else the typed folder made absolute with "~" expanded.
std::pair<std::filesystem::path, storage::StorageLocation> resolve_root(const DuplicateFinderFormState& form);
// A local root must be an existing folder; a cloud one is taken as picked.
void validate_root_directory(const DuplicateScanConfig& config);
DuplicateScanConfig build_scan_config(const DuplicateFinderFormState& form);

class DuplicateFinderFormController {
public:
    // Throws DuplicateScanError with the text the status bar shows.
    DuplicateScanRequest build_request(const DuplicateFinderFormState& form) const;
};

} // namespace quillmere::duplicate_finder
