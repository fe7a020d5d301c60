/*
 * Loads shared libraries at run time through dlopen and finds symbols in them. open_program_module
 * ties the parts together: it takes the program's folder, turns it into candidate paths and tries
 * these in order with SharedLibrary::open. A library that does not open is reported as text inside
 * the returned object, so callers test the object before they use symbol().
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace quillmere::base {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // The handle held before is dropped without dlclose, as in the destructor, so addresses taken
    // from that library stay valid.
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
    return *this;
}

SharedLibrary::~SharedLibrary() = default;

SharedLibrary SharedLibrary::open(const std::string& name) {
    SharedLibrary library;
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here, where the reason can be kept, rather than at
    // a later call.
    library.handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        const char* reason = ::dlerror();
        library.error_ = reason ? reason : name + ": cannot be opened";
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

std::filesystem::path program_folder() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program.parent_path();
}

std::vector<std::filesystem::path> program_module_candidates(const std::filesystem::path& folder,
                                                             const std::string& file_name) {
    std::vector<std::filesystem::path> out;
    if (!folder.empty()) {
        out.push_back(folder / file_name);
        // A program in /usr/bin also gets /usr/libexec/quillmere/<file_name>.
        if (folder.filename() == "bin") out.push_back(folder.parent_path() / "libexec" / "quillmere" / file_name);
    }
#ifdef QM_BUILD_TREE_MODULE_DIR
    out.push_back(std::filesystem::path(QM_BUILD_TREE_MODULE_DIR) / file_name);
#endif
    return out;
}

SharedLibrary open_program_module(const std::string& file_name) {
    std::string reasons;
    for (const auto& candidate : program_module_candidates(program_folder(), file_name)) {
        std::error_code ec;
        // Missing files are skipped without a reason, so the joined text names just those that
        // exist but failed to load.
        if (!std::filesystem::exists(candidate, ec)) continue;
        SharedLibrary library = SharedLibrary::open(candidate.string());
        if (library) return library;
        reasons += (reasons.empty() ? "" : "; ") + library.error();
    }
    SharedLibrary none;
    none.error_ = reasons.empty() ? file_name + ": not found beside the program" : reasons;
    return none;
}

} // namespace quillmere::base
