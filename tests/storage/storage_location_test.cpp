/*
 * Checks how StorageLocation values are normalised, refused, compared and derived, and how
 * StorageError codes map to kinds. The table tests run rows of input through a constructor or free
 * function and compare the results, or the code and message of the raised StorageError, which
 * refusal() turns into two strings. The dropbox() helper supplies a valid remote location, so a
 * test varies just the field it is about. Tests that use "~" first point HOME at a temporary
 * directory, so the expected paths don't depend on who runs them.
 */
#include "errors/storage_error.h"
#include "storage/storage_location.h"

#include "base/paths.h"
#include "printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QSet>

#include <unordered_set>

using namespace quillmere::storage;
namespace fs = std::filesystem;
using quillmere::base::to_qstring;

namespace {

// Runs `make` and returns the StorageError code and message it raised ("" when none).
template <typename F>
std::pair<QString, QString> refusal(F&& make) {
    // Other exception types pass through and fail the test, so they can't be taken for a refusal.
    try {
        make();
    } catch (const StorageError& error) {
        return {error.code(), error.message()};
    }
    // The empty pair differs from each code a test expects, so a bad input that is suddenly
    // accepted fails the comparison instead of slipping by.
    return {};
}

// The account is filled in on purpose: tests of derived locations need a value that can be seen to
// carry over.
StorageLocation dropbox(const QString& relative = QStringLiteral("."), std::optional<QString> item = std::nullopt) {
    return StorageLocation(QStringLiteral("dropbox"), QStringLiteral("/Photos"), QStringLiteral("Dropbox: /Photos"),
                           {.relative_path = relative, .account_id = QStringLiteral("dbid:1"), .item_id = item});
}

// Absolute and escaping paths share one error code, STORAGE_INVALID_RELATIVE_PATH, so only the
// message tells the two refusals apart.
const QString ABSOLUTE = QStringLiteral("Storage relative paths must not be absolute.");
const QString ESCAPES = QStringLiteral("Storage relative paths must not escape their root.");

TEST(StorageLocation, NormalisesItsTextFields) {
    // Blanks surround all four texts, but just provider, root and display name are trimmed, and
    // the provider is lower-cased as well. The account ID must come back with its blanks, as it is
    // an opaque value.
    const StorageLocation location(QStringLiteral(" Dropbox "), QStringLiteral("  /Photos "),
                                   QStringLiteral(" Dropbox: /Photos\n"),
                                   {.account_id = QStringLiteral(" kept as is ")});
    EXPECT_EQ(location.provider(), "dropbox");
    EXPECT_EQ(location.root_id(), "/Photos");
    EXPECT_EQ(location.display_name(), "Dropbox: /Photos");
    // No relative path was given; "." stands for the root itself.
    EXPECT_EQ(location.provider_path(), ".");
    EXPECT_EQ(location.account_id(), QStringLiteral(" kept as is "));
    EXPECT_FALSE(location.local_path());
    EXPECT_TRUE(location.is_remote());
}

TEST(StorageLocation, NormalisesOrRefusesRelativePaths) {
    // Text paths are trimmed, backslashes become slashes, and empty and "." segments are dropped:
    // " a\b//c/ " turns into "a/b//c/" and then "a/b/c". When nothing is left, as with "./././",
    // the result is ".". A ".." counts only as a whole segment, so "a/..b/c.." passes, while
    // "a/../b" is refused even though it would end up inside the root. "/a/../b" breaks both rules
    // and is reported as absolute, which fixes the order of the two checks.
    const struct {
        const char* given;
        const char* stored;   // nullptr: refused
        const QString* message;
    } cases[] = {
        {" a\\b//c/ ", "a/b/c", nullptr},
        {"", ".", nullptr},
        {"./", ".", nullptr},
        {"./././", ".", nullptr},
        {"a/./b", "a/b", nullptr},
        {"...", "...", nullptr},
        {"a/..b/c..", "a/..b/c..", nullptr},
        {"/a", nullptr, &ABSOLUTE},
        {"\\a", nullptr, &ABSOLUTE},
        {"/a/../b", nullptr, &ABSOLUTE},
        {"a/../b", nullptr, &ESCAPES},
        {"..", nullptr, &ESCAPES},
        {"a\\..", nullptr, &ESCAPES},
    };
    for (const auto& c : cases) {
        const QString given = QString::fromUtf8(c.given);
        if (c.stored) {
            EXPECT_EQ(dropbox(given).provider_path(), QString::fromUtf8(c.stored)) << c.given;
            // The constructor and with_relative_path() are two ways in for the same text, so they
            // have to normalise it alike.
            EXPECT_EQ(dropbox().with_relative_path(given).provider_path(), QString::fromUtf8(c.stored)) << c.given;
        } else {
            const auto [code, message] = refusal([&] { dropbox(given); });
            EXPECT_EQ(code, STORAGE_INVALID_RELATIVE_PATH) << c.given;
            EXPECT_EQ(message, *c.message) << c.given;
            // The derived path must be refused too; otherwise a valid location could be turned
            // into one that its constructor would reject.
            EXPECT_EQ(refusal([&] { (void)dropbox().with_relative_path(given); }).first,
                      STORAGE_INVALID_RELATIVE_PATH)
                << c.given;
        }
    }
}

TEST(StorageLocation, ParsedRelativePathsKeepBlanksAndBackslashes) {
    // An fs::path counts as already parsed, so outer blanks and the backslash are part of the file
    // names here. The QString form of the same text would give "a/b/c".
    EXPECT_EQ(dropbox().with_relative_path(fs::path(" a/b\\c ")).provider_path(), " a/b\\c ");
    // Empty segments, "." and the trailing slash still go, because they name nothing.
    EXPECT_EQ(dropbox().with_relative_path(fs::path("a//./b/")).provider_path(), "a/b");
    EXPECT_EQ(dropbox().with_relative_path(fs::path("a/b")).relative_path(), fs::path("a/b"));
    EXPECT_EQ(refusal([] { (void)dropbox().with_relative_path(fs::path("/etc")); }).second, ABSOLUTE);
    // The path climbs above its start: "a/.." is back at the root and the second ".." leaves it.
    EXPECT_EQ(refusal([] { (void)dropbox().with_relative_path(fs::path("a/../../b")); }).second, ESCAPES);
}

TEST(StorageLocation, RefusesMissingFieldsInOrder) {
    // The first four rows carry the faults of later checks too, so they pin the order: provider,
    // root, display name, relative path, local path. The first row is wrong in its first four
    // fields, yet only the provider is reported. The " LOCAL" row shows that the local path check
    // looks at the trimmed, lower-cased provider, not at the text as given.
    const struct {
        const char* provider;
        const char* root;
        const char* display;
        const char* relative;
        bool local_path;
        const char* code;
        const char* message;
    } cases[] = {
        {"  ", "", "", "/a", false, STORAGE_MISSING_PROVIDER, "Storage provider is required."},
        {"dropbox", " ", "", "/a", false, STORAGE_MISSING_ROOT, "Storage root ID is required."},
        {"dropbox", "root", "\t", "/a", false, STORAGE_MISSING_DISPLAY_NAME, "Storage display name is required."},
        {"local", "/x", "x", "/a", false, STORAGE_INVALID_RELATIVE_PATH, "Storage relative paths must not be absolute."},
        {"local", "/x", "x", ".", false, STORAGE_MISSING_LOCAL_PATH,
         "Local storage locations require a local filesystem path."},
        {" LOCAL", "/x", "x", ".", false, STORAGE_MISSING_LOCAL_PATH,
         "Local storage locations require a local filesystem path."},
    };
    for (const auto& c : cases) {
        const auto [code, message] = refusal([&] {
            StorageLocation(QString::fromUtf8(c.provider), QString::fromUtf8(c.root), QString::fromUtf8(c.display),
                            {.relative_path = QString::fromUtf8(c.relative),
                             .local_path = c.local_path ? std::optional<fs::path>("/x") : std::nullopt});
        });
        EXPECT_EQ(code, c.code) << c.provider << "|" << c.root << "|" << c.display;
        // The message is compared as well as the code, since a caller may show it as it stands.
        EXPECT_EQ(message, c.message) << c.code;
    }
}

TEST(StorageLocation, StoresLocalPathsAbsoluteWithoutResolving) {
    quillmere::testing::TempDir dir;
    quillmere::testing::ScopedEnv env;
    // Expansion of "~" reads HOME, so it has to be set before the first location is built.
    env.set("HOME", dir.path().string());
    // Relative paths are anchored at the working directory, which depends on how the test is
    // started, so it is read here rather than written out.
    const fs::path cwd = fs::current_path();
    // Dereferencing the optional is valid because a "local" location can't be built without a
    // local path.
    const auto stored = [](const fs::path& given) {
        return *StorageLocation(QStringLiteral("local"), QStringLiteral("x"), QStringLiteral("x"),
                                {.local_path = given})
                    .local_path();
    };
    EXPECT_EQ(stored("~/Music"), dir.path() / "Music");
    EXPECT_EQ(stored("~"), dir.path());
    // Only a bare "~" or "~/" is expanded. "~other" is treated as an ordinary folder name below
    // the working directory.
    EXPECT_EQ(stored("~other/Music"), cwd / "~other" / "Music");
    // The ".." stays in the path. If Music were a symbolic link, dropping "Music/.." from the text
    // could lead to a different folder.
    EXPECT_EQ(stored("Music/../x"), cwd / "Music" / ".." / "x");
    // Doubled and trailing slashes are removed, as they don't change what the path names.
    EXPECT_EQ(stored("/data//a/"), fs::path("/data/a"));
    // The root is the one path whose final slash must survive.
    EXPECT_EQ(stored("/"), fs::path("/"));
    // Another provider's local path is kept exactly as given.
    const StorageLocation remote(QStringLiteral("dropbox"), QStringLiteral("root"), QStringLiteral("Dropbox: /"),
                                 {.local_path = fs::path("relative/")});
    EXPECT_EQ(*remote.local_path(), fs::path("relative/"));
}

TEST(LocalFolderLocation, DescribesTheFolder) {
    // The trailing slash is removed before the other fields are filled. Root ID, item ID and local
    // path then hold the same text, and the last component, "Music", becomes the display name.
    const StorageLocation music = local_folder_location("/data/Music/");
    EXPECT_EQ(music.provider(), "local");
    EXPECT_EQ(music.root_id(), "/data/Music");
    EXPECT_EQ(music.item_id(), QStringLiteral("/data/Music"));
    EXPECT_EQ(music.display_name(), "Music");
    EXPECT_EQ(music.provider_path(), ".");
    EXPECT_EQ(music.local_path(), fs::path("/data/Music"));
    EXPECT_FALSE(music.account_id());
    EXPECT_FALSE(music.container_id());
    EXPECT_TRUE(music.is_local());

    // The root has no last component to use as a name, so the whole path takes its place; an empty
    // name would be refused.
    EXPECT_EQ(local_folder_location("/").display_name(), "/");
    EXPECT_EQ(local_folder_location("relative").root_id(),
              to_qstring(fs::current_path() / "relative"));
    // The last component is three blanks, which trim to nothing, so the location is refused for
    // its missing display name.
    EXPECT_EQ(refusal([] { local_folder_location("/data/   "); }).first, STORAGE_MISSING_DISPLAY_NAME);
}

TEST(StorageLocation, WithRelativePathKeepsOrReplacesTheItemId) {
    const StorageLocation base = dropbox(QStringLiteral("."), QStringLiteral("id:root"));
    const StorageLocation kept = base.with_relative_path("a/b.txt");
    // Without a second argument the item ID is carried over, although the path now points below
    // the root. A caller that knows the ID of the item at the new path has to pass it, as the call
    // with "id:a" does.
    EXPECT_EQ(kept.item_id(), QStringLiteral("id:root"));
    EXPECT_EQ(kept.provider_path(), "a/b.txt");
    EXPECT_EQ(kept.account_id(), base.account_id());
    EXPECT_EQ(kept.display_name(), base.display_name());
    EXPECT_EQ(base.with_relative_path("a", QStringLiteral("id:a")).item_id(), QStringLiteral("id:a"));
    EXPECT_EQ(base.provider_path(), ".");  // the original is unchanged
}

TEST(StorageLocation, EqualityTakesEveryFieldAndMatchingOnlyThePlace) {
    const StorageLocation a = dropbox(QStringLiteral("x"));
    // Same place as the location above, with just the display name changed; that is enough to
    // break equality but not matching.
    const StorageLocation renamed(QStringLiteral("dropbox"), QStringLiteral("/Photos"), QStringLiteral("Other name"),
                                  {.relative_path = QStringLiteral("x"), .account_id = QStringLiteral("dbid:1")});
    EXPECT_NE(a, renamed);
    EXPECT_TRUE(locations_match(a, renamed));
    // "x/" is stored as "x" when the location is built, so equality and hashing see the same text.
    EXPECT_EQ(a, dropbox(QStringLiteral("x/")));
    // Equal locations must hash alike, or a hash set could keep both of them.
    EXPECT_EQ(qHash(a), qHash(dropbox(QStringLiteral("x/"))));
    EXPECT_EQ(QSet<StorageLocation>({a, dropbox(QStringLiteral("x"))}).size(), 1);
    // The standard container uses a hash and equality of its own accord, separately from QSet's
    // qHash. The two locations differ in name, so both stay.
    EXPECT_EQ(std::unordered_set<StorageLocation>({a, renamed}).size(), 2u);

    const auto with = [](const char* provider, const char* root, const char* relative, std::optional<QString> account,
                         std::optional<QString> container, std::optional<QString> item) {
        return StorageLocation(QString::fromUtf8(provider), QString::fromUtf8(root), QStringLiteral("n"),
                               {.relative_path = QString::fromUtf8(relative), .account_id = account,
                                .container_id = container, .item_id = item});
    };
    const std::optional<QString> none;
    // Each row below is compared with this location, which has an account and an item ID but no
    // container.
    const StorageLocation base = with("google_drive", "r", ".", QStringLiteral("a@x"), none, QStringLiteral("i1"));
    const struct {
        const char* name;
        StorageLocation other;
        bool match;
    } cases[] = {
        {"other item id", with("google_drive", "r", ".", QStringLiteral("a@x"), none, QStringLiteral("i2")), true},
        {"other provider", with("dropbox", "r", ".", QStringLiteral("a@x"), none, QStringLiteral("i1")), false},
        {"other account", with("google_drive", "r", ".", QStringLiteral("b@x"), none, QStringLiteral("i1")), false},
        {"no account", with("google_drive", "r", ".", none, none, QStringLiteral("i1")), false},
        {"shared drive", with("google_drive", "r", ".", QStringLiteral("a@x"), QStringLiteral("d"), none), false},
        {"other root", with("google_drive", "R", ".", QStringLiteral("a@x"), none, none), false},
        {"below the root", with("google_drive", "r", "sub", QStringLiteral("a@x"), none, none), false},
    };
    for (const auto& c : cases) EXPECT_EQ(locations_match(base, c.other), c.match) << c.name;
    EXPECT_FALSE(locations_match(base, std::nullopt));
    EXPECT_FALSE(locations_match(std::nullopt, base));
    // Two absent locations don't match either, so two unset values are never taken for one shared
    // place.
    EXPECT_FALSE(locations_match(std::nullopt, std::nullopt));
}

TEST(LocalFolderLocation, MatchesByPathTextOnly) {
    EXPECT_TRUE(locations_match(local_folder_location("/data/a"), local_folder_location("/data//a/")));
    // Case counts in the comparison, whatever the file system beneath would say about these two
    // names.
    EXPECT_FALSE(locations_match(local_folder_location("/data/a"), local_folder_location("/data/A")));
    // Both paths would usually lead to the same folder, but ".." is kept as text, so they differ.
    EXPECT_FALSE(locations_match(local_folder_location("/data/a"), local_folder_location("/data/b/../a")));
}

TEST(StorageLocation, RequireAndEnsureLocal) {
    const StorageLocation local = local_folder_location("/data/a");
    EXPECT_EQ(local.require_local_path(), fs::path("/data/a"));
    EXPECT_EQ(ensure_local_location(local), local);
    // The expected path is normalised before the comparison, so its trailing slash makes no
    // difference.
    EXPECT_EQ(ensure_local_location(local, fs::path("/data/a/")), local);

    const auto not_local = refusal([] { (void)dropbox().require_local_path(); });
    EXPECT_EQ(not_local.first, STORAGE_LOCATION_NOT_LOCAL);
    EXPECT_EQ(not_local.second, "Storage location for provider 'dropbox' is not a local path.");

    // The code is the same as for require_local_path(), but the wording differs, so each text is
    // checked by itself.
    const auto remote = refusal([] { ensure_local_location(dropbox()); });
    EXPECT_EQ(remote.first, STORAGE_LOCATION_NOT_LOCAL);
    EXPECT_EQ(remote.second, "Expected a local storage location, got provider 'dropbox'.");

    const auto mismatch = refusal([&] { ensure_local_location(local, fs::path("/data/b")); });
    EXPECT_EQ(mismatch.first, STORAGE_LOCAL_PATH_MISMATCH);
    EXPECT_EQ(mismatch.second, "Local storage location path does not match the expected filesystem path.");
}

TEST(StorageLocation, ExpectedPathIsMadeAbsoluteLikeTheLocation) {
    quillmere::testing::TempDir dir;
    quillmere::testing::ScopedEnv env;
    env.set("HOME", dir.path().string());
    const StorageLocation music = local_folder_location(dir.path() / "Music");
    // The expected path gets the same "~" expansion as a stored one. Compared as raw text,
    // "~/Music" would never equal the absolute path.
    EXPECT_EQ(ensure_local_location(music, fs::path("~/Music")), music);
}

TEST(StorageError, TellsCancelsAndMissingItems) {
    // A missing item is recognised by the end of its code, whichever provider it names.
    // "dropbox_item_missing_not" contains the same words but goes on after them, so a plain
    // substring search would fail this row.
    const struct {
        const char* code;
        bool canceled;
        bool missing;
    } cases[] = {
        {"storage_operation_canceled", true, false},
        {"dropbox_item_missing", false, true},
        {"google_drive_item_missing", false, true},
        {"dropbox_item_missing_not", false, false},
        {"storage_error", false, false},
    };
    for (const auto& c : cases) {
        const StorageError error(QStringLiteral("m"), {.code = QString::fromLatin1(c.code)});
        EXPECT_EQ(error.is_operation_canceled(), c.canceled) << c.code;
        EXPECT_EQ(error.is_item_missing(), c.missing) << c.code;
    }
    // An error raised with a message alone gets the general code, so code() is never empty for it.
    EXPECT_EQ(StorageError(QStringLiteral("m")).code(), "storage_error");
}

// The codes are stored and logged, so each kind keeps its exact text; a kind with one code maps back to it.
TEST(StorageError, KindsAndTheirStableCodes) {
    using Kind = StorageErrorKind;
    // The one_code flag marks the kinds that stand for a single code, where the way back can be
    // tested. Codes that aren't known by name fall under Kind::provider even when they begin with
    // "storage_": the spelling with two l's is such a code, not a cancel.
    const struct {
        const char* code;
        Kind kind;
        bool one_code;
    } cases[] = {
        {.code = "storage_error", .kind = Kind::unspecified, .one_code = true},
        {.code = "storage_missing_provider", .kind = Kind::missing_provider, .one_code = true},
        {.code = "storage_missing_root", .kind = Kind::missing_root, .one_code = true},
        {.code = "storage_missing_display_name", .kind = Kind::missing_display_name, .one_code = true},
        {.code = "storage_invalid_relative_path", .kind = Kind::invalid_relative_path, .one_code = true},
        {.code = "storage_missing_local_path", .kind = Kind::missing_local_path, .one_code = true},
        {.code = "storage_location_not_local", .kind = Kind::location_not_local, .one_code = true},
        {.code = "storage_local_path_mismatch", .kind = Kind::local_path_mismatch, .one_code = true},
        {.code = "storage_provider_unsupported", .kind = Kind::provider_unsupported, .one_code = true},
        {.code = "storage_unsupported_provider", .kind = Kind::unsupported_provider, .one_code = true},
        {.code = "storage_provider_local", .kind = Kind::provider_local, .one_code = true},
        {.code = "storage_operation_canceled", .kind = Kind::operation_canceled, .one_code = true},
        {.code = "dropbox_item_missing", .kind = Kind::item_missing, .one_code = false},
        {.code = "google_drive_item_missing", .kind = Kind::item_missing, .one_code = false},
        {.code = "dropbox_rate_limited", .kind = Kind::provider, .one_code = false},
        {.code = "google_drive_auth_failed", .kind = Kind::provider, .one_code = false},
        {.code = "storage_operation_cancelled", .kind = Kind::provider, .one_code = false},  // no second spelling
    };
    for (const auto& c : cases) {
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(storage_error_kind(code), c.kind) << c.code;
        // The kind held by an error has to agree with the free function, since callers may use
        // either.
        EXPECT_EQ(StorageError(QStringLiteral("m"), {.code = code}).kind(), c.kind) << c.code;
        if (c.one_code) { EXPECT_EQ(storage_error_code(c.kind), std::optional<QString>(code)) << c.code; }
    }
    // Several codes share this kind, so there is no single text to return, and the same goes for
    // Kind::provider.
    EXPECT_EQ(storage_error_code(Kind::item_missing), std::nullopt);
    EXPECT_EQ(storage_error_code(Kind::provider), std::nullopt);
    EXPECT_EQ(StorageError(QStringLiteral("m")).kind(), Kind::unspecified);
}

} // namespace
