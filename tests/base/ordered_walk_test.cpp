#include "base/folder_cursor.h"
#include "base/ordered_walk.h"

#include "support/deep_tree.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// Threads beyond the processors the walk may run on only take turns; the walk's default follows them.
TEST(OrderedWalk, ListsOnNoMoreThreadsThanTheProcessorsItMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "needs three processors to tell two from all";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++kept;
    }
    const Tree tree = wide(400);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int affinity_error = 0;
    std::thread walker([&] {
        // Threads inherit the affinity of the thread that starts them: the walk's workers get these two.
        affinity_error = ::sched_setaffinity(0, sizeof two, &two);
        if (affinity_error != 0) return;
        ordered_walk<int>(
            "0",
            [&](const std::string& folder, std::vector<std::string>& subfolders) {
                {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                for (const int child : tree.of(folder)) subfolders.push_back(std::to_string(child));
                return 0;
            },
            [](const std::string&, int) {});
    });
    walker.join();
    ASSERT_EQ(affinity_error, 0);
    EXPECT_LE(threads.size(), 2U);
}

TEST(OrderedWalk, AListingSharesItsJobsWithTheIdleWorkers) {
    constexpr std::size_t jobs = 200;
    for (const int workers : {1, 4}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        std::vector<std::atomic<int>> runs(jobs);
        std::mutex mutex;
        std::condition_variable ran;
        std::set<std::thread::id> threads;
        ordered_walk<int>(
            "root",
            [&](const std::string&, std::vector<std::string>&) {
                share_listing_work(jobs, [&](std::size_t i) {
                    ++runs[i];
                    std::unique_lock lock(mutex);
                    threads.insert(std::this_thread::get_id());
                    ran.notify_all();
                    // The root is the only folder, so the other workers have nothing to list: one of them comes.
                    if (i == 0 && workers > 1) ran.wait_for(lock, std::chrono::seconds(60), [&] { return threads.size() > 1; });
                });
                return 0;
            },
            [](const std::string&, int) {}, {.workers = workers});
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
        EXPECT_EQ(threads.size() > 1, workers > 1);
    }

    // What a job throws leaves the listing once the jobs started have ended, and the walk with it; the jobs not
    // started yet do not run.
    for (const int workers : {1, 4}) {
        SCOPED_TRACE("throwing, workers " + std::to_string(workers));
        std::atomic<int> ran{0};
        std::string error;
        try {
            ordered_walk<int>(
                "root",
                [&](const std::string&, std::vector<std::string>&) {
                    share_listing_work(jobs, [&](std::size_t i) {
                        ++ran;
                        if (i == 3) throw std::runtime_error("job 3");
                    });
                    return 0;
                },
                [](const std::string&, int) {}, {.workers = workers});
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "job 3");
        if (workers == 1) EXPECT_EQ(ran.load(), 4);
    }

    // Outside a listing, on this thread, in order.
    std::vector<std::size_t> order;
    share_listing_work(3, [&](std::size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

// ---- walks of real folders, by descriptor ----

namespace fs = std::filesystem;
using quillmere::testing::DeepTreeGuard;
using quillmere::testing::make_deep_folders;
using quillmere::testing::write_deep_file;

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The names of a folder's files, and the descriptors open while it was listed.
struct FolderNames {
    std::vector<std::string> files;
    int error = 0;
    int descriptors = 0;
};

struct WalkedTree {
    std::vector<std::string> folders;  // visit order
    std::vector<std::string> files;    // relative paths, visit order
    std::map<std::string, int> errors;
    int most_descriptors = 0;
};

WalkedTree walk_tree(const fs::path& root, const FolderWalkOptions& options,
                     const std::function<void(const std::string&)>& on_list = {}) {
    WalkedTree out;
    walk_folders<FolderNames>(
        {root.native()},
        [&](const WalkedFolder& folder, std::vector<std::string>& subfolders) {
            FolderNames names;
            names.descriptors = open_descriptors();
            if (folder.fd() < 0) {
                names.error = folder.error();
                return names;
            }
            std::vector<std::string> folders;
            read_folder_entries(folder.fd(), [&](const char* name, unsigned char type, ino_t) {
                (type == DT_DIR ? folders : names.files).emplace_back(name);
            });
            std::sort(names.files.begin(), names.files.end());
            std::sort(folders.begin(), folders.end());
            for (const auto& name : folders) subfolders.push_back(folder.relative.empty() ? name : folder.relative + "/" + name);
            if (on_list) on_list(folder.relative);
            return names;
        },
        [&](const std::string& folder, FolderNames& names) {
            out.folders.push_back(folder);
            if (names.error != 0) out.errors[folder] = names.error;
            for (const auto& name : names.files) out.files.push_back(folder.empty() ? name : folder + "/" + name);
            out.most_descriptors = std::max(out.most_descriptors, names.descriptors);
        },
        options);
    return out;
}

// A chain of folders beyond the path limit with a side folder at every level, which comes after the chain in
// name order: each level's side folder waits until everything below the chain is walked.
struct Comb {
    quillmere::testing::TempDir dir;
    const std::string tooth = std::string(200, 't');
    std::vector<std::string> levels;  // relative paths of the chain's folders
    std::unique_ptr<DeepTreeGuard> guard;

    explicit Comb(int depth) {
        const std::string chain = make_deep_folders(dir.path(), depth, tooth);
        guard = std::make_unique<DeepTreeGuard>(dir.path(), tooth);
        for (std::size_t end = chain.find('/'); ; end = chain.find('/', end + 1)) {
            levels.push_back(chain.substr(0, end));
            if (end == std::string::npos) break;
        }
        for (const auto& level : levels) {
            write_deep_file(dir.path(), level, "file", "x");
            const int fd = quillmere::testing::open_deep_folder(dir.path(), level);
            EXPECT_EQ(::mkdirat(fd, "zside", 0755), 0);
            ::close(fd);
            write_deep_file(dir.path(), level + "/zside", "side-file", "y");
        }
    }
};

TEST(FolderWalk, ReachesEveryFolderBeyondThePathLimitWithABoundedNumberOfDescriptors) {
    Comb comb(30);
    std::vector<std::string> expected_files;
    std::function<void(std::size_t)> expect = [&](std::size_t level) {
        if (level == comb.levels.size()) return;
        expected_files.push_back(comb.levels[level] + "/file");
        expect(level + 1);
        expected_files.push_back(comb.levels[level] + "/zside/side-file");
    };
    expect(0);
    const int before = open_descriptors();
    for (const std::size_t held : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE("held " + std::to_string(held) + ", workers " + std::to_string(workers));
            const WalkedTree walked = walk_tree(comb.dir.path(), {.workers = workers, .held_folders = held});
            EXPECT_TRUE(walked.errors.empty());
            EXPECT_EQ(walked.files, expected_files);
            // The held folders, one per listing running, and the listing's own count of /proc/self/fd.
            EXPECT_LE(walked.most_descriptors, before + static_cast<int>(held) + 2 * workers + 1);
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(FolderWalk, AFolderSwappedForALinkAfterItsParentWasListedIsNotEntered) {
    quillmere::testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    // What a followed link would reach, whichever name the walk looked for there.
    dir.write("elsewhere/secret-top.txt", "s");
    dir.write("elsewhere/c/secret.txt", "s");
    dir.write("root/a/b/c/kept.txt", "k");
    dir.write("root/a/b/c/d/deeper.txt", "k");
    // A folder is swapped for a link to elsewhere just before the walk opens it, or once it has been listed.
    const struct {
        const char* name;
        std::string swapped;
        bool on_open;  // swap at its own open (the last name) rather than after its listing (a name on the way)
    } cases[] = {{"the folder being opened", "a/b/c", true}, {"a folder on the way down", "a/b", false}};
    for (const auto& c : cases) {
        for (const std::size_t held : {std::size_t{1}, std::size_t{64}}) {
            SCOPED_TRACE(std::string(c.name) + ", held " + std::to_string(held));
            bool swapped = false;
            const auto swap = [&] {
                if (swapped) return;
                swapped = true;
                fs::rename(root / c.swapped, dir.path() / "moved-away");
                fs::create_symlink(dir.path() / "elsewhere", root / c.swapped);
            };
            FolderWalkOptions options{.workers = 1, .held_folders = held};
            options.open_folder = [&](int parent, const std::string& name, std::size_t, const std::string& relative, int flags) {
                if (c.on_open && relative == c.swapped) swap();
                return ::openat(parent, name.c_str(), flags);
            };
            const WalkedTree walked = walk_tree(root, options, [&](const std::string& relative) {
                if (!c.on_open && relative == c.swapped) swap();
            });
            ASSERT_TRUE(swapped);
            for (const auto& file : walked.files) EXPECT_EQ(file.find("secret"), std::string::npos) << file;
            if (c.on_open) {
                // A link where a folder is expected: ENOTDIR (or ELOOP, depending on the system).
                EXPECT_TRUE(walked.errors.at(c.swapped) == ENOTDIR || walked.errors.at(c.swapped) == ELOOP);
            }
            fs::remove(root / c.swapped);
            fs::rename(dir.path() / "moved-away", root / c.swapped);
        }
    }
}

TEST(FolderCursor, OpensNearbyFoldersByDescriptorAtAnyDepth) {
    Comb comb(25);
    fs::create_symlink(comb.dir.path() / comb.levels[2], comb.dir.path() / "link");
    const std::string& deepest = comb.levels.back();
    const auto inode_of = [](int fd) {
        struct stat st{};
        EXPECT_EQ(::fstat(fd, &st), 0);
        return st.st_ino;
    };
    const int before = open_descriptors();
    for (const std::size_t held : {std::size_t{1}, std::size_t{32}}) {
        SCOPED_TRACE("held " + std::to_string(held));
        FolderCursor refusing(comb.dir.path().native(), FolderCursor::Links::refuse, held);
        const int deep = refusing.open(deepest);
        ASSERT_GE(deep, 0);
        const ino_t deep_inode = inode_of(deep);
        // Back and forth between nearby folders, up to the root and down again.
        for (const std::string& relative : {comb.levels[20] + "/zside", deepest + "/zside", std::string(), comb.levels[3], deepest}) {
            const int fd = refusing.open(relative);
            ASSERT_GE(fd, 0) << relative.size();
            const int expected = quillmere::testing::open_deep_folder(comb.dir.path(), relative);
            EXPECT_EQ(inode_of(fd), inode_of(expected));
            ::close(expected);
        }
        EXPECT_EQ(inode_of(refusing.open(deepest)), deep_inode);
        errno = 0;
        EXPECT_EQ(refusing.open(comb.levels[5] + "/missing/x"), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(refusing.open("link/" + comb.tooth), -1);
        EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP);
        EXPECT_LE(open_descriptors(), before + static_cast<int>(held) + 1);

        FolderCursor following(comb.dir.path().native(), FolderCursor::Links::follow, held);
        const int through_link = following.open("link/" + comb.tooth);
        ASSERT_GE(through_link, 0);
        EXPECT_EQ(inode_of(through_link), inode_of(refusing.open(comb.levels[3])));
    }
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
