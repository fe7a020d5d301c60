#include "base/ordered_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace quillmere::base::detail {

namespace {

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

class Walk {
public:
    Walk(const ErasedList& list, std::size_t window) : list_(list), window_(window) {}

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
        std::unique_lock lock(mutex_);
        if (!node->listed) {
            awaited_ = node;
            work_ready_.notify_one();  // it may be the one pending node the full window holds back
            listed_.wait(lock, [node] { return node->listed; });
        }
        --ahead_;
        awaited_ = nullptr;
        std::shared_ptr<void> listing = std::move(node->listing);
        std::exception_ptr error = node->error;
        lock.unlock();
        work_ready_.notify_one();
        if (error) std::rethrow_exception(error);
        return listing;
    }

private:
    void work() noexcept {
        std::vector<std::string> subfolders;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] {
                return stopping_ || (!pending_.empty() && (ahead_ < window_ || *pending_.begin() == awaited_));
            });
            if (stopping_) return;
            Node* node = *pending_.begin();
            pending_.erase(pending_.begin());
            ++ahead_;
            lock.unlock();

            subfolders.clear();
            std::shared_ptr<void> listing;
            std::exception_ptr error;
            std::vector<std::unique_ptr<Node>> children;
            try {
                listing = list_(node->folder, subfolders);
                children.reserve(subfolders.size());
                for (std::size_t i = 0; i < subfolders.size(); ++i) {
                    children.push_back(std::make_unique<Node>(std::move(subfolders[i]), node, static_cast<std::uint32_t>(i)));
                }
            } catch (...) {
                error = std::current_exception();
                children.clear();
            }

            lock.lock();
            // Children stay with their node even when queueing them fails: the error stops the walk there, and
            // whatever was queued is still alive until the workers are joined.
            node->children = std::move(children);
            try {
                for (auto& child : node->children) pending_.insert(child.get());
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            node->listing = std::move(listing);
            node->error = error;
            node->listed = true;
            if (node == awaited_) listed_.notify_one();
            if (!node->children.empty()) work_ready_.notify_all();
        }
    }

    const ErasedList& list_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // workers: a folder to list, room in the window, or stop
    std::condition_variable listed_;      // caller: the awaited folder is listed
    std::set<Node*, PreorderLess> pending_;
    Node* awaited_ = nullptr;
    std::size_t ahead_ = 0;  // listing or listed, and not yet taken
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

void ordered_walk_erased(std::string root, const ErasedList& list, const ErasedVisit& visit,
                         const OrderedWalkOptions& options) {
    int workers = options.workers;
    if (workers < 1) workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
    const std::size_t window = options.window > 0 ? options.window : 16 * static_cast<std::size_t>(workers);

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

} // namespace quillmere::base::detail
