/*
 * Resolves each place on its own: a path that is set wins, otherwise the default is looked up at
 * each call.
 */
#include "shell/core/worker_places.h"

#include "shell/core/app_platform_dirs.h"

namespace quillmere::shell {

std::filesystem::path WorkerPlaces::resolved_database_path() const {
    return database_path ? *database_path : app_state_db_path();
}

std::filesystem::path WorkerPlaces::resolved_observability_root() const {
    return observability_root ? *observability_root : observability_dir();
}

} // namespace quillmere::shell
