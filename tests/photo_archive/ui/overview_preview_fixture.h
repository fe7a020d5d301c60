#pragma once

// A small stand-in Photos library previewed by the real worker and helper: a Live Photo (still and motion),
// a RAW+JPEG pair, a video, a photo with its current edit, and a photo taken after the cutoff.

#include "photo_archive/app/workers.h"
#include "photos_helper/helper_harness.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

namespace quillmere::photo_archive::testing {

class PreviewedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path database_path() const { return *environment.places.database_path; }
    // Runs a preview of the library as it is now; fails the test unless it completes.
    ArchivePreview run_preview();

    quillmere::testing::ScopedEnv env;
    photos_helper::testing::StandinFolder library;
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir destination;
    PhotoArchiveWorkerEnvironment environment;
    ArchivePreview preview;  // of the library, by SetUp
};

} // namespace quillmere::photo_archive::testing
