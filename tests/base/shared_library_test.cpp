// Modules of this program opened at run time: found from the program's own location, installed or in the build.

#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::base {
namespace {

namespace fs = std::filesystem;

TEST(ProgramModule, IsLookedForBesideTheProgramThenInTheInstalledLibexecFolder) {
    struct Case {
        fs::path program_folder;
        std::vector<fs::path> first;  // the candidates before the build tree's folder
    };
    const Case cases[] = {
        {"/opt/q/bin", {"/opt/q/bin/m.so", "/opt/q/libexec/quillmere/m.so"}},
        {"/home/a/build/tests/base", {"/home/a/build/tests/base/m.so"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<fs::path> found = program_module_candidates(c.program_folder, "m.so");
        ASSERT_GE(found.size(), c.first.size()) << c.program_folder;
        EXPECT_EQ(std::vector<fs::path>(found.begin(), found.begin() + static_cast<long>(c.first.size())), c.first)
            << c.program_folder;
        for (std::size_t i = c.first.size(); i < found.size(); ++i) {
            EXPECT_EQ(found[i].parent_path().filename(), "app") << "only the build tree's module folder follows";
        }
    }
}

TEST(ProgramModule, TheBuildsOwnModuleOpensFromAProgramElsewhereInTheBuildAndAMissingOneSaysWhy) {
    // A test program runs from its own folder of the build; the module is built beside the application.
    const SharedLibrary loopback = open_program_module("libquillmere_loopback.so");
    ASSERT_TRUE(loopback) << loopback.error();
    EXPECT_NE(loopback.symbol("quillmere_loopback_server_new"), nullptr);
    EXPECT_EQ(loopback.symbol("no_such_symbol"), nullptr);

    const SharedLibrary missing = open_program_module("libquillmere_missing.so");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("libquillmere_missing.so"), std::string::npos) << missing.error();
    EXPECT_EQ(missing.symbol("anything"), nullptr);

    const SharedLibrary system_missing = SharedLibrary::open("libquillmere-none.so.9");
    EXPECT_FALSE(system_missing);
    EXPECT_FALSE(system_missing.error().empty());
}

} // namespace
} // namespace quillmere::base
