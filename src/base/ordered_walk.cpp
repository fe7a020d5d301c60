#include "base/ordered_walk.h"

#include "base/safe_file.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::base {

int read_folders_and_files(int fd, NameList& folders, NameList& files) {
    return read_folder_entries(fd, [&](const char* name, unsigned char type, ino_t) {
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type == DT_DIR) {
            folders.add(name);
        } else if (type == DT_LNK) {
            struct stat target {};
            if (::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) return;
            files.add(name);
        } else {
            files.add(name);
        }
    });
}

bool name_less(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

void NameList::add(const char* name) {
    const std::size_t length = std::strlen(name);
    spans_.emplace_back(arena_.size(), length);
    arena_.append(name, length + 1);
}

std::vector<std::string_view> NameList::sorted() const {
    std::vector<std::string_view> out;
    out.reserve(spans_.size());
    for (const auto& [offset, length] : spans_) out.emplace_back(arena_.data() + offset, length);
    std::sort(out.begin(), out.end(), name_less);
    return out;
}

void EntryDigest::add(std::string_view name, ino_t inode) noexcept {
    const std::uint64_t h = std::hash<std::string_view>{}(name) ^ (static_cast<std::uint64_t>(inode) * 0xff51afd7ed558ccdULL);
    value_ = (value_ ^ h) * 0x100000001b3ULL + 0x632be59bd9b4e019ULL;
}

} // namespace quillmere::base

namespace quillmere::base::detail {

namespace {

// Takes the walk's lock, trying a while before sleeping on it: it is held for a few steps once per folder, and a
// thread put to sleep on it and woken again cost more than the wait would have.
void lock_briefly_held(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 100; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    lock.lock();
}

struct Node {
    Node(std::string folder_text, Node* parent_node, std::uint32_t index_in_parent)
        : folder(std::move(folder_text)), parent(parent_node), index(index_in_parent),
          depth(parent_node ? parent_node->depth + 1 : 0) {}

    std::string folder;
    Node* parent;
    std::uint32_t index;  // among the parent's subfolders
    std::uint32_t depth;
    bool listed = false;
    std::shared_ptr<void> listing;
    std::exception_ptr error;
    std::vector<std::unique_ptr<Node>> children;
    std::shared_ptr<void> bequest;  // for the children's listings, until the last of them is listed
    std::size_t unlisted = 0;       // children not listed yet
};

// Preorder of two nodes of one tree: by the child indices below their nearest common ancestor, an ancestor
// first. Trees are shallow, so walking up is cheaper than keeping each node's index path.
bool preorder_less(const Node* a, const Node* b) {
    if (a == b) return false;
    const Node* x = a;
    const Node* y = b;
    while (x->depth > y->depth) {
        x = x->parent;
        if (x == y) return false;  // b is an ancestor of a
    }
    while (y->depth > x->depth) {
        y = y->parent;
        if (y == x) return true;  // a is an ancestor of b
    }
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->index < y->index;
}

struct PreorderLess {
    bool operator()(const Node* a, const Node* b) const { return preorder_less(a, b); }
};

// Frees a tree without recursing, so a deep chain of folders cannot exhaust the stack.
void destroy_tree(std::unique_ptr<Node> root) {
    std::vector<std::unique_ptr<Node>> doomed;
    doomed.push_back(std::move(root));
    while (!doomed.empty()) {
        std::unique_ptr<Node> node = std::move(doomed.back());
        doomed.pop_back();
        for (auto& child : node->children) doomed.push_back(std::move(child));
    }
}

// The jobs of one share_listing_work call.
struct SharedWork {
    SharedWork(std::size_t jobs, const std::function<void(std::size_t)>& body) : count(jobs), job(body) {}

    // Runs jobs until none is left; the first error stops the jobs not started yet.
    void run() noexcept {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
                next.store(count, std::memory_order_relaxed);
            }
        }
    }

    const std::size_t count;
    const std::function<void(std::size_t)>& job;
    std::atomic<std::size_t> next{0};
    std::size_t helpers = 0;  // under the walk's mutex
    std::mutex error_mutex;
    std::exception_ptr error;
};

class Walk;
thread_local Walk* current_walk = nullptr;  // the walk whose worker this thread is

class Walk {
public:
    Walk(const ErasedInheritingList& list, std::size_t window) : list_(list), window_(window) {}

    // From a listing on one of this walk's workers.
    void share(std::size_t count, const std::function<void(std::size_t)>& job) {
        SharedWork work(count, job);
        {
            std::lock_guard lock(mutex_);
            shared_.push_back(&work);
            const std::size_t wanted = std::min(idle_, count - 1);
            if (wanted >= idle_) {
                work_ready_.notify_all();
            } else {
                for (std::size_t i = 0; i < wanted; ++i) work_ready_.notify_one();
            }
        }
        work.run();
        {
            std::unique_lock lock(mutex_);
            std::erase(shared_, &work);
            helped_.wait(lock, [&work] { return work.helpers == 0; });
        }
        if (work.error) std::rethrow_exception(work.error);
    }

    void start(Node* root, int workers) {
        pending_.insert(root);
        awaited_ = root;
        threads_.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    // Stops the workers and joins them; a listing that is running finishes first.
    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    // Waits until the node is listed, takes its listing from the window, and rethrows its listing's error.
    std::shared_ptr<void> take(Node* node) {
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_briefly_held(lock);
        if (!node->listed) {
            awaited_ = node;
            wake_workers(1);  // it may be the one pending node the full window holds back
            listed_.wait(lock, [node] { return node->listed; });
        }
        --ahead_;
        awaited_ = nullptr;
        std::shared_ptr<void> listing = std::move(node->listing);
        std::exception_ptr error = node->error;
        const bool wake = idle_ > 0 && can_start();
        lock.unlock();
        if (wake) work_ready_.notify_one();
        if (error) std::rethrow_exception(error);
        return listing;
    }

private:
    // Under the lock: a worker could start a listing now.
    bool can_start() const { return !pending_.empty() && (ahead_ < window_ || *pending_.begin() == awaited_); }

    // Under the lock: wakes up to `wanted` idle workers, no more than there are listings they could start. A
    // wake-up that finds nothing to do costs a sleeping thread a round trip through the scheduler, which on
    // trees of small folders came to several per folder.
    void wake_workers(std::size_t wanted) {
        if (idle_ == 0 || !can_start()) return;
        const std::size_t room = ahead_ < window_ ? window_ - ahead_ : 1;
        const std::size_t n = std::min({wanted, idle_, room, pending_.size()});
        if (n >= idle_) {
            work_ready_.notify_all();
        } else {
            for (std::size_t i = 0; i < n; ++i) work_ready_.notify_one();
        }
    }

    // Under the lock: helps with the jobs that a listing shares until none is left to start.
    void help(std::unique_lock<std::mutex>& lock) {
        SharedWork* work = shared_.back();
        ++work->helpers;
        lock.unlock();
        work->run();
        lock.lock();
        std::erase(shared_, work);  // none left to start
        if (--work->helpers == 0) helped_.notify_all();
    }

    void work() noexcept {
        current_walk = this;
        std::vector<std::string> subfolders;
        std::unique_lock lock(mutex_, std::defer_lock);
        lock_briefly_held(lock);
        for (;;) {
            if (!stopping_ && !can_start() && shared_.empty()) {
                ++idle_;
                work_ready_.wait(lock, [this] { return stopping_ || can_start() || !shared_.empty(); });
                --idle_;
            }
            if (stopping_) return;
            if (!can_start()) {
                help(lock);
                continue;
            }
            Node* node = *pending_.begin();
            pending_.erase(pending_.begin());
            ++ahead_;
            // The parent keeps its bequest until this node is listed, so the copy cannot be its last.
            std::shared_ptr<void> inherited = node->parent ? node->parent->bequest : nullptr;
            lock.unlock();

            subfolders.clear();
            std::shared_ptr<void> listing;
            std::shared_ptr<void> bequest;
            std::exception_ptr error;
            std::vector<std::unique_ptr<Node>> children;
            try {
                listing = list_(node->folder, inherited, subfolders, bequest);
                children.reserve(subfolders.size());
                for (std::size_t i = 0; i < subfolders.size(); ++i) {
                    children.push_back(std::make_unique<Node>(std::move(subfolders[i]), node, static_cast<std::uint32_t>(i)));
                }
            } catch (...) {
                error = std::current_exception();
                children.clear();
            }

            inherited.reset();
            std::shared_ptr<void> parent_bequest;  // released outside the lock: it may close a descriptor
            lock_briefly_held(lock);
            // Children stay with their node even when queueing them fails: the error stops the walk there, and
            // whatever was queued is still alive until the workers are joined.
            node->children = std::move(children);
            try {
                for (auto& child : node->children) pending_.insert(child.get());
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            node->unlisted = node->children.size();
            if (node->unlisted > 0) node->bequest = std::move(bequest);
            if (node->parent && --node->parent->unlisted == 0) parent_bequest = std::move(node->parent->bequest);
            node->listing = std::move(listing);
            node->error = error;
            node->listed = true;
            if (node == awaited_) listed_.notify_one();
            // This worker takes the next listing itself; the others only for what is left besides it.
            if (node->children.size() > 1) wake_workers(node->children.size() - 1);
            if (parent_bequest || bequest) {
                lock.unlock();
                parent_bequest.reset();
                bequest.reset();
                lock.lock();
            }
        }
    }

    const ErasedInheritingList& list_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // workers: a folder to list, room in the window, or stop
    std::condition_variable listed_;      // caller: the awaited folder is listed
    std::condition_variable helped_;      // a listing that shares jobs: its last helper has left
    std::vector<SharedWork*> shared_;     // jobs of listings that idle workers may help with
    std::set<Node*, PreorderLess> pending_;
    Node* awaited_ = nullptr;
    std::size_t ahead_ = 0;  // listing or listed, and not yet taken
    std::size_t idle_ = 0;   // workers waiting for work_ready_
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void ordered_walk_erased(std::string root, const ErasedList& list, const ErasedVisit& visit,
                         const OrderedWalkOptions& options) {
    ordered_walk_inheriting(
        std::move(root),
        [&list](const std::string& folder, const std::shared_ptr<void>&, std::vector<std::string>& subfolders,
                std::shared_ptr<void>&) { return list(folder, subfolders); },
        visit, options);
}

void ordered_walk_inheriting(std::string root, const ErasedInheritingList& list, const ErasedVisit& visit,
                             const OrderedWalkOptions& options) {
    int workers = options.workers;
    if (workers < 1) workers = std::clamp(usable_processors(), 1, 8);
    const std::size_t window = options.window > 0 ? options.window : 4 * static_cast<std::size_t>(workers);

    auto tree = std::make_unique<Node>(std::move(root), nullptr, 0);
    Walk walk(list, window);
    struct Finish {
        Walk& walk;
        std::unique_ptr<Node>& tree;
        ~Finish() {
            walk.stop();
            destroy_tree(std::move(tree));
        }
    } finish{walk, tree};
    walk.start(tree.get(), workers);

    // The folders being visited, each with the index of its next subfolder.
    std::vector<std::pair<Node*, std::size_t>> path;
    auto enter = [&](Node* node) {
        std::shared_ptr<void> listing = walk.take(node);
        visit(node->folder, listing.get());
        listing.reset();
        path.emplace_back(node, 0);
    };
    enter(tree.get());
    while (!path.empty()) {
        auto& [node, next] = path.back();
        if (next < node->children.size()) {
            enter(node->children[next++].get());
        } else {
            node->children.clear();  // all visited; none is pending or being listed
            path.pop_back();
        }
    }
}

namespace {

// An open folder of walk_folders that the listings of folders below it open from. `relative_length` is the
// length of its relative path; the count of held folders goes down when the last holder lets it go.
struct HeldAnchor {
    HeldAnchor(UniqueFd folder, std::size_t length, std::atomic<std::size_t>& count)
        : fd(std::move(folder)), relative_length(length), held(count) {}
    HeldAnchor(const HeldAnchor&) = delete;
    HeldAnchor& operator=(const HeldAnchor&) = delete;
    ~HeldAnchor() { held.fetch_sub(1, std::memory_order_relaxed); }

    UniqueFd fd;
    std::size_t relative_length;
    std::atomic<std::size_t>& held;
};

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `relative` below the anchor, one name at a time and never through a link; the seam opens the last one.
UniqueFd open_below(const HeldAnchor& anchor, std::size_t root, const std::string& relative,
                    const FolderWalkOptions& options) {
    std::size_t begin = anchor.relative_length == 0 ? 0 : anchor.relative_length + 1;
    int parent = anchor.fd.get();
    UniqueFd current;
    std::string name;
    for (;;) {
        const std::size_t slash = relative.find('/', begin);
        const bool last = slash == std::string::npos;
        name.assign(relative, begin, last ? std::string::npos : slash - begin);
        const int flags = FOLDER_FLAGS | O_NOFOLLOW;
        const int fd = last && options.open_folder ? options.open_folder(parent, name, root, relative, flags)
                                                   : ::openat(parent, name.c_str(), flags);
        if (fd < 0) return UniqueFd();
        current = UniqueFd(fd);  // the one above, if any, is closed here
        if (last) return current;
        parent = current.get();
        begin = slash + 1;
    }
}

// Per root, the open folder that the subfolders of a folder open from (null where that folder is not open).
using Anchors = std::vector<std::shared_ptr<HeldAnchor>>;

} // namespace

void walk_folders_erased(const std::vector<std::string>& roots, const ErasedFolderList& list,
                         const ErasedVisit& visit, const FolderWalkOptions& options) {
    std::atomic<std::size_t> held{0};
    const std::size_t most_held = std::max<std::size_t>(options.held_folders, 1);
    const std::size_t n = roots.size();
    ordered_walk_inheriting(
        std::string(),
        [&](const std::string& relative, const std::shared_ptr<void>& inherited, std::vector<std::string>& subfolders,
            std::shared_ptr<void>& bequest) -> std::shared_ptr<void> {
            const auto* above = static_cast<const Anchors*>(inherited.get());
            const bool is_root = relative.empty();
            std::vector<UniqueFd> open(n);
            std::vector<int> fds(n, -1);
            std::vector<int> errors(n, 0);
            for (std::size_t r = 0; r < n; ++r) {
                if (is_root) {
                    open[r] = UniqueFd(options.open_folder ? options.open_folder(AT_FDCWD, roots[r], r, relative, FOLDER_FLAGS)
                                                           : ::open(roots[r].c_str(), FOLDER_FLAGS));
                } else if (above && (*above)[r]) {
                    open[r] = open_below(*(*above)[r], r, relative, options);
                } else {
                    continue;
                }
                fds[r] = open[r].get();
                if (!open[r]) errors[r] = errno;
            }
            std::shared_ptr<void> listing = list(WalkedFolder{relative, fds, errors}, subfolders);
            if (subfolders.empty()) return listing;
            // The subfolders open from this folder while there is room for one more held folder, else from the
            // folder this one was opened from.
            auto anchors = std::make_shared<Anchors>(n);
            bool any = false;
            for (std::size_t r = 0; r < n; ++r) {
                if (!open[r]) continue;
                any = true;
                if (held.fetch_add(1, std::memory_order_relaxed) < most_held || is_root) {
                    (*anchors)[r] = std::make_shared<HeldAnchor>(std::move(open[r]), relative.size(), held);
                } else {
                    held.fetch_sub(1, std::memory_order_relaxed);
                    (*anchors)[r] = (*above)[r];
                }
            }
            if (any) bequest = std::move(anchors);
            return listing;
        },
        visit, {.workers = options.workers, .window = options.window});
}

long read_entries(int fd, EntryBuffer& buffer) {
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.bytes, EntryBuffer::SIZE);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -static_cast<long>(errno);
    }
}

std::pair<RawEntry, std::size_t> entry_at(const EntryBuffer& buffer, std::size_t offset) {
    // The kernel's struct linux_dirent64: inode, offset, record length, type, name.
    const char* record = buffer.bytes + offset;
    std::uint64_t inode = 0;
    unsigned short length = 0;
    std::memcpy(&inode, record, sizeof inode);
    std::memcpy(&length, record + 16, sizeof length);
    const auto type = static_cast<unsigned char>(record[18]);
    return {RawEntry{static_cast<ino_t>(inode), type, record + 19}, offset + length};
}

EntryBuffer& thread_entry_buffer() {
    thread_local std::unique_ptr<EntryBuffer> buffer = std::make_unique<EntryBuffer>();
    return *buffer;
}

} // namespace quillmere::base::detail

namespace quillmere::base {

void share_listing_work(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    if (count > 1 && detail::current_walk) {
        detail::current_walk->share(count, job);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) job(i);
}

} // namespace quillmere::base
