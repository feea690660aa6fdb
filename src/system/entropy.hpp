#pragma once
// Random bytes from the operating system, for seeding generators.

#include <cstddef>

// Fills buffer[0, size) from the operating system's random source; panics
// when the source fails.
void fill_from_os(void* buffer, size_t size);
