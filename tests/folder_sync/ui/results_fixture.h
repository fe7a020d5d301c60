#pragma once

// Real source and target folders with one file of each kind, and a preview of them run by the real worker.

#include "folder_sync/app/app_fixture.h"

namespace quillmere::folder_sync::testing {

class ResultsTest : public FolderSyncAppTest {
public:
    // Source: a.txt (new), b.txt (changed), c.txt (unchanged); target: b.txt, c.txt, d.txt (target only).
    void write_one_of_each_kind() const;
    // Runs a preview of the local form to its end and returns its session.
    FolderSyncPreviewSession run_preview(bool mirror = false) const;
};

} // namespace quillmere::folder_sync::testing
