#include "helper_harness.h"

namespace quillmere::photos_helper::testing {

// The one file that sees the build folder's path, so that the harness's other objects are alike in every
// build folder.
std::filesystem::path helper_program() { return QM_PHOTOS_HELPER_PATH; }

} // namespace quillmere::photos_helper::testing
