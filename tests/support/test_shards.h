#pragma once

// ctest runs a long test program in shards through GoogleTest's environment variables. Once this program has
// taken its shard, they are cleared: a copy of the program that a test starts for one named case runs that
// case, whatever shard started it.

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmere::testing {

class ForgetTestShard : public ::testing::Environment {
public:
    void SetUp() override {
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
    }
};

// Call after InitGoogleTest.
inline void forget_test_shard_in_children() { ::testing::AddGlobalTestEnvironment(new ForgetTestShard); }

} // namespace quillmere::testing
