/*
 * Starts a GoogleTest run with a Qt core application alive throughout all tests.
 */
#include "support/test_shards.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    quillmere::testing::forget_test_shard_in_children();
    return RUN_ALL_TESTS();
}
