#pragma once
// Settings that only tests and benchmarks change, all in one place: the
// module itself never touches them.

#include <cstddef>

struct ElementwiseKernels;

struct TestSwitches {
    // Saves take the way of file systems without unnamed temporary files (a
    // named one beside the target) even where O_TMPFILE works.
    bool named_temp_files_only = false;
    // Whether long texts may go to disk around the page cache, and in blocks
    // of how many bytes (a multiple of 4096; shorter texts never do).
    bool direct_output = true;
    size_t direct_output_block_bytes = size_t(1) << 20;
    // The element-wise variant to run instead of the widest the CPU has.
    const ElementwiseKernels* elementwise_variant = nullptr;
};

extern TestSwitches test_switches;
