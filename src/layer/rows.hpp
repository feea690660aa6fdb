#pragma once
// One block of rows of a pass that runs its samples through the layers block
// by block: the block's rows of what one layer reads and writes, each
// row-major with the layer's width as row stride (inputs excepted).

#include <cstddef>

#include "array/array.hpp"

struct LayerRows {
    size_t first_row = 0;            // of the pass: where the block's rows start
    MatrixView inputs;               // rows x input width
    float* pre_activation = nullptr; // rows x width: the ReLU's input when the pass keeps it
    float* output = nullptr;         // rows x width
    float* mask = nullptr;           // rows x width: a dropout layer's mask in a training pass
    float* gradient = nullptr;       // rows x width: w.r.t. the output, made w.r.t. the layer's own step
    float* dinputs = nullptr;        // rows x input width, or null when the input gradient is not wanted
};
