/*
 * Puts a temporary folder ahead of the rest of PATH and fills it with shell scripts, so that
 * programs looked up by name resolve to the test's versions.
 */
#include "fake_programs.h"

#include <cstdlib>
#include <fstream>

namespace quillmere::testing {

FakePrograms::FakePrograms() {
    const char* old = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
}

std::filesystem::path FakePrograms::add(const std::string& name, const std::string& script_body) {
    const auto path = dir_.path() / name;
    {
        // The inner scope closes the file before the script can be run.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << script_body << "\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

void FakePrograms::isolate_path() { env_.set("PATH", dir_.path().string()); }

} // namespace quillmere::testing
