#pragma once

#include "file_reviewer/app/models.h"

namespace quillmere::file_reviewer {

// Turns the form into a scan request.
class FileReviewerFormController {
public:
    // Throws FileReviewerScanError for an empty root, a threshold that is not a whole number above
    // zero, and a local root that is not an existing folder. A cloud root location is taken as picked.
    FileReviewerScanRequest build_request(const FileReviewerFormState& form) const;
};

} // namespace quillmere::file_reviewer
