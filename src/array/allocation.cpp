/*
 * Decides whether a block of 4-byte elements can be held at all, and hints that large blocks
 * should be backed by huge pages. The count check and the allocatability check run before any
 * vector is sized, and the page hint follows a fresh reservation.
 */
#include "array/allocation.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <string>

#include "panic.hpp"
#include "system/limits.hpp"

size_t checked_element_count(size_t rows, size_t cols) {
    size_t count = 0;
    if (__builtin_mul_overflow(rows, cols, &count) || count > size_t(INT64_MAX))
        throw Panic("capacity overflow: " + std::to_string(rows) + " x " + std::to_string(cols) +
                    " elements do not fit in memory");
    return count;
}

void require_allocatable(size_t count) {
    constexpr size_t element_bytes = 4;
    // There are two limits: the largest byte count that a pointer difference can express, and the
    // memory ceiling. With a 16 GiB ceiling, for example, more than 4 Gi elements are refused.
    if (count > size_t(PTRDIFF_MAX) / element_bytes || count > memory_ceiling_bytes() / element_bytes)
        throw std::bad_alloc();
}

namespace {

constexpr uintptr_t huge_page_bytes = uintptr_t(2) << 20;

}  // namespace

void advise_huge_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * huge_page_bytes) return;  // at most one whole huge page inside
    // Start is rounded up and end rounded down to 2 MiB: data 0x1F0000 with 4 MiB gives begin
    // 0x200000 and end 0x400000, so one huge page is advised.
    uintptr_t begin = (uintptr_t(data) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    uintptr_t end = (uintptr_t(data) + bytes) & ~(huge_page_bytes - 1);
    // madvise's result is ignored, because a refused hint leaves the memory usable as ordinary
    // pages.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}
