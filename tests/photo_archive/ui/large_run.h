#pragma once

// Large saved runs written straight into the run store and the destination index, as a finished preview or a
// paused archive leaves them, for the window's stall benchmark and its screenshot gallery. Like the preview
// and the archive, they write from a thread of their own: only such connections copy the store's write-ahead
// log back into the file, and a log left holding a whole large run would be read again by every later open on
// the GUI thread.

#include "base/time_format.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::photo_archive::testing {

// Photos and, every 17th, a video, one a minute apart going back from mid-June 2023. Item 0 is "LARGE0/L0/001".
inline PhotoResource large_run_file(int i, const std::string& folder = "2023/06 June") {
    PhotoResource r;
    const bool video = i % 17 == 0;
    r.asset_id = QStringLiteral("LARGE%1/L0/001").arg(i);
    r.photo_kit_resource_type = video ? 2 : 1;
    r.media_type = video ? MediaType::video : MediaType::photo;
    r.resource_id = r.asset_id + QLatin1Char(':') + QString::number(r.photo_kit_resource_type);
    r.filename = QStringLiteral("IMG_%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(video ? "MOV" : "HEIC");
    r.relative_path = std::filesystem::path(folder) / r.filename.toStdString();
    r.expected_bytes = 2'000'000 + (i % 1000) * 1000;
    r.source_sha256 = QString(64, QLatin1Char('a'));
    r.created_at = base::from_epoch_seconds(1686830400.0 - 60.0 * i);
    return r;
}

// What write() returns, written on a thread of its own; rethrows what it throws.
template <class Write>
auto written_off_gui_thread(Write write) {
    std::optional<decltype(write())> result;
    std::exception_ptr error;
    std::thread([&] {
        try {
            result.emplace(write());
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    return *result;
}

// These candidates saved as the one run with `status`, and its destination index made.
inline ArchiveRun store_run_of(const std::filesystem::path& database, const std::filesystem::path& destination,
                               const std::vector<PhotoResource>& resources, ArchiveRunState status) {
    std::filesystem::create_directories(destination);
    PhotoArchiveRunStore store(database);
    const std::int64_t run_id = store.start_run(QDate(2024, 1, 1), destination, RawPolicy::raw_and_jpeg);
    {
        auto hold = store.held();
        for (const auto& r : resources) store.record_candidate(run_id, r);
    }
    store.mark_run(run_id, status);
    const ArchiveRun run = *store.current_run();
    DestinationWorkspace(destination, identity_for_run(run)).initialize_new();
    return run;
}

// A finished preview of `files` files, measured in its destination index, with `staged` staged copies.
inline ArchiveRun store_large_preview(const std::filesystem::path& database, const std::filesystem::path& destination,
                                     int files, int staged = 0) {
    return written_off_gui_thread([&] {
        std::vector<PhotoResource> resources;
        for (int i = 0; i < files; ++i) resources.push_back(large_run_file(i));
        const ArchiveRun run = store_run_of(database, destination, resources, ArchiveRunState::preview_completed);
        DestinationWorkspace workspace(destination, identity_for_run(run));
        {
            auto lock = workspace.locked();
            auto batch = workspace.batched(kIndexBatchRows);
            for (const auto& r : resources) workspace.record_planned(r);
        }
        const std::filesystem::path staging = workspace.staging_root() / run.run_token.toStdString();
        std::filesystem::create_directories(staging);
        for (int i = 0; i < staged; ++i) {
            std::ofstream(staging / ("staged-" + std::to_string(i))) << "staged bytes " << i;
        }
        return run;
    });
}

inline void make_sparse_file(const std::filesystem::path& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) std::abort();
    ::close(fd);
}

// A paused archive whose `count` archived files of `bytes` each are sparse files, all verified in the index:
// every byte reads and hashes as usual, the disk stores none of them.
inline ArchiveRun store_sparse_archive(const std::filesystem::path& database, const std::filesystem::path& destination,
                                       int count, std::int64_t bytes) {
    return written_off_gui_thread([&] {
        const std::filesystem::path probe = database.parent_path() / "sparse-probe";
        make_sparse_file(probe, bytes);
        const QString digest = verify_file(probe).sha256;
        std::filesystem::remove(probe);
        std::vector<PhotoResource> resources;
        for (int i = 0; i < count; ++i) {
            PhotoResource r = large_run_file(i + 1, "2023/0" + std::to_string(1 + i % 9) + " Month");
            r.expected_bytes = bytes;
            r.source_sha256 = digest;
            resources.push_back(r);
        }
        const ArchiveRun run = store_run_of(database, destination, resources, ArchiveRunState::archive_canceled);
        PhotoArchiveRunStore store(database);
        DestinationWorkspace workspace(destination, identity_for_run(run));
        auto lock = workspace.locked();
        auto batch = workspace.batched(kIndexBatchRows);
        for (const auto& r : resources) {
            const std::filesystem::path path = destination / r.relative_path;
            std::filesystem::create_directories(path.parent_path());
            make_sparse_file(path, bytes);
            workspace.record_verified(r, bytes);
            store.set_resource_state(run.run_id, r, ResourceState::verified);
        }
        return run;
    });
}

} // namespace quillmere::photo_archive::testing
