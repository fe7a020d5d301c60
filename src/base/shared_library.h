#pragma once

// Shared libraries opened when they are first needed rather than when the program starts, so that a start-up
// does not load what only a later action uses.

#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::base {

class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();  // the library stays loaded: its code may still run on threads it started

    // A system library by its SONAME (found where the system looks), or any library by its path. Never throws;
    // a library that cannot be opened is false, with the loader's reason.
    static SharedLibrary open(const std::string& name);

    explicit operator bool() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The address of a symbol of the library (or of a library it loaded); null when there is none.
    void* symbol(const char* name) const;

private:
    friend SharedLibrary open_program_module(const std::string& file_name);

    void* handle_ = nullptr;
    std::string error_;
};

// The folder of the running program, from /proc/self/exe; empty when it cannot be read.
std::filesystem::path program_folder();

// Where a module of this program is looked for when the program is in `folder`, in order: beside the program,
// in <prefix>/libexec/quillmere when the program is in <prefix>/bin (the installed layout, with the Photos
// helper), and, in a build that is not the packaged one, the build tree's folder of modules.
std::vector<std::filesystem::path> program_module_candidates(const std::filesystem::path& folder,
                                                             const std::string& file_name);

// The first of those for the running program that opens; false with the reasons of all when none does.
SharedLibrary open_program_module(const std::string& file_name);

} // namespace quillmere::base
