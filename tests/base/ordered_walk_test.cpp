#include "base/ordered_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quillmere::base;

namespace {

// A tree in memory: folder i has the subfolders children[i]; folders are named by number.
struct Tree {
    std::vector<std::vector<int>> children{{}};

    int add(int parent) {
        children.emplace_back();
        children[static_cast<std::size_t>(parent)].push_back(static_cast<int>(children.size()) - 1);
        return static_cast<int>(children.size()) - 1;
    }
    const std::vector<int>& of(const std::string& folder) const { return children[std::stoul(folder)]; }

    std::vector<std::string> sequential_order() const {
        std::vector<std::string> order;
        std::function<void(int)> walk = [&](int node) {
            order.push_back(std::to_string(node));
            for (int child : children[static_cast<std::size_t>(node)]) walk(child);
        };
        walk(0);
        return order;
    }
};

Tree chain(int depth) {
    Tree tree;
    for (int i = 0; i < depth; ++i) tree.add(i);
    return tree;
}

Tree wide(int width) {
    Tree tree;
    for (int i = 0; i < width; ++i) tree.add(0);
    return tree;
}

// Uneven fan-out: most folders are leaves, a few have many subfolders, some levels go deep.
Tree uneven(int folders, unsigned seed) {
    Tree tree;
    std::mt19937 random(seed);
    std::vector<int> open{0};
    while (static_cast<int>(tree.children.size()) < folders && !open.empty()) {
        const std::size_t pick = random() % open.size();
        const int parent = open[pick];
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
        const unsigned roll = random() % 10;
        const int fan = roll < 4 ? 0 : roll < 8 ? 1 + static_cast<int>(random() % 4) : 10 + static_cast<int>(random() % 60);
        for (int i = 0; i < fan && static_cast<int>(tree.children.size()) < folders; ++i) open.push_back(tree.add(parent));
    }
    return tree;
}

std::vector<int> shuffled_spins(unsigned seed) {
    std::vector<int> spins;
    for (int i = 0; i < 64; ++i) spins.push_back(i * 200);
    std::shuffle(spins.begin(), spins.end(), std::mt19937(seed));
    return spins;
}

// A move-only listing that knows its folder and counts the live ones, so a lost or leaked listing shows.
struct Listing {
    Listing(std::string name, std::shared_ptr<std::atomic<int>> counter) : folder(std::move(name)), live(std::move(counter)) {
        ++*live;
    }
    Listing(Listing&& other) noexcept : folder(std::move(other.folder)), live(std::move(other.live)) {}
    Listing(const Listing&) = delete;
    ~Listing() {
        if (live) --*live;
    }
    std::string folder;
    std::shared_ptr<std::atomic<int>> live;
};

// Lists folders of a Tree, each after a short spin whose length comes from a seeded shuffle, so that
// listings finish out of the order they started in; keeps counts. The spin never yields: on a busy machine
// a yield can wait out another program's time slice.
struct Lister {
    const Tree& tree;
    std::set<std::string> failing{};
    unsigned seed = 1;
    std::vector<int> spins = shuffled_spins(seed);
    std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<int> visited{0};
    std::atomic<int> most_ahead{0};

    Listing operator()(const std::string& folder, std::vector<std::string>& subfolders) {
        ++running;
        const int ahead = ++started - visited.load();
        for (int seen = most_ahead.load(); ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead);) {
        }
        const std::size_t n = std::stoul(folder);
        spin(spins[n % spins.size()]);
        if (failing.count(folder)) {
            --running;
            throw std::runtime_error("cannot list " + folder);
        }
        for (int child : tree.of(folder)) subfolders.push_back(std::to_string(child));
        --running;
        return Listing(folder, live);
    }

    static void spin(int rounds) {
        volatile int sink = 0;
        for (int i = 0; i < rounds; ++i) sink = sink + i;
    }
};

struct Outcome {
    std::vector<std::string> visited;
    std::string error;  // what left the walk, if anything
};

Outcome walk(Lister& lister, OrderedWalkOptions options, int throw_at_visit = -1) {
    Outcome outcome;
    try {
        ordered_walk<Listing>(
            "0", std::ref(lister),
            [&](const std::string& folder, Listing& listing) {
                ++lister.visited;
                EXPECT_EQ(listing.folder, folder);
                if (static_cast<int>(outcome.visited.size()) == throw_at_visit) throw std::runtime_error("visitor stops");
                outcome.visited.push_back(folder);
            },
            options);
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    // Whatever ended the walk, no listing runs any more and none is left alive.
    EXPECT_EQ(lister.running.load(), 0);
    EXPECT_EQ(lister.live->load(), 0);
    return outcome;
}

std::vector<std::string> prefix(const std::vector<std::string>& order, std::size_t n) {
    return {order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(n, order.size()))};
}

TEST(OrderedWalk, VisitsInSequentialPreorderWhateverTheShapeAndWorkerCount) {
    const struct {
        const char* shape;
        Tree tree;
    } shapes[] = {
        {"empty root", Tree{}},
        {"deep chain", chain(300)},
        {"wide folder", wide(400)},
        {"uneven fan-out", uneven(400, 7)},
        {"uneven fan-out, other seed", uneven(400, 12345)},
    };
    const OrderedWalkOptions settings[] = {{.workers = 1}, {.workers = 3, .window = 1}, {.workers = 8, .window = 5}, {}};
    for (const auto& [shape, tree] : shapes) {
        for (const auto& options : settings) {
            for (const unsigned seed : {1u, 2u}) {
                SCOPED_TRACE(std::string(shape) + ", workers " + std::to_string(options.workers) + ", window " +
                             std::to_string(options.window) + ", seed " + std::to_string(seed));
                Lister lister{.tree = tree, .seed = seed};
                const Outcome outcome = walk(lister, options);
                EXPECT_EQ(outcome.error, "");
                EXPECT_EQ(outcome.visited, tree.sequential_order());
                if (options.window > 0) {
                    // The visitor's count lags its taking of a listing by one at most.
                    EXPECT_LE(lister.most_ahead.load(), static_cast<int>(options.window) + 2);
                }
            }
        }
    }
}

TEST(OrderedWalk, AVisitorThatThrowsStopsTheWalkAfterTheFoldersBeforeIt) {
    const Tree tree = uneven(3000, 99);
    const auto order = tree.sequential_order();
    for (const int stop_at : {0, 1, 17, static_cast<int>(order.size()) - 1}) {
        for (const int workers : {1, 6}) {
            SCOPED_TRACE("stop at " + std::to_string(stop_at) + ", workers " + std::to_string(workers));
            Lister lister{tree};
            const Outcome outcome = walk(lister, {.workers = workers}, stop_at);
            EXPECT_EQ(outcome.error, "visitor stops");
            EXPECT_EQ(outcome.visited, prefix(order, static_cast<std::size_t>(stop_at)));
        }
    }
}

TEST(OrderedWalk, AListingErrorReachesTheCallerInWalkOrder) {
    const Tree tree = uneven(3000, 5);
    const auto order = tree.sequential_order();
    const auto position = [&](const std::string& folder) {
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), folder) - order.begin());
    };
    const struct {
        const char* name;
        std::set<std::string> failing;
        std::string first;  // the failing folder that comes first in walk order
    } cases[] = {
        {"the root", {"0"}, "0"},
        {"a folder midway", {order[order.size() / 2]}, order[order.size() / 2]},
        {"the last folder", {order.back()}, order.back()},
        // A later folder may be listed first; the earlier one is still the error that comes out.
        {"two folders", {order[order.size() - 5], order[40]}, order[40]},
    };
    for (const auto& c : cases) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            Lister lister{tree, c.failing};
            const Outcome outcome = walk(lister, {.workers = workers});
            EXPECT_EQ(outcome.error, "cannot list " + c.first);
            EXPECT_EQ(outcome.visited, prefix(order, position(c.first)));
        }
    }
}

} // namespace
