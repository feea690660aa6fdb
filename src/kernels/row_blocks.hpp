#pragma once
// How a pass over the samples splits into row blocks, fixed by the sample
// count alone: every product and every pass in blocks follows this split, so
// no result depends on the number of threads that run the blocks.

#include <cstddef>

// How `rows` samples split into blocks and the blocks into groups; depends on
// the row count only. Blocks: at most 192 rows, a multiple of four of them
// (or one) of nearly equal size. Groups: one per 384 rows, an even number
// when more than one, at most sixteen.
struct RowBlocks {
    size_t rows = 0;
    size_t block_rows = 0;  // rows of every block but the last
    size_t count = 0;       // blocks
    size_t groups = 0;      // groups of consecutive blocks
};

RowBlocks row_blocks(size_t rows);

inline size_t block_first_row(const RowBlocks& blocks, size_t block) { return block * blocks.block_rows; }
inline size_t block_row_count(const RowBlocks& blocks, size_t block) {
    size_t first = block_first_row(blocks, block);
    return blocks.rows - first < blocks.block_rows ? blocks.rows - first : blocks.block_rows;
}
// Group g holds blocks group_first_block(g) .. group_first_block(g + 1) - 1;
// larger groups come first.
inline size_t group_first_block(const RowBlocks& blocks, size_t group) {
    return (group * blocks.count + blocks.groups - 1) / blocks.groups;
}
