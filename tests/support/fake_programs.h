#pragma once

#include "temp_env.h"

#include <filesystem>
#include <string>

namespace quillmere::testing {

// A folder of fake programs put first on PATH for the lifetime of the object.
// Each program is a shell script written by the test.
class FakePrograms {
public:
    FakePrograms();
    // Writes an executable script named `name` with the given body (after "#!/bin/sh").
    std::filesystem::path add(const std::string& name, const std::string& script_body);
    std::filesystem::path dir() const { return dir_.path(); }
    // PATH holds only the fake folder (so real programs of the same name are not found).
    void isolate_path();

private:
    TempDir dir_;
    ScopedEnv env_;
};

} // namespace quillmere::testing
