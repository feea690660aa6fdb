#pragma once
// Sizing storage: counts that must fit, requests that could never be met,
// and vectors grown without touching memory every caller overwrites anyway.

#include <cstddef>
#include <vector>

// rows * cols, or a Panic when the product does not fit a signed 64-bit count.
size_t checked_element_count(size_t rows, size_t cols);

// Throws std::bad_alloc for `count` 4-byte elements that no vector can hold or
// this process can never be given (see memory_ceiling_bytes): the kernel would
// refuse them anyway, and some allocators (the address sanitizer's) end the
// process instead of throwing.
void require_allocatable(size_t count);

// Asks the kernel to back the 2 MiB-aligned part of [data, data + bytes) with
// transparent huge pages, when the block is large enough to profit. The first
// touch of each page then faults once per 2 MiB instead of once per 4 KiB,
// which on arrays of hundreds of megabytes is most of the cost of filling
// them. Only a hint: values are unaffected and a refusal changes nothing.
void advise_huge_pages(void* data, size_t bytes);

// Makes v's capacity at least count without touching the new memory. When the
// storage has to grow, its elements are dropped rather than moved: every
// caller writes all of them afterwards.
template <class T>
void reserve_for_overwrite(std::vector<T>& v, size_t count) {
    if (count <= v.capacity()) return;
    std::vector<T>().swap(v);
    v.reserve(count);
    advise_huge_pages(v.data(), count * sizeof(T));
}
