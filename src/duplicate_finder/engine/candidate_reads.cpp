#include "duplicate_finder/engine/candidate_reads.h"

#include "duplicate_finder/engine/duplicate_candidates.h"

#include "base/folder_cursor.h"
#include "base/number_format.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/system_error.h"
#include "base/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace quillmere::duplicate_finder::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FIRST_BLOCK = 4096;
// Files read side by side at most: each holds one block in memory and one descriptor while it is read.
constexpr std::size_t MAX_SIDE_BY_SIDE = 32;
constexpr std::size_t SIDE_BY_SIDE_BLOCK = 256 * 1024;
constexpr std::size_t SIDE_BY_SIDE_MIN_BLOCK = 64 * 1024;
// The blocks of one set read side by side together, so that a thread holds this much whatever the set's size.
constexpr std::size_t SIDE_BY_SIDE_BYTES = 2 * 1024 * 1024;
// A set of small files keeps the bytes of one file of each distinct content up to this much; beyond it, a file
// is hashed on its own and left to the byte comparison.
constexpr std::size_t SMALL_SET_KEPT_BYTES = 1024 * 1024;
// Files a task of the first pass opens (first blocks, or small files whole), from one size group or several:
// enough that a task outweighs handing it to a thread and back, since most groups hold two or three files.
constexpr std::size_t FILES_PER_FIRST_TASK = 64;
// Bytes a task of the first pass reads at most, beyond its first file: a size group of large files read side by
// side is a task of its own.
constexpr std::uint64_t BYTES_PER_FIRST_TASK = 4 * 1024 * 1024;
// Folders a cursor keeps open on its way down; the candidates are read in path order, so neighbours share them.
constexpr std::size_t CURSOR_HELD_FOLDERS = 16;
// Files no larger than this are read in one call; larger ones are worth telling the system to read ahead.
constexpr std::int64_t READ_AHEAD_FROM = 256 * 1024;
constexpr int NOT_REGULAR = -1;

// A buffer of the calling thread that keeps its room between calls; its bytes are not cleared, since a fresh
// buffer per file costs more in page faults and clearing than the reads themselves.
class ThreadBuffer {
public:
    char* at_least(std::size_t size) {
        if (size > capacity_) {
            data_.reset(new char[size]);
            capacity_ = size;
        }
        return data_.get();
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

[[noreturn]] void throw_open_error(int error, const fs::path& path) {
    if (error == NOT_REGULAR) throw std::system_error(EINVAL, std::generic_category(), path.string() + ": not a regular file");
    base::throw_errno(error, path);
}

void read_ahead(int fd, std::int64_t size) {
#ifdef POSIX_FADV_SEQUENTIAL
    if (size >= READ_AHEAD_FROM) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

// read_block with the path for its message put together only when a read fails.
template <class PathOf>
std::size_t fill(int fd, char* data, std::size_t size, const PathOf& path_of) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, data + filled, size - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, path_of());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Digest digest_of_hex(const std::string& hex) {
    Digest out{};
    auto nibble = [](char c) { return static_cast<unsigned char>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < hex.size(); ++i) {
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

Digest sha256_of(const char* data, std::size_t size) {
    base::Sha256 hash;
    hash.update(data, size);
    return digest_of_hex(hash.hex_digest());
}

// A first block stands for itself by its length and a hash of its bytes: blocks with different keys differ,
// and blocks with the same key are still compared byte for byte later.
struct FirstBlockKey {
    std::size_t length = 0;
    std::size_t hash = 0;
    auto operator<=>(const FirstBlockKey&) const = default;
};

// The folders that hold the most candidates, opened before their files are read and kept open while the
// candidates are read: their files open by name alone instead of by a lookup from the root, which was most of
// the cost of opening a small file. The candidates' order scatters a folder's files over the whole read, so
// only a table of the busiest folders, not a cache of the latest, saves lookups. Opened up front, they are
// valid on every thread of a pool, including those with descriptor tables of their own.
class HeldFolders {
public:
    static constexpr std::size_t MOST = 256;

    HeldFolders(const GatheredTree& tree, const SizeRuns& candidates, const ScanFileOpener& opener)
        : slot_of_(tree.folder_count(), NONE) {
        std::vector<std::uint32_t> count(tree.folder_count(), 0);
        for (const std::uint32_t f : candidates.files) ++count[tree.folder_of(f)];
        std::vector<std::uint32_t> busy;
        for (std::uint32_t folder = 1; folder < count.size(); ++folder) {
            if (count[folder] >= 2) busy.push_back(folder);
        }
        const std::size_t kept = std::min(busy.size(), MOST);
        std::nth_element(busy.begin(), busy.begin() + static_cast<std::ptrdiff_t>(kept), busy.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return count[a] > count[b]; });
        fds_.reserve(kept);
        std::string relative;
        for (std::size_t i = 0; i < kept; ++i) {
            relative.clear();
            tree.append_folder(relative, busy[i]);
            // One that cannot be opened so is left to its files' own opens, which then say why.
            base::UniqueFd opened = opener.open_folder_below(relative);
            if (!opened) continue;
            slot_of_[busy[i]] = static_cast<std::uint32_t>(fds_.size());
            fds_.push_back(std::move(opened));
        }
    }

    // The open folder, or -1: not one of them, or it could not be opened so.
    int find(std::uint32_t folder) const {
        const std::uint32_t slot = slot_of_[folder];
        return slot == NONE ? -1 : fds_[slot].get();
    }
    std::vector<int> descriptors() const {
        std::vector<int> out;
        out.reserve(fds_.size());
        for (const base::UniqueFd& fd : fds_) out.push_back(fd.get());
        return out;
    }

private:
    static constexpr std::uint32_t NONE = UINT32_MAX;
    std::vector<std::uint32_t> slot_of_;  // by folder
    std::vector<base::UniqueFd> fds_;
};

// The candidate `c` of a scan, opened: by its name in its folder where that is held open, else by its relative
// path from the root.
struct CandidateFiles {
    const GatheredTree& tree;
    const SizeRuns& candidates;
    const ScanFileOpener& opener;
    const HeldFolders* held = nullptr;

    std::size_t file(std::size_t c) const { return candidates.files[c]; }
    fs::path path(std::size_t c) const { return tree.path(file(c)); }
    base::UniqueFd open(std::size_t c) const {
        const std::size_t f = file(c);
        base::UniqueFd fd;
        if (const int folder = held ? held->find(tree.folder_of(f)) : -1; folder >= 0) {
            thread_local std::string name;
            name.assign(tree.name(f));
            fd = opener.open_in_folder(folder, name.c_str(), [&] { return tree.path(f); });
        } else {
            thread_local std::string relative;
            relative.clear();
            tree.append_folder(relative, tree.folder_of(f));
            if (!relative.empty()) relative += '/';
            relative += tree.name(f);
            fd = opener.open_below(relative);
        }
        read_ahead(fd.get(), tree.stamp(f).size);
        return fd;
    }
};

// Reads the file to its end into `buffer`; the byte count. `size` is the walk's: one read asked for a byte more
// that returns just that many is taken as the end, which spares a read per small file.
template <class PathOf>
std::size_t read_whole(int fd, std::int64_t size, std::vector<char>& buffer, const PathOf& path_of) {
    const std::size_t expected = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
    std::size_t filled = 0;
    std::size_t want = expected + 1;  // one more tells the end
    if (buffer.size() < want) buffer.resize(want);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + filled, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            base::throw_errno(errno, path_of());
        }
        if (n == 0) return filled;
        filled += static_cast<std::size_t>(n);
        want -= static_cast<std::size_t>(n);
        if (filled == expected && want == 1) return filled;
        if (want == 0) {  // it grew since its status was read
            want = FIRST_BLOCK;
            buffer.resize(filled + want);
        }
    }
}

// How a side-by-side read goes: the block of its first round (0: the same as the others'), and whether a file
// whose bytes so far equal no other file's is let go there, unread further and undigested, since it can be no
// one's duplicate.
struct SideBySideRounds {
    std::size_t first_block = 0;
    bool let_alone_go = false;
};

// Side by side, over any way of opening file i.
template <class Open, class PathOf>
SideBySideOutcome side_by_side(std::size_t n, std::size_t block, const Open& open_file, const ShouldCancel& should_cancel,
                               const PathOf& path_of, SideBySideRounds rounds = {}) {
    SideBySideOutcome out{.digests = std::vector<std::string>(n), .classes = std::vector<std::uint32_t>(n, 0),
                          .failures = std::vector<std::exception_ptr>(n), .alone = std::vector<std::uint8_t>(n, 0)};
    std::vector<base::UniqueFd> fds(n);
    // One digest per class: files whose bytes so far are equal share it, so their bytes are hashed once; a class
    // that splits goes on from a copy of the digest of the bytes before the split.
    std::vector<base::Sha256> class_hashes(1);
    std::vector<std::size_t> got(n, 0);
    std::vector<bool> live(n, false);
    std::vector<bool> ended(n, false);  // a read came short: the file's end was seen
    for (std::size_t i = 0; i < n; ++i) {
        try {
            fds[i] = open_file(i);
            live[i] = true;
        } catch (...) {
            out.failures[i] = std::current_exception();
        }
    }
    const std::size_t first_block = rounds.first_block > 0 ? rounds.first_block : block;
    const std::size_t stride = std::max(block, first_block);
    thread_local ThreadBuffer blocks;
    char* const base = blocks.at_least(n * stride);
    auto block_of = [&](std::size_t i) { return base + i * stride; };
    std::uint32_t next_class = 1;
    std::vector<std::uint32_t> class_size;
    for (bool reading = true, first = true; reading; first = false) {
        base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
        reading = false;
        const std::size_t want = first ? first_block : block;
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            if (ended[i]) {
                got[i] = 0;
                continue;
            }
            try {
                got[i] = fill(fds[i].get(), block_of(i), want, [&] { return path_of(i); });
            } catch (...) {
                out.failures[i] = std::current_exception();
                live[i] = false;
                continue;
            }
            ended[i] = got[i] < want;  // fill reads on until the block is full or the file ends
            reading = reading || !ended[i];
        }
        // Split each class by this round's blocks: a file joins the earlier file of its class whose block
        // equals its own; the first file of a class keeps the number, any other that matches none gets a new one.
        std::vector<std::pair<std::uint32_t, std::size_t>> leaders;  // (class before the round, leading file)
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            const std::uint32_t before = out.classes[i];
            bool placed = false;
            bool class_seen = false;
            for (const auto& [leader_class, leader] : leaders) {
                if (leader_class != before) continue;
                class_seen = true;
                if (got[leader] == got[i] && std::memcmp(block_of(leader), block_of(i), got[i]) == 0) {
                    out.classes[i] = out.classes[leader];
                    placed = true;
                    break;
                }
            }
            if (placed) continue;
            leaders.emplace_back(before, i);
            if (class_seen) {
                out.classes[i] = next_class++;
                base::Sha256 copy(class_hashes[before]);  // before any block of this round is hashed
                class_hashes.push_back(std::move(copy));
            }
        }
        for (const auto& [before, leader] : leaders) class_hashes[out.classes[leader]].update(block_of(leader), got[leader]);
        if (!rounds.let_alone_go) continue;
        class_size.assign(next_class, 0);
        for (std::size_t i = 0; i < n; ++i) class_size[out.classes[i]] += live[i] ? 1 : 0;
        reading = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!live[i]) continue;
            if (class_size[out.classes[i]] == 1) {
                out.alone[i] = 1;
                live[i] = false;
                fds[i] = base::UniqueFd();
                continue;
            }
            reading = reading || !ended[i];
        }
    }
    std::vector<std::string> class_digests(next_class);
    for (std::size_t i = 0; i < n; ++i) {
        if (!live[i]) continue;
        std::string& digest = class_digests[out.classes[i]];
        if (digest.empty()) digest = class_hashes[out.classes[i]].hex_digest();
        out.digests[i] = digest;
    }
    return out;
}

std::size_t side_by_side_block(std::size_t files, std::int64_t size) {
    std::size_t block = std::clamp(SIDE_BY_SIDE_BYTES / std::max<std::size_t>(files, 1), SIDE_BY_SIDE_MIN_BLOCK,
                                   SIDE_BY_SIDE_BLOCK);
    // A block one byte longer than the file reads it in one round and sees its end in the next.
    if (size >= 0 && static_cast<std::uint64_t>(size) < block) block = static_cast<std::size_t>(size) + 1;
    return block;
}

// A set of small files of one size, read whole one after another. Files with bytes no other file of the set has
// are ruled out; files equal to a kept one take its class and its digest (the same bytes, the same digest).
struct SmallSetOutcome {
    std::int64_t ruled_out = 0;
};

SmallSetOutcome read_small_set(const CandidateFiles& files, std::size_t begin, std::size_t count, std::uint64_t tag,
                               CandidateReads& reads, std::vector<std::exception_ptr>& failures) {
    constexpr std::uint32_t NONE = UINT32_MAX;
    struct Content {
        std::uint32_t count = 0;      // files read with this length and hash
        std::uint32_t first_kept = NONE;
    };
    struct Kept {
        std::size_t offset = 0;  // in `kept`
        std::size_t length = 0;
        std::uint32_t next = NONE;  // another kept file of the same length and hash (different bytes)
        std::size_t first = 0;      // the candidate it was read from
        bool digested = false;
    };
    struct Read {
        std::uint32_t content = NONE;  // NONE: failed
        std::uint32_t kept = NONE;     // NONE: hashed on its own
    };
    std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> content_of;  // (length, hash)
    std::vector<Content> contents;
    std::vector<Kept> kept_files;
    std::vector<char> kept;
    std::vector<Read> read(count);
    thread_local std::vector<char> buffer;
    const std::int64_t size = files.tree.stamp(files.file(begin)).size;

    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t c = begin + k;
        std::size_t length = 0;
        try {
            const base::UniqueFd fd = files.open(c);
            length = read_whole(fd.get(), size, buffer, [&] { return files.path(c); });
        } catch (...) {
            failures[c] = std::current_exception();
            continue;
        }
        const std::string_view bytes(buffer.data(), length);
        const auto [slot, added] = content_of.try_emplace({length, std::hash<std::string_view>{}(bytes)},
                                                          static_cast<std::uint32_t>(contents.size()));
        if (added) contents.emplace_back();
        Content& content = contents[slot->second];
        ++content.count;
        read[k].content = slot->second;
        std::uint32_t last = NONE;
        for (std::uint32_t i = content.first_kept; i != NONE; last = i, i = kept_files[i].next) {
            if (std::memcmp(kept.data() + kept_files[i].offset, bytes.data(), length) == 0) {
                read[k].kept = i;
                break;
            }
        }
        if (read[k].kept != NONE) continue;
        // One of the same hash that was not kept cannot be compared with: this one is hashed on its own too.
        const bool unsure = content.count > 1 && content.first_kept == NONE;
        if (!unsure && kept.size() + length <= SMALL_SET_KEPT_BYTES) {
            const auto index = static_cast<std::uint32_t>(kept_files.size());
            kept_files.push_back({.offset = kept.size(), .length = length, .first = c});
            kept.insert(kept.end(), bytes.begin(), bytes.end());
            (last == NONE ? content.first_kept : kept_files[last].next) = index;
            read[k].kept = index;
        } else {
            reads.digests[c] = sha256_of(bytes.data(), length);
        }
    }

    SmallSetOutcome out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t c = begin + k;
        if (read[k].content == NONE) continue;
        if (contents[read[k].content].count == 1) {
            ++out.ruled_out;
            continue;
        }
        if (const std::uint32_t i = read[k].kept; i != NONE) {
            Kept& one = kept_files[i];
            if (!one.digested) {
                reads.digests[one.first] = sha256_of(kept.data() + one.offset, one.length);
                one.digested = true;
            }
            reads.digests[c] = reads.digests[one.first];
            reads.same_bytes[c] = tag | (i + 1);
        }
        reads.digested[c] = 1;
    }
    return out;
}

} // namespace

std::string hex_of(const Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xf];
    }
    return out;
}

ScanFileOpener::ScanFileOpener(const fs::path& root) : root_(root.native()), prefix_(root_) {
    if (!prefix_.ends_with('/')) prefix_ += '/';
    // The root as given, links and all, as the walk opened it.
    root_fd_ = base::UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ScanFileOpener::~ScanFileOpener() = default;

base::UniqueFd ScanFileOpener::open(const fs::path& path) const {
    const std::string& text = path.native();
    if (text.size() <= prefix_.size() || text.compare(0, prefix_.size(), prefix_) != 0) {
        return base::open_regular_for_reading(path);
    }
    return open_below(std::string_view(text).substr(prefix_.size()));
}

int ScanFileOpener::open_by_folders(std::string_view relative) const {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));

    const auto open_from = [&](base::FolderCursor& cursor) {
        const int folder_fd = cursor.open(folder);
        return folder_fd < 0 ? -1 : ::openat(folder_fd, name.c_str(), FILE_FLAGS);
    };
    // A pooled cursor's folders, opened in one thread's own table, would be other files, or none, in another's.
    if (base::this_thread_has_own_descriptor_table()) {
        base::FolderCursor own(root_, base::FolderCursor::Links::refuse, CURSOR_HELD_FOLDERS);
        return open_from(own);
    }
    std::unique_ptr<base::FolderCursor> cursor;
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            cursor = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!cursor) cursor = std::make_unique<base::FolderCursor>(root_, base::FolderCursor::Links::refuse, CURSOR_HELD_FOLDERS);
    struct GiveBack {
        const ScanFileOpener& opener;
        std::unique_ptr<base::FolderCursor>& cursor;
        ~GiveBack() {
            const std::lock_guard lock(opener.mutex_);
            opener.idle_.push_back(std::move(cursor));
        }
    } give_back{*this, cursor};

    return open_from(*cursor);
}

base::UniqueFd ScanFileOpener::open_below(std::string_view relative) const {
    const auto path = [&] { return fs::path(prefix_ + std::string(relative)); };
    int fd = -1;
    bool by_folders = true;
    if (root_fd_ && one_lookup_.load(std::memory_order_relaxed) && relative.size() < PATH_MAX) {
        thread_local std::string text;
        text.assign(relative);
        struct open_how how {};
        how.flags = FILE_FLAGS;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(::syscall(SYS_openat2, root_fd_.get(), text.c_str(), &how, sizeof how));
        const int error = errno;
        if (fd < 0 && error == ENOSYS) one_lookup_.store(false, std::memory_order_relaxed);
        // A lookup refused as such (a filter, a path the kernel will not resolve in one go) goes by folders; any
        // other error is the file's.
        by_folders = fd < 0 && (error == ENOSYS || error == EPERM || error == ENAMETOOLONG || error == EXDEV ||
                                error == EAGAIN || error == EINVAL);
        if (fd < 0 && !by_folders) base::throw_errno(error, path());
    }
    if (fd < 0 && by_folders) {
        fd = open_by_folders(relative);
        if (fd < 0) base::throw_errno(errno, path());
    }
    return checked_regular(base::UniqueFd(fd), path);
}

void ScanFileOpener::throw_errno_for(int error, const fs::path& path) { throw_open_error(error, path); }

base::UniqueFd ScanFileOpener::open_folder_below(const std::string& relative) const {
    if (!root_fd_ || !one_lookup_.load(std::memory_order_relaxed) || relative.size() >= PATH_MAX) return {};
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return base::UniqueFd(static_cast<int>(::syscall(SYS_openat2, root_fd_.get(), relative.c_str(), &how, sizeof how)));
}

SideBySideOutcome read_side_by_side(const std::vector<fs::path>& paths, const ShouldCancel& should_cancel,
                                    const ScanFileOpener* opener) {
    const auto open_file = [&](std::size_t i) {
        base::UniqueFd fd = opener ? opener->open(paths[i]) : base::open_regular_for_reading(paths[i]);
        read_ahead(fd.get(), READ_AHEAD_FROM);
        return fd;
    };
    return side_by_side(paths.size(), side_by_side_block(paths.size(), -1), open_file, should_cancel,
                        [&](std::size_t i) { return paths[i]; });
}

std::optional<bool> CandidateReads::known_comparison(std::size_t a, std::size_t b) const {
    if (same_bytes[a] == 0 || same_bytes[b] == 0) return std::nullopt;
    // Numbers are unique per set read, so files from two different sets never look alike.
    return same_bytes[a] == same_bytes[b];
}

CandidateReads read_candidates(const GatheredTree& tree, const SizeRuns& candidates, int jobs,
                               std::vector<UnprocessedFile>& unprocessed, const DuplicateProgressCallback& progress,
                               const ShouldCancel& should_cancel, const ScanFileOpener& opener) {
    report(progress, HASH_PHASE, HASH_LABEL, QStringLiteral("Finding likely duplicate candidates..."));
    CandidateReads reads;
    const std::size_t n = candidates.files.size();
    if (n == 0) return reads;
    reads.digests.resize(n);
    reads.digested.assign(n, 0);
    reads.same_bytes.assign(n, 0);
    HeldFolders held(tree, candidates, opener);  // outlives the pool below
    const CandidateFiles files{.tree = tree, .candidates = candidates, .opener = opener, .held = &held};
    const auto total = static_cast<std::int64_t>(n);
    report(progress, HASH_PHASE, HASH_LABEL, base::group_digits(total) + QStringLiteral(" files to hash"), 0, total);

    // The bar counts two steps of every file, its first block read and the file settled; the text counts the
    // files settled.
    std::int64_t first_read = 0;
    std::int64_t settled = 0;
    auto step = [&](std::int64_t first_blocks, std::int64_t files_settled) {
        for (std::int64_t k = 0; k < first_blocks + files_settled; ++k) {
            if (k < first_blocks) {
                ++first_read;
            } else {
                ++settled;
            }
            const std::int64_t units = first_read + settled;
            if (!should_emit_incremental_progress(units, 2 * total)) continue;
            const int permille = 250 + static_cast<int>(std::nearbyint(static_cast<double>(units) /
                                                                       static_cast<double>(2 * total) * 600));
            report(progress, HASH_PHASE, HASH_LABEL,
                   base::group_digits(settled) + QStringLiteral(" of ") + base::group_digits(total) +
                       QStringLiteral(" files hashed"),
                   settled, total, permille);
        }
    };
    std::vector<std::exception_ptr> failures(n);  // written by the task that reads the candidate
    // Tags keep the byte classes of different sets apart: a run's small set, or a job of the second pass.
    auto tag_of = [&](std::size_t number) { return static_cast<std::uint64_t>(number + 1) << 32; };

    // 1: let go by a side-by-side read once its bytes equalled no other's; ruled out. Written by its task.
    std::vector<std::uint8_t> alone(n, 0);
    // Reads the candidates side by side; `first_block` set: from their first byte, their first blocks compared
    // in the first round, as the first pass would have.
    auto read_set = [&](const std::uint32_t* members, std::size_t m, std::uint64_t tag, std::size_t first_block) {
        const auto outcome = side_by_side(
            m, side_by_side_block(m, tree.stamp(files.file(members[0])).size),
            [&](std::size_t i) { return files.open(members[i]); }, should_cancel,
            [&](std::size_t i) { return files.path(members[i]); },
            {.first_block = first_block, .let_alone_go = true});
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t c = members[i];
            if (outcome.failures[i]) {
                failures[c] = outcome.failures[i];
            } else if (outcome.alone[i]) {
                alone[c] = 1;
            } else {
                reads.digests[c] = digest_of_hex(outcome.digests[i]);
                reads.same_bytes[c] = tag | outcome.classes[i];
            }
        }
    };
    // Settles read candidates: the failed are recorded at the end, the let go are ruled out.
    auto settle = [&](auto&& candidates_read) {
        std::int64_t count = 0;
        for (const std::uint32_t c : candidates_read) {
            ++count;
            if (failures[c]) continue;
            if (alone[c]) {
                ++reads.ruled_out;
                continue;
            }
            reads.digested[c] = 1;
            ++reads.digest_count;
        }
        return count;
    };

    // Sets of one size and one first block; a file alone in its set is ruled out.
    struct Job {
        std::vector<std::uint32_t> members;  // candidates
        bool side_by_side = false;
    };
    std::deque<Job> work;  // a job's place stays put while later ones are added
    std::vector<FirstBlockKey> keys(n);
    std::vector<std::size_t> pending(candidates.runs.size());

    // First pass, a few files a task: small sets whole; size groups of larger files few enough to read side by
    // side, read so from their first byte; of the other larger files the first blocks, whose sets are read in a
    // second pass. A part is one of these, or some of the first blocks of a size group.
    enum class PartKind : std::uint8_t { whole, side_by_side, first_blocks };
    struct FirstPart {
        std::size_t run = 0;
        std::size_t begin = 0;
        std::size_t count = 0;
        PartKind kind = PartKind::first_blocks;
        std::int64_t ruled_out = 0;  // whole: written by the task
    };
    struct FirstTask {
        std::vector<FirstPart> parts;
        std::size_t files = 0;
        std::uint64_t bytes = 0;
    };
    std::deque<FirstTask> first_tasks;  // a task's place stays put while later ones are added
    auto task_full = [&] {
        return first_tasks.empty() || first_tasks.back().files >= FILES_PER_FIRST_TASK ||
               first_tasks.back().bytes >= BYTES_PER_FIRST_TASK;
    };
    auto add_part = [&](FirstPart part, std::uint64_t bytes) {
        if (task_full()) first_tasks.emplace_back();
        first_tasks.back().files += part.count;
        first_tasks.back().bytes += bytes;
        first_tasks.back().parts.push_back(part);
    };
    // The larger files first, the largest first: their sets are then read while the many small ones are,
    // instead of one long set left running alone at the end. The small sets follow in the order of the runs.
    std::vector<std::size_t> run_order(candidates.runs.size());
    for (std::size_t r = 0; r < run_order.size(); ++r) run_order[r] = r;
    std::stable_sort(run_order.begin(), run_order.end(), [&](std::size_t a, std::size_t b) {
        const auto rank = [&](std::size_t r) {
            const std::int64_t size = candidates.runs[r].size;
            return size > static_cast<std::int64_t>(FIRST_BLOCK) ? size : 0;
        };
        return rank(a) > rank(b);
    });
    for (const std::size_t r : run_order) {
        const SizeRuns::Run& run = candidates.runs[r];
        pending[r] = run.count;
        const auto size = static_cast<std::uint64_t>(run.size);
        if (run.size <= static_cast<std::int64_t>(FIRST_BLOCK)) {
            add_part({.run = r, .begin = run.begin, .count = run.count, .kind = PartKind::whole}, size * run.count);
            continue;
        }
        if (run.count <= MAX_SIDE_BY_SIDE) {
            add_part({.run = r, .begin = run.begin, .count = run.count, .kind = PartKind::side_by_side}, size * run.count);
            continue;
        }
        for (std::size_t at = 0; at < run.count;) {
            const std::size_t room = task_full() ? FILES_PER_FIRST_TASK : FILES_PER_FIRST_TASK - first_tasks.back().files;
            const std::size_t count = std::min(room, run.count - at);
            add_part({.run = r, .begin = run.begin + at, .count = count}, FIRST_BLOCK * count);
            at += count;
        }
    }

    // One pool for both passes: the sets of a size group are read as soon as its first blocks are, so that a
    // large set need not wait for every first block and then run alone at the end.
    std::vector<std::pair<bool, std::size_t>> task_of;  // by pool task: (a first task, else a job), its number
    // A task's number is known once submit returns, before its end can be reported: a job submitted while an
    // earlier task's end is reported takes the number ahead of the task being submitted then.
    auto record_task = [&](std::optional<std::size_t> index, bool first, std::size_t number) {
        if (!index) return;
        if (task_of.size() <= *index) task_of.resize(*index + 1);
        task_of[*index] = {first, number};
    };
    const std::size_t tag_base = candidates.runs.size();
    std::optional<base::WorkerPool> pool;
    auto submit_job = [&](Job job) {
        const std::size_t j = work.size();
        work.push_back(std::move(job));
        Job* const queued = &work.back();
        const auto index = pool->submit([&, queued, j](int) {
            const Job& job = *queued;
            if (job.side_by_side) {
                read_set(job.members.data(), job.members.size(), tag_of(tag_base + j), 0);
                return;
            }
            const std::uint32_t c = job.members[0];
            try {
                const base::UniqueFd fd = files.open(c);
                reads.digests[c] = digest_of_hex(hash_open_file(fd.get(), files.path(c), should_cancel));
            } catch (const OperationCanceled&) {
                throw;
            } catch (...) {
                failures[c] = std::current_exception();
            }
        });
        record_task(index, false, j);
    };
    // A size group whose first blocks are all read is split at once into its sets, so that the files it rules
    // out count while the other groups are still read.
    auto split = [&](const SizeRuns::Run& run) {
        std::map<FirstBlockKey, std::vector<std::uint32_t>> sets;
        for (std::size_t c = run.begin; c < run.begin + run.count; ++c) {
            if (!failures[c]) sets[keys[c]].push_back(static_cast<std::uint32_t>(c));
        }
        std::int64_t ruled_out = 0;
        std::vector<Job> jobs;
        for (const auto& [key, members] : sets) {
            if (members.size() < 2) {
                ++ruled_out;
                continue;
            }
            const bool side_by_side = members.size() <= MAX_SIDE_BY_SIDE;
            for (std::size_t start = 0; start < members.size(); start += side_by_side ? members.size() : 1) {
                Job job{.side_by_side = side_by_side};
                const std::size_t end = side_by_side ? members.size() : start + 1;
                job.members.assign(members.begin() + static_cast<std::ptrdiff_t>(start),
                                   members.begin() + static_cast<std::ptrdiff_t>(end));
                jobs.push_back(std::move(job));
            }
        }
        reads.ruled_out += ruled_out;
        step(0, ruled_out);
        for (Job& job : jobs) submit_job(std::move(job));
    };
    auto range = [&](const FirstPart& part) {
        std::vector<std::uint32_t> out(part.count);
        for (std::size_t k = 0; k < part.count; ++k) out[k] = static_cast<std::uint32_t>(part.begin + k);
        return out;
    };
    auto part_finished = [&](const FirstPart& part) {
        switch (part.kind) {
        case PartKind::whole: {
            std::int64_t digested = 0;
            for (std::size_t c = part.begin; c < part.begin + part.count; ++c) digested += reads.digested[c];
            reads.digest_count += digested;
            reads.ruled_out += part.ruled_out;
            step(static_cast<std::int64_t>(part.count), static_cast<std::int64_t>(part.count));
            return;
        }
        case PartKind::side_by_side: {
            const std::int64_t count = settle(range(part));
            step(count, count);
            return;
        }
        case PartKind::first_blocks: {
            std::int64_t failed = 0;
            for (std::size_t c = part.begin; c < part.begin + part.count; ++c) failed += failures[c] ? 1 : 0;
            step(static_cast<std::int64_t>(part.count), failed);
            pending[part.run] -= part.count;
            if (pending[part.run] == 0) split(candidates.runs[part.run]);
            return;
        }
        }
    };
    auto job_finished = [&](const Job& job) { step(0, settle(job.members)); };
    // Every task opens, reads and closes its own files, so each thread can open and close in a table of its own.
    std::vector<int> shared_descriptors = held.descriptors();
    shared_descriptors.push_back(opener.root_descriptor());
    pool.emplace(base::WorkerPoolOptions{.workers = jobs, .should_cancel = should_cancel, .on_finished = [&](std::size_t t) {
        const auto [first, number] = task_of[t];
        if (first) {
            for (const FirstPart& part : first_tasks[number].parts) part_finished(part);
        } else {
            job_finished(work[number]);
        }
    }, .own_descriptor_tables = std::move(shared_descriptors)});
    for (std::size_t t = 0; t < first_tasks.size(); ++t) {
        FirstTask* const task = &first_tasks[t];
        const auto index = pool->submit([&, task](int) {
            for (FirstPart& part : task->parts) {
                base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
                if (part.kind == PartKind::whole) {
                    part.ruled_out = read_small_set(files, part.begin, part.count, tag_of(part.run), reads, failures).ruled_out;
                    continue;
                }
                if (part.kind == PartKind::side_by_side) {
                    const std::vector<std::uint32_t> members = range(part);
                    read_set(members.data(), members.size(), tag_of(part.run), FIRST_BLOCK);
                    continue;
                }
                for (std::size_t c = part.begin; c < part.begin + part.count; ++c) {
                    base::raise_if_cancelled<DuplicateScanCancelled>(should_cancel);
                    try {
                        const base::UniqueFd fd = files.open(c);
                        char block[FIRST_BLOCK];
                        const std::size_t length = fill(fd.get(), block, sizeof block, [&] { return files.path(c); });
                        keys[c] = {.length = length, .hash = std::hash<std::string_view>{}(std::string_view(block, length))};
                    } catch (const OperationCanceled&) {
                        throw;
                    } catch (...) {
                        failures[c] = std::current_exception();  // this file's failure, not the scan's
                    }
                }
            }
        });
        record_task(index, true, t);
    }
    finish_pool(*pool, should_cancel);
    // In the order of the candidates, whatever order the sets were read in.
    for (std::size_t c = 0; c < n; ++c) {
        if (!failures[c]) continue;
        const fs::path path = files.path(c);
        unprocessed.push_back({.path = path, .reason = QStringLiteral("hash failed: ") + message_of(failures[c], path)});
    }
    return reads;
}

} // namespace quillmere::duplicate_finder::detail
