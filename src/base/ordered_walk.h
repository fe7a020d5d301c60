#pragma once

// A tree walk whose folders are listed on worker threads while the caller sees them in sequential preorder.
//
//   ordered_walk<Listing>(root, list, visit, options)
//
// `list(folder, subfolders)` runs on a worker thread, once per folder, and returns that folder's Listing (any
// movable type). It appends to `subfolders` the folders to enter, in the order they are to be visited; only
// those are entered, so filters belong here and must be safe to call from several threads at once. Folders are
// plain texts: the root is given, every other one is what a listing named (a path, a key, anything).
//
// `visit(folder, listing)` runs on the calling thread, in exactly the order of a sequential walk: a folder's
// own listing, then each of its subfolders with everything below it, in the order its listing gave. The
// listing may be moved from. `visit` may throw to stop the walk.
//
// What `list` throws is rethrown on the calling thread when the walk reaches that folder, after every folder
// before it was visited; its subfolders are not entered. Whatever leaves the walk, the workers have stopped
// and been joined, and every listing not yet visited is destroyed, before ordered_walk returns.
//
// Bounds: at most `workers` listings run at once, and at most `window` folders are listed ahead of the
// visitor (one more when the folder the visitor waits for is not listed yet), so a Listing that holds memory
// or a descriptor holds it for a bounded number of folders only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::base {

struct OrderedWalkOptions {
    int workers = 0;          // listing threads; below 1: the machine's cores, at most 8
    std::size_t window = 0;   // folders listed ahead of the visitor at most; 0: 16 per worker
};

namespace detail {
using ErasedList = std::function<std::shared_ptr<void>(const std::string& folder, std::vector<std::string>& subfolders)>;
using ErasedVisit = std::function<void(const std::string& folder, void* listing)>;
void ordered_walk_erased(std::string root, const ErasedList& list, const ErasedVisit& visit,
                         const OrderedWalkOptions& options);
} // namespace detail

template <class Listing, class List, class Visit>
void ordered_walk(std::string root, List&& list, Visit&& visit, const OrderedWalkOptions& options = {}) {
    detail::ordered_walk_erased(
        std::move(root),
        [&list](const std::string& folder, std::vector<std::string>& subfolders) -> std::shared_ptr<void> {
            return std::make_shared<Listing>(list(folder, subfolders));
        },
        [&visit](const std::string& folder, void* listing) { visit(folder, *static_cast<Listing*>(listing)); },
        options);
}

} // namespace quillmere::base
