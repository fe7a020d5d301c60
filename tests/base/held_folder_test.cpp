/*
 * Tests a handle on an open folder through which entries below it are opened, created, renamed and
 * removed, with links on the way refused. Most cases build a small tree, hold its root, act
 * through the handle, and compare the error number thrown and what is left on disk. Others move,
 * swap or mount folders while a handle is held, to show that it stays with the folder itself and
 * not with the path it was opened by. The mount checks run in a child process that gets the root
 * through an environment variable.
 */
#include "base/held_folder.h"

#include "support/child_case.h"
#include "support/folder_swap_racer.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere::base;
using quillmere::testing::FolderSwapRacer;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::tree_state;

namespace {

// Gives the error number of a thrown std::system_error, or 0 when nothing was thrown, so comparing
// with a real error number also fails if the act went through. Other exception types pass on to
// the test.
int error_of(const std::function<void()>& act) {
    try {
        act();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

FileIdentity identity(const fs::path& path) {
    struct stat st{};
    // lstat does not follow links, so a link would be identified as itself and not as its target.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return FileIdentity::of(st);
}

TEST(HeldFolder, RelativeComponentsRefuseWhatLeavesTheRoot) {
    struct Case {
        const char* relative;
        std::vector<std::string> parts;  // empty: refused
    };
    // Empty parts and "." are dropped, so "./a//b/./c" becomes a, b, c. The inputs "" and "."
    // leave no part over and are refused, like absolute paths and paths that climb out of the
    // root.
    const Case cases[] = {
        {"a/b/c.txt", {"a", "b", "c.txt"}},
        {"./a//b/./c", {"a", "b", "c"}},
        {"name with blanks", {"name with blanks"}},
        {"a/", {"a"}},
        {"../outside", {}},
        {"a/../../b", {}},
        {"/etc/passwd", {}},
        {"", {}},
        {".", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        if (c.parts.empty()) {
            EXPECT_EQ(error_of([&] { relative_components(c.relative); }), EINVAL);
        } else {
            EXPECT_EQ(relative_components(c.relative), c.parts);
        }
    }
}

TEST(HeldFolder, FoldersOnTheWayAreNeverLinks) {
    TempDir dir;
    dir.mkdir("root/real/deeper");
    dir.write("root/file.txt", "x");
    dir.mkdir("outside");
    fs::create_symlink(dir.path() / "outside", dir.path() / "root/link");
    fs::create_symlink(dir.path() / "outside", dir.path() / "root/real/inner-link");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");

    EXPECT_EQ(root.open_folder("real/deeper").path(), dir.path() / "root/real/deeper");
    // A link is refused wherever it stands on the way, as the first part here and below a real
    // folder in the next line.
    EXPECT_EQ(error_of([&] { root.open_folder("link"); }), ELOOP);
    EXPECT_EQ(error_of([&] { root.open_folder("real/inner-link"); }), ELOOP);
    // The later check that outside/new does not exist shows that the refusal came before anything
    // was created behind the link.
    EXPECT_EQ(error_of([&] { root.open_or_create_folders("link/new"); }), ELOOP);
    EXPECT_EQ(error_of([&] { root.open_folder("file.txt"); }), ENOTDIR);
    EXPECT_EQ(error_of([&] { root.open_folder("missing/x"); }), ENOENT);
    EXPECT_FALSE(fs::exists(dir.path() / "outside/new"));

    fs::create_symlink(dir.path() / "root", dir.path() / "root-link");
    EXPECT_EQ(error_of([&] { HeldFolder::open_root(dir.path() / "root-link"); }), ELOOP);
    // The root itself may be reached through a link only when the caller asks for it.
    EXPECT_NO_THROW(HeldFolder::open_root(dir.path() / "root-link", RootLink::follow));

    const HeldFolder made = root.open_or_create_folders("new/a/b");
    EXPECT_TRUE(fs::is_directory(dir.path() / "root/new/a/b"));
    EXPECT_EQ(made.path(), dir.path() / "root/new/a/b");
}

TEST(HeldFolder, EntriesAreCreatedOnlyNewAndNeverThroughALink) {
    TempDir dir;
    dir.write("root/kept.txt", "old");
    dir.write("victim.txt", "victim");
    fs::create_symlink(dir.path() / "victim.txt", dir.path() / "root/link.txt");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");

    EXPECT_EQ(error_of([&] { root.create_new_file("kept.txt"); }), EEXIST);
    // The link's name is taken, so this fails just as for a regular file, without looking at where
    // the link leads.
    EXPECT_EQ(error_of([&] { root.create_new_file("link.txt"); }), EEXIST);
    // If the link were followed, O_TRUNC would empty the victim file at once, which is why its
    // content is read afterwards.
    EXPECT_EQ(error_of([&] { root.open_entry("link.txt", O_WRONLY | O_TRUNC); }), ELOOP);
    EXPECT_EQ(read_file(dir.path() / "victim.txt"), "victim");
    EXPECT_EQ(read_file(dir.path() / "root/kept.txt"), "old");

    // The callback is asked for a name with a rising attempt number. Attempts 0 and 1 give
    // "kept.txt", which exists, so attempt 2 creates "t2".
    auto [name, fd] = root.create_unique_file([](int attempt) { return attempt < 2 ? std::string("kept.txt") : "t" + std::to_string(attempt); });
    EXPECT_EQ(name, "t2");
    write_all(fd.get(), "new");
    EXPECT_EQ(read_file(dir.path() / "root/t2"), "new");
}

TEST(HeldFolder, RenameWithoutReplaceKeepsTheExistingFile) {
    TempDir dir;
    dir.write("root/a.txt", "a");
    dir.write("root/b.txt", "b");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");
    // With the last argument false an existing target stops the rename and both files stay; with
    // true the target is replaced.
    EXPECT_EQ(error_of([&] { root.rename_entry("a.txt", root, "b.txt", false); }), EEXIST);
    EXPECT_EQ(read_file(dir.path() / "root/b.txt"), "b");
    root.rename_entry("a.txt", root, "b.txt", true);
    EXPECT_EQ(read_file(dir.path() / "root/b.txt"), "a");
    EXPECT_FALSE(fs::exists(dir.path() / "root/a.txt"));
}

TEST(HeldFolder, RemovesOnlyTheFileThatWasChecked) {
    TempDir dir;
    const fs::path path = dir.write("root/sub/file.bin", "first");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");
    const HeldEntry entry = hold_entry(root, "sub/file.bin");
    EXPECT_EQ(entry.path(), path);

    const FileIdentity before = identity(path);
    // Replaced by another file of the same size: another inode, so not the checked one.
    dir.write("root/sub/other.bin", "other");
    // The new file was written while the old one still existed, so the two cannot share an inode
    // number. After this rename the old identity no longer matches the name.
    fs::rename(dir.path() / "root/sub/other.bin", path);
    EXPECT_FALSE(entry.folder.remove_if_same(entry.name, before));
    EXPECT_EQ(read_file(path), "other");
    EXPECT_EQ(tree_state(dir.path() / "root/sub").size(), 1u) << "nothing but the file stays in the folder";

    EXPECT_TRUE(entry.folder.remove_if_same(entry.name, identity(path)));
    EXPECT_FALSE(fs::exists(path));
    // A missing file gives false and not an exception, so callers need not tell apart a file that
    // is gone and one that was replaced.
    EXPECT_FALSE(entry.folder.remove_if_same(entry.name, before)) << "a file already gone";
    EXPECT_TRUE(tree_state(dir.path() / "root/sub").empty());
}

TEST(HeldFolder, EntriesDirectlyUnderTheRootAreHeldThroughTheRoot) {
    TempDir dir;
    dir.write("root/top.txt", "x");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");
    const HeldEntry entry = hold_entry(root, "top.txt");
    EXPECT_EQ(entry.name, "top.txt");
    EXPECT_TRUE(entry.folder.stat_entry("top.txt").has_value());
    EXPECT_FALSE(entry.folder.stat_entry("missing").has_value());
    // Refused although the path would lead back to the same file: a path that steps above the root
    // is not accepted, wherever it ends.
    EXPECT_EQ(error_of([&] { hold_entry(root, "../root/top.txt"); }), EINVAL);
}

// A folder swapped for a link to a folder elsewhere while files are written, renamed and removed below it:
// nothing outside changes, and every act lands in the root or fails.
TEST(HeldFolder, ARacerSwappingAFolderForALinkNeverReachesOutside) {
    TempDir dir;
    dir.mkdir("root/docs");
    dir.write("elsewhere/a.txt", "outside a");
    dir.write("elsewhere/b.txt", "outside b");
    // Taken before the racer starts, while nothing moves, as the state to compare with at the end.
    const auto outside_before = tree_state(dir.path() / "elsewhere");
    const HeldFolder root = HeldFolder::open_root(dir.path() / "root");

    FolderSwapRacer racer(dir.path() / "root/docs", dir.path() / "elsewhere");
    racer.start();
    int landed = 0;
    for (int round = 0; round < 400; ++round) {
        try {
            // The folder "sub" is asked for with creation on each round, because "docs" may have
            // been swapped since the last one.
            const HeldEntry entry = hold_entry(root, "docs/sub/a.txt", /*create_folders=*/true);
            auto fd = entry.folder.create_new_file(entry.name);
            write_all(fd.get(), "mine");
            fd.close();
            // The handle still leads to the folder in which the file was just made, even if "docs"
            // was swapped meanwhile, so the entry is found there. Removing it also matters for the
            // next round: a file left behind would make create_new_file fail with EEXIST, which is
            // not among the errors accepted below.
            entry.folder.remove_if_same(entry.name, FileIdentity::of(*entry.folder.stat_entry(entry.name)));
            ++landed;
        } catch (const std::system_error& error) {
            // These are the errors of meeting a link, a missing name or something that is not a
            // folder during a swap; another error number fails the test.
            EXPECT_TRUE(error.code().value() == ELOOP || error.code().value() == ENOENT ||
                        error.code().value() == ENOTDIR)
                << error.what();
        }
    }
    // Stopped before the comparison, so that the tree is read while nothing moves.
    racer.stop();
    // Together with the check on landed this shows that the race took place: swaps happened, and
    // some rounds still got through.
    EXPECT_GT(racer.swaps(), 0);
    EXPECT_EQ(tree_state(dir.path() / "elsewhere"), outside_before);
    EXPECT_GT(landed, 0) << "the racer never let an act through; the test proves nothing";
}

} // namespace

TEST(HeldFolder, ParentAndRealPathFollowTheFolderNotItsOldPath) {
    TempDir dir;
    dir.mkdir("a/b");
    const HeldFolder b = HeldFolder::open_root(dir.path() / "a/b");
    // The inode number stays with the folder through the rename below, so it can still be compared
    // after the move.
    const struct stat a_status = HeldFolder::open_root(dir.path() / "a").status();
    EXPECT_EQ(b.open_parent().status().st_ino, a_status.st_ino);
    EXPECT_EQ(b.real_path(), dir.path() / "a/b");
    // Moved after it was held: the path it was reached by is stale, the real path is not.
    fs::rename(dir.path() / "a", dir.path() / "moved");
    // Puts a new folder at the old path. An answer worked out from the remembered path would now
    // find this one, so the next two checks tell the two ways apart.
    dir.mkdir("a/b");
    EXPECT_EQ(b.real_path(), dir.path() / "moved/b");
    EXPECT_EQ(b.open_parent().status().st_ino, a_status.st_ino);
    // The root of the file system is its own parent.
    const HeldFolder top = HeldFolder::open_root("/");
    EXPECT_EQ(top.open_parent().status().st_ino, top.status().st_ino);
    fs::remove_all(dir.path() / "moved");
    EXPECT_EQ(b.real_path(), std::nullopt) << "a removed folder has no place";
}

namespace {

struct OverlapCase {
    const char* name;
    const char* first;
    const char* second;
    FolderOverlap expected;
};

// The last row guards against comparing text: "src" is a prefix of "src-old", yet neither folder
// lies in the other.
const OverlapCase overlap_cases[] = {
    {"apart", "src", "dst", FolderOverlap::none},
    {"same folder", "src", "src", FolderOverlap::same},
    {"same through a link", "src", "link-to-src", FolderOverlap::same},
    {"first inside", "src/sub", "src", FolderOverlap::first_inside_second},
    {"second inside", "src", "src/sub", FolderOverlap::second_inside_first},
    {"inside through a link", "link-to-src/sub", "src", FolderOverlap::first_inside_second},
    {"siblings with a common prefix", "src", "src-old", FolderOverlap::none},
};

} // namespace

TEST(HeldFolder, OverlapIsDecidedByIdentityNotByText) {
    TempDir dir;
    dir.mkdir("src/sub");
    dir.mkdir("src-old");
    dir.mkdir("dst");
    fs::create_directory_symlink(dir.path() / "src", dir.path() / "link-to-src");
    for (const auto& c : overlap_cases) {
        // Some rows name a link as the folder itself, which open_root refuses unless told to
        // follow it.
        const auto first = HeldFolder::open_root(dir.path() / c.first, RootLink::follow);
        // Both arguments are opened handles, so the result depends on the folders reached and not
        // on how the paths are spelled.
        const auto second = HeldFolder::open_root(dir.path() / c.second, RootLink::follow);
        EXPECT_EQ(folder_overlap(first, second), c.expected) << c.name;
    }
}

// The same path is asked about in three states: naming the held folder, naming nothing, and naming
// a new folder. Only the first is a match, and the held folder is then found under its new name.
TEST(HeldFolder, ReachedByTellsWhetherAPathStillNamesTheFolder) {
    TempDir dir;
    dir.mkdir("a");
    const HeldFolder a = HeldFolder::open_root(dir.path() / "a");
    EXPECT_TRUE(a.reached_by(dir.path() / "a"));
    fs::rename(dir.path() / "a", dir.path() / "moved");
    EXPECT_FALSE(a.reached_by(dir.path() / "a")) << "gone";
    dir.mkdir("a");
    EXPECT_FALSE(a.reached_by(dir.path() / "a")) << "another folder under the old name";
    EXPECT_TRUE(a.reached_by(dir.path() / "moved"));
}

TEST(HeldFolderMountsChild, BindMountsAndUnmountsAreSeenThrough) {
    QM_CHILD_CASE_ONLY();
    const fs::path root = quillmere::base::to_path(qEnvironmentVariable("QM_TEST_HELD_ROOT"));
    // "view" shows the source's parent; "disk" is a mount that leaves.
    quillmere::testing::bind_mount(root / "parent", root / "view");
    // The same source folder can now be reached by its own path, through "view" and as "disk", so
    // one folder has several paths without any link.
    quillmere::testing::bind_mount(root / "parent/src", root / "disk");
    const auto src = HeldFolder::open_root(root / "parent/src");
    const auto view = HeldFolder::open_root(root / "view");
    // The path of "src" does not go through "view", yet "view" shows its parent, so it counts as
    // inside.
    EXPECT_EQ(folder_overlap(src, view), FolderOverlap::first_inside_second);
    EXPECT_EQ(folder_overlap(HeldFolder::open_root(root / "view/src"), src), FolderOverlap::same);
    // A bind mount of a folder inside the other: its ".." is its mount point's parent, not the folder above it.
    quillmere::testing::bind_mount(root / "parent/src/sub", root / "inner mount");
    const auto inner = HeldFolder::open_root(root / "inner mount");
    EXPECT_EQ(folder_overlap(inner, src), FolderOverlap::first_inside_second);
    // The same pair in the other order must give the mirrored answer.
    EXPECT_EQ(folder_overlap(src, inner), FolderOverlap::second_inside_first);
    EXPECT_EQ(folder_overlap(inner, HeldFolder::open_root(root / "parent/src/sub")), FolderOverlap::same);
    // A folder beside "src" is the counterexample: sharing a parent is not an overlap.
    EXPECT_EQ(folder_overlap(inner, HeldFolder::open_root(root / "parent/other")), FolderOverlap::none);
    const auto disk = HeldFolder::open_root(root / "disk");
    EXPECT_EQ(folder_overlap(disk, src), FolderOverlap::same);
    EXPECT_TRUE(disk.reached_by(root / "disk"));
    // A lazy unmount detaches the mount although the open handle still uses it; an ordinary
    // unmount would be refused as busy.
    quillmere::testing::lazy_unmount(root / "disk");
    EXPECT_FALSE(disk.reached_by(root / "disk")) << "the bare mount point is another folder";
}

// The parent's half of the test. It makes the source folders and the empty mount points first,
// since a bind mount needs an existing target, and then runs the case above in a child with
// private mounts. Where the child cannot have them, the test is skipped with the child's reason.
TEST(HeldFolder, BindMountsAndUnmountsAreSeenThrough) {
    TempDir dir;
    dir.mkdir("parent/src/sub");
    dir.mkdir("parent/other");
    dir.mkdir("inner mount");
    dir.mkdir("view");
    dir.mkdir("disk");
    const auto child = quillmere::testing::run_child_case(
        "HeldFolderMountsChild.BindMountsAndUnmountsAreSeenThrough",
        {.private_mounts = true, .environment = {{QStringLiteral("QM_TEST_HELD_ROOT"), dir.qpath()}}});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}
