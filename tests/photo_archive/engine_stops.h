#pragma once

// Stopping the Photos Archive engine the way the world does, at a named checkpoint (engine_checkpoint): by a
// thrown error, by a real kill there, or by a kill in the middle of the next commit of the destination index.

#include "photo_archive/engine/checkpoint.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::photo_archive::testing {

struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped at a checkpoint") {}
};

// SQLite's file layer for this process with a trap in it: once armed, the first write to a destination
// index's database file ends the process, or each such write fails as on a disk that stopped taking writes.
// SQLite writes that file only in a commit, after it made the journal durable, so either leaves a hot
// journal: the state of a commit cut short.
namespace commit_trap {

inline std::atomic<bool> armed{false};
inline std::atomic<bool> fail_instead_of_kill{false};
inline sqlite3_vfs* real_vfs = nullptr;

struct TrapFile {
    sqlite3_file base;
    bool is_index;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

inline sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<TrapFile*>(file)->real(); }
inline const sqlite3_io_methods& m(sqlite3_file* file) { return *real(file)->pMethods; }

inline int close(sqlite3_file* f) { return m(f).xClose(real(f)); }
inline int read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return m(f).xRead(real(f), b, n, o); }
inline int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (reinterpret_cast<TrapFile*>(f)->is_index && armed) {
        if (!fail_instead_of_kill) ::raise(SIGKILL);
        errno = EROFS;
        return SQLITE_IOERR_WRITE;
    }
    return m(f).xWrite(real(f), b, n, o);
}
inline int truncate(sqlite3_file* f, sqlite3_int64 n) { return m(f).xTruncate(real(f), n); }
inline int sync(sqlite3_file* f, int flags) { return m(f).xSync(real(f), flags); }
inline int file_size(sqlite3_file* f, sqlite3_int64* n) { return m(f).xFileSize(real(f), n); }
inline int lock(sqlite3_file* f, int l) { return m(f).xLock(real(f), l); }
inline int unlock(sqlite3_file* f, int l) { return m(f).xUnlock(real(f), l); }
inline int reserved(sqlite3_file* f, int* out) { return m(f).xCheckReservedLock(real(f), out); }
inline int control(sqlite3_file* f, int op, void* arg) { return m(f).xFileControl(real(f), op, arg); }
inline int sector_size(sqlite3_file* f) { return m(f).xSectorSize(real(f)); }
inline int characteristics(sqlite3_file* f) { return m(f).xDeviceCharacteristics(real(f)); }
inline int shm_map(sqlite3_file* f, int i, int n, int w, void volatile** p) { return m(f).xShmMap(real(f), i, n, w, p); }
inline int shm_lock(sqlite3_file* f, int o, int n, int flags) { return m(f).xShmLock(real(f), o, n, flags); }
inline void shm_barrier(sqlite3_file* f) { m(f).xShmBarrier(real(f)); }
inline int shm_unmap(sqlite3_file* f, int del) { return m(f).xShmUnmap(real(f), del); }
inline int fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return m(f).xFetch(real(f), o, n, p); }
inline int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return m(f).xUnfetch(real(f), o, p); }

inline const sqlite3_io_methods methods = {3,     close,     read,     write,       truncate,   sync,
                                    file_size, lock,  unlock,   reserved,    control,    sector_size,
                                    characteristics, shm_map, shm_lock, shm_barrier, shm_unmap, fetch,
                                    unfetch};

inline int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* trap = reinterpret_cast<TrapFile*>(file);
    trap->base.pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, trap->real(), flags, out_flags);
    if (rc != SQLITE_OK || !trap->real()->pMethods) return rc;
    trap->base.pMethods = &methods;
    trap->is_index = (flags & SQLITE_OPEN_MAIN_DB) && name && std::string_view(name).ends_with("/index.sqlite");
    return rc;
}

// Makes the trap the default file layer of every connection opened from now on.
inline void install() {
    static sqlite3_vfs vfs = [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *real_vfs;
        copy.szOsFile = static_cast<int>(sizeof(TrapFile)) + real_vfs->szOsFile;
        copy.zName = "quillmere_commit_trap";
        copy.xOpen = open;
        copy.pNext = nullptr;
        return copy;
    }();
    sqlite3_vfs_register(&vfs, 1);
}

} // namespace commit_trap

// Stops the engine at the `nth` pass of `point`: by throwing, or (in a child process) by SIGKILL, there or
// at the next commit of the destination index.
class StopAt {
public:
    enum class How { throw_error, kill, kill_in_index_commit };
    StopAt(std::string point, int nth, How how = How::throw_error) {
        if (how == How::kill_in_index_commit) commit_trap::install();
        set_engine_checkpoint_hook([point = std::move(point), nth, how, seen = std::make_shared<std::atomic<int>>(0)](
                                       std::string_view at) {
            if (at != point || ++*seen != nth) return;
            if (how == How::kill_in_index_commit) {
                commit_trap::armed = true;
                return;
            }
            if (how == How::kill) ::raise(SIGKILL);
            throw Stopped();
        });
    }
    // From "<point>:<nth>" or "<point>:<nth>:commit", as a child gets it.
    static StopAt from_text(const std::string& text) {
        const auto first = text.find(':');
        const auto second = text.find(':', first + 1);
        const int nth = std::stoi(text.substr(first + 1, second - first - 1));
        return StopAt(text.substr(0, first), nth, second == std::string::npos ? How::kill : How::kill_in_index_commit);
    }
    StopAt(const StopAt&) = delete;
    ~StopAt() { set_engine_checkpoint_hook({}); }
};

} // namespace quillmere::photo_archive::testing
