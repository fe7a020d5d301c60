/*
 * Stops an already cancelled request before either scan starts, then passes the progress callback,
 * cancel check and seams on unchanged and returns the chosen scan's result as it is.
 */
#include "duplicate_finder/engine/duplicate_scan.h"

#include "duplicate_finder/engine/cloud_duplicate_scan.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

namespace quillmere::duplicate_finder {

DuplicateScanResult scan_duplicates(const DuplicateScanConfig& config, const DuplicateProgressCallback& progress,
                                    const ShouldCancel& should_cancel, const DuplicateScanSeams& seams) {
    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
    // A configuration with no location falls through to the local scan.
    if (config.root_location && config.root_location->is_remote()) {
        return scan_cloud_duplicates(config, progress, should_cancel, seams);
    }
    return scan_local_duplicates(config, progress, should_cancel, seams);
}

} // namespace quillmere::duplicate_finder
