#pragma once

// Huge pages for large buffers that are about to be filled.

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace quillmere::base {

inline constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Asks for huge pages on the whole 2 MiB pages of a buffer about to be written front to back, so that filling
// it costs a fault per 2 MiB instead of one per 4 KiB (faults are dear on virtual machines). Only advice: where
// huge pages are off, nothing changes.
inline void advise_huge_pages(void* buffer, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

} // namespace quillmere::base
