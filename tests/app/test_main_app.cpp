#include "app/quillmere_application.h"
#include "support/test_shards.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The program's own application object, so that its top-level exception handling is what the
// tests exercise.
int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    quillmere::app::QuillmereApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    quillmere::testing::forget_test_shard_in_children();
    return RUN_ALL_TESTS();
}
