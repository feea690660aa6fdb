#include "kernels/row_blocks.hpp"

#include <algorithm>

namespace {

// Blocks have at most this many rows (samples): few enough that the
// activations of a block of a small network stay in the first-level cache and
// its products in the BLAS's unpacked small-matrix kernels, enough that a
// wide layer's weights are packed for many rows.
constexpr size_t max_rows_per_block = 192;
// Rows split into a multiple of this many blocks of nearly equal size, so
// that 2 or 4 cores share them evenly.
constexpr size_t block_count_multiple = 4;
// Groups of a weight gradient: one per this many rows, at most max_groups,
// an even number when more than one. Each group's partial sum is written and
// read back once; with fewer rows per group that traffic would cost a wide
// layer more than a tenth of its products' time.
constexpr size_t rows_per_group = 384;
constexpr size_t max_groups = 16;

}  // namespace

RowBlocks row_blocks(size_t rows) {
    RowBlocks blocks;
    blocks.rows = rows;
    if (rows == 0) return blocks;
    size_t count = (rows + max_rows_per_block - 1) / max_rows_per_block;
    if (count > 1) count = (count + block_count_multiple - 1) / block_count_multiple * block_count_multiple;
    blocks.block_rows = (rows + count - 1) / count;
    blocks.count = (rows + blocks.block_rows - 1) / blocks.block_rows;
    size_t groups = std::clamp<size_t>(rows / rows_per_group, 1, max_groups);
    blocks.groups = std::min(groups > 1 ? groups & ~size_t(1) : groups, blocks.count);
    return blocks;
}
