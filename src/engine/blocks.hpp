#pragma once
// The row-block engine: a stack of dense and dropout layers, each with or
// without a ReLU, runs its samples through every layer block by block.
//
// The samples split into the blocks of kernels/row_blocks.hpp, and one task
// of the pool takes a group of consecutive blocks, each through every
// layer's forward, the output step, the loss gradient's rows and every
// layer's backward while its activations are in cache. Every product is the
// very call that matmul_into makes for that block, each group sums its weight
// gradients as matmul_into's group does, and a mask's elements depend on its
// key and their index alone, so the results equal those of the per-layer
// operations bit for bit, whatever the number of threads. What takes all rows
// in order, the bias sums, runs afterwards (parallel over columns), as do the
// groups' weight gradient sums.

#include <functional>
#include <vector>

#include "array/array.hpp"
#include "engine/activations.hpp"
#include "layer/layer.hpp"

// Whether a run over `layers` can train in row blocks: each layer dense
// (weights and biases that fit the width before it, none of width 0) or
// dropout, with or without a ReLU; at least one training sample; the
// validation samples, when there are any, as wide as the training samples;
// sizes within the BLAS's int.
bool row_blocks_fit(const std::vector<Layer>& layers, const StridedView<float>& x,
                    const StridedView<float>* val_x);

// The width of the last layer's output for inputs `input_width` wide.
size_t stack_output_width(const std::vector<Layer>& layers, size_t input_width);

// The output step and the loss gradient of rows first .. first + count - 1,
// run for every block right after its forward.
using RowsStep = std::function<void(size_t first, size_t count)>;

// A training pass: forward (a new mask for every dropout layer), rows_step
// (which writes the rows of output_gradient, the loss gradient) and
// backward, block by block, then the sums that take every row. The layers'
// dweights and dbiases are complete when it returns. Returns the last layer's
// output; pass.model_output is shaped like it for the output step.
const Matrix& train_in_blocks(std::vector<Layer>& layers, Activations& pass, const RowsStep& rows_step);

// Where a training pass keeps the gradient w.r.t. the last layer's output.
Matrix& output_gradient(const std::vector<Layer>& layers, Activations& pass);

// An inference pass, block by block, each block then through rows_step.
const Matrix& infer_in_blocks(const std::vector<Layer>& layers, Activations& pass, const RowsStep& rows_step);
