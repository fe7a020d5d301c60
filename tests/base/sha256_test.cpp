/*
 * Compares digests of memory, of files and of copied hashers with known values or with sha256_hex
 * over the same bytes. The one-shot function is first pinned to published vectors, and the later
 * tests then use it as their reference. The file tests also cover how reading stops: a missing
 * file and anything but a regular file give std::system_error, a cancel gives OperationCanceled.
 */
#include "base/sha256.h"

#include "support/fifo_reader_guard.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

using namespace quillmere::base;

namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 split;
    split.update("a");
    split.update("bc");
    EXPECT_EQ(split.hex_digest(), sha256_hex("abc"));
}

// A copy goes on from the bytes hashed so far, apart from the original: neither sees the other's later bytes.
TEST(Sha256, ACopyGoesOnApart) {
    // 100000 bytes are 1562 whole blocks of 64 and 32 bytes over, so the copy is taken with a
    // half-filled block that it must carry along.
    const std::string shared(100000, 's');
    Sha256 original;
    original.update(shared);
    Sha256 copy(original);
    original.update("one end");
    copy.update("another end");
    // Taken before any digest is asked for, so finishing copy must not disturb the state held
    // here.
    Sha256 untouched(copy);
    EXPECT_EQ(original.hex_digest(), sha256_hex(shared + "one end"));
    EXPECT_EQ(copy.hex_digest(), sha256_hex(shared + "another end"));
    EXPECT_EQ(untouched.hex_digest(), sha256_hex(shared + "another end"));
}

TEST(Sha256, FileAcrossBlockBoundaries) {
    quillmere::testing::TempDir dir;
    // 2 MiB and 7 bytes, 2097159 in all: the size is no multiple of the 64-byte hash block, so a
    // short tail is left to hash after the full blocks.
    std::string content((1 << 20) * 2 + 7, 'x');
    const auto path = dir.write("big.bin", content);
    const auto digest = sha256_file(path);
    EXPECT_EQ(digest.hex, sha256_hex(content));
    EXPECT_EQ(digest.size, content.size());
}

TEST(Sha256, FileErrorsAndCancel) {
    quillmere::testing::TempDir dir;
    EXPECT_THROW(sha256_file(dir.path() / "missing"), std::system_error);
    const auto path = dir.write("a.bin", "abc");
    // The callback asks for a cancel from the start, and even a three-byte file must honour it.
    EXPECT_THROW(sha256_file(path, [] { return true; }), quillmere::OperationCanceled);
}

// A listed file that is now a FIFO, a folder or a device is refused on its descriptor, and the open never waits.
TEST(Sha256, OnlyRegularFilesAreReadAndAFifoIsNeverWaitedOn) {
    quillmere::testing::TempDir dir;
    const auto fifo = dir.path() / "was-a-file";
    quillmere::testing::replace_with_fifo(fifo);
    const auto folder = dir.mkdir("folder");
    for (const auto& path : {fifo, folder, std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(path);
        // The guard is given the FIFO on every round, whichever path is being hashed. A call that
        // wrongly succeeds returns "read", which then fails the comparison of messages below.
        const std::string message = quillmere::testing::without_waiting_on(fifo, [&] {
            try {
                sha256_file(path);
                return std::string("read");
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), EINVAL);
                return std::string(error.what());
            }
        });
        EXPECT_EQ(message, path.string() + ": not a regular file: Invalid argument");
    }
}

} // namespace
