#pragma once

#include "duplicate_finder/engine/duplicate_scan_model.h"

namespace quillmere::duplicate_finder {

// The entry of every scan: the cloud scan for a remote root location, the local scan otherwise.
DuplicateScanResult scan_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress = {},
                                    const ShouldCancel& should_cancel = {}, const DuplicateScanSeams& seams = {});

} // namespace quillmere::duplicate_finder
