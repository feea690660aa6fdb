/*
 * Runs a stack of dense and dropout layers over the samples of one Activations pass, block of rows
 * by block of rows. train_in_blocks fixes every dropout draw first, then shapes the pass and the
 * gradient storage. Each pool task then takes one group of consecutive blocks through forward,
 * rows_step and backward in reverse layer order. finish_gradients then adds the groups' partial
 * weight gradients, the bias column sums and the regulariser terms. A dropout layer owns no
 * gradient storage; it works in place in that of the nearest non-dropout layer below it.
 * infer_in_blocks does only forward and rows_step per block.
 */
#include "engine/blocks.hpp"

#include <algorithm>
#include <climits>

#include "kernels/blas.hpp"
#include "kernels/elementwise.hpp"
#include "layer/dense.hpp"
#include "layer/dropout.hpp"

namespace {

// The width of a layer's output, given the width of its input.
size_t output_width(const Layer& layer, size_t input_width) {
    // A dense layer maps to its weights' column count, so 784 inputs through 784 x 128 weights
    // give 128; dropout keeps the width.
    return is_dense(layer) ? layer.weights.cols : input_width;
}

// A dropout layer turns the gradient w.r.t. its output into the gradient
// w.r.t. its input in place: both live in the storage of the layer before it.
size_t gradient_storage(const std::vector<Layer>& layers, size_t i) {
    while (i > 0 && is_dropout(layers[i])) --i;
    // For dense, dropout, dropout, index 2 gives 0; a dropout layer at index 0 keeps its own
    // storage.
    return i;
}

}  // namespace

size_t stack_output_width(const std::vector<Layer>& layers, size_t input_width) {
    for (const Layer& layer : layers) input_width = output_width(layer, input_width);
    return input_width;
}

bool row_blocks_fit(const std::vector<Layer>& layers, const StridedView<float>& x,
                    const StridedView<float>* val_x) {
    // The width also reaches the BLAS as an int, hence the INT_MAX bound.
    if (layers.empty() || x.rows == 0 || x.cols == 0 || x.cols > size_t(INT_MAX)) return false;
    if (val_x != nullptr && val_x->cols != x.cols) return false;
    size_t width = x.cols;
    for (const Layer& layer : layers) {
        if (is_dense(layer)) {
            const Matrix& weights = layer.weights;
            // The weights must chain: their row count is the width the previous layer produced,
            // and biases hold one value per output column.
            bool fits = weights.rows == width && weights.cols > 0 && weights.cols <= size_t(INT_MAX) &&
                        weights.data.size() == weights.rows * weights.cols && layer.biases.size() == weights.cols;
            if (!fits) return false;
        } else if (!is_dropout(layer)) {
            // Any layer that is neither dense nor dropout rules the engine out.
            return false;
        }
        width = output_width(layer, width);
    }
    // Row strides reach the BLAS as its int too.
    auto row_stride_fits = [](const StridedView<float>& v) { return v.row_stride <= ptrdiff_t(INT_MAX); };
    return row_stride_fits(x) && (val_x == nullptr || row_stride_fits(*val_x));
}

namespace {

// Shapes everything a pass writes, so that blocks only write rows.
void shape_pass(const std::vector<Layer>& layers, Activations& pass) {
    // Each layer's width is derived from the one before, starting at the samples' width.
    size_t rows = pass.samples.rows, width = pass.samples.cols;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        width = output_width(layer, width);
        resize_matrix(pass.outputs[i], rows, width);
        if (has_relu(layer) && pass.keeps_pre_activations) resize_matrix(pass.pre_activations[i], rows, width);
        if (!pass.training) continue;
        // Only layers owning their gradient storage get one; dropout layers write into the storage
        // found by gradient_storage.
        if (gradient_storage(layers, i) == i) resize_matrix(pass.gradients[i], rows, width);
        if (is_dropout(layer)) resize_matrix(pass.masks[i], rows, width);
    }
    // The output step's result takes the last layer's shape.
    resize_matrix(pass.model_output, rows, width);
}

// For a training pass: the layers' gradients, the groups' partial sums and
// the transposed weights of the input gradients.
void shape_gradients(std::vector<Layer>& layers, Activations& pass, const RowBlocks& blocks) {
    // Group 0 sums straight into each layer's dweights, so only groups 1 and above need partial
    // matrices; a single group needs none.
    pass.group_dweights.resize(blocks.groups > 1 ? blocks.groups - 1 : 0);
    for (std::vector<Matrix>& group : pass.group_dweights) group.resize(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        if (!is_dense(layer)) continue;
        size_t n_inputs = layer.weights.rows, n_neurons = layer.weights.cols;
        resize_matrix(layer.dweights, n_inputs, n_neurons);
        // Zeroed because finish_gradients adds the column sums onto these.
        layer.dbiases.assign(n_neurons, 0.0f);
        for (std::vector<Matrix>& group : pass.group_dweights) resize_matrix(group[i], n_inputs, n_neurons);
        // Layer 0 gets no transposed weights: its dinputs row pointer is null, so no input
        // gradient is formed for it.
        if (i > 0) transpose_into(pass.weights_transposed[i], view_of(layer.weights));
    }
}

// Rows first .. first + count - 1 of layer i's storage in the pass.
LayerRows layer_rows(const std::vector<Layer>& layers, Activations& pass, size_t i, size_t first, size_t count) {
    // Empty matrices give null row pointers, so a layer with no mask, kept ReLU input or gradient
    // sees nullptr.
    auto at = [first](Matrix& m) { return m.data.empty() ? nullptr : m.row(first); };
    LayerRows rows;
    rows.first_row = first;
    // The first layer reads the samples; every other layer reads the previous layer's output.
    rows.inputs = i == 0 ? rows_of(pass.samples, first, count) : rows_of(view_of(pass.outputs[i - 1]), first, count);
    rows.pre_activation = pass.keeps_pre_activations ? at(pass.pre_activations[i]) : nullptr;
    rows.output = at(pass.outputs[i]);
    if (pass.training) {
        rows.mask = at(pass.masks[i]);
        rows.gradient = at(pass.gradients[gradient_storage(layers, i)]);
        // The input gradient lands where the previous layer's output gradient lives, skipping
        // dropout layers below.
        rows.dinputs = i > 0 ? at(pass.gradients[gradient_storage(layers, i - 1)]) : nullptr;
    }
    return rows;
}

void forward_block(const std::vector<Layer>& layers, Activations& pass, const std::vector<MaskDraw>& draws,
                   size_t first, size_t count) {
    for (size_t i = 0; i < layers.size(); ++i) {
        LayerRows rows = layer_rows(layers, pass, i, first, count);
        if (is_dense(layers[i]))
            dense_forward_rows(layers[i], rows);
        else
            dropout_forward_rows(layers[i], pass.training ? &draws[i] : nullptr, rows);
    }
}

// Multiply-adds of one forward product of every layer over `rows` rows.
double forward_multiply_adds(const std::vector<Layer>& layers, size_t rows) {
    double sum = 0.0;
    for (const Layer& layer : layers)
        if (is_dense(layer)) sum += double(rows) * double(layer.weights.size());
    return sum;
}

// Weight gradients summed over the groups, bias sums over every row in order,
// then the regulariser terms; in chunks that keep every core busy.
void finish_gradients(std::vector<Layer>& layers, Activations& pass, const RowBlocks& blocks) {
    struct Chunk {
        size_t layer;
        bool biases;
        size_t first, count;
    };
    // Weight chunks exist only when group partials do; with one group dweights already holds the
    // full sum.
    constexpr size_t weights_per_chunk = 16384, columns_per_chunk = 64;
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (!is_dense(layers[i])) continue;
        size_t weight_count = layers[i].dweights.size(), columns = layers[i].dbiases.size();
        // A 784 x 128 layer has 100352 weights: six chunks of 16384 and one of 2048; its 128 bias
        // columns make two chunks of 64.
        for (size_t first = 0; !pass.group_dweights.empty() && first < weight_count; first += weights_per_chunk)
            chunks.push_back({i, false, first, std::min(weights_per_chunk, weight_count - first)});
        for (size_t first = 0; first < columns; first += columns_per_chunk)
            chunks.push_back({i, true, first, std::min(columns_per_chunk, columns - first)});
    }
    run_blocks(forward_multiply_adds(layers, blocks.rows), chunks.size(), [&](size_t c) {
        const Chunk& chunk = chunks[c];
        Layer& layer = layers[chunk.layer];
        if (chunk.biases) {
            const Matrix& gradient = pass.gradients[chunk.layer];
            // Sums each column over all rows in row order, so the result does not depend on how
            // blocks were grouped.
            elementwise().add_column_sums(gradient.data.data() + chunk.first, gradient.cols, gradient.rows,
                                          chunk.count, layer.dbiases.data() + chunk.first);
            return;
        }
        std::vector<const float*> partials;
        for (const std::vector<Matrix>& group : pass.group_dweights) partials.push_back(group[chunk.layer].data.data());
        // Adds every group's partial for this chunk's weight range onto group 0's sum in dweights.
        add_group_sums(layer.dweights.data.data(), partials.data(), partials.size(), chunk.first, chunk.count);
    });
    // Regulariser terms are added only once the data gradients are complete.
    for (Layer& layer : layers)
        if (is_dense(layer)) add_regularization_gradients(layer);
}

}  // namespace

const Matrix& train_in_blocks(std::vector<Layer>& layers, Activations& pass, const RowsStep& rows_step) {
    // Every mask's draw is fixed before any block runs, in layer order.
    std::vector<MaskDraw> draws(layers.size());
    // Drawn before any block runs, in layer order, so masks do not depend on which thread takes
    // which block.
    for (size_t i = 0; i < layers.size(); ++i)
        if (is_dropout(layers[i])) draws[i] = start_dropout_mask(layers[i]);
    RowBlocks blocks = row_blocks(pass.samples.rows);
    shape_pass(layers, pass);
    shape_gradients(layers, pass, blocks);
    // A group's blocks in order: its weight gradients sum them as matmul_into's group does.
    run_blocks(3.0 * forward_multiply_adds(layers, blocks.rows), blocks.groups, [&](size_t group) {
        size_t group_first = group_first_block(blocks, group);
        for (size_t block = group_first; block < group_first_block(blocks, group + 1); ++block) {
            size_t first = block_first_row(blocks, block), count = block_row_count(blocks, block);
            forward_block(layers, pass, draws, first, count);
            rows_step(first, count);
            // Beta 0 on a group's first block overwrites stale sums; later blocks accumulate onto
            // them.
            float beta = block == group_first ? 0.0f : 1.0f;
            // Runs in reverse so each layer's output gradient is written before it is read.
            for (size_t i = layers.size(); i-- > 0;) {
                LayerRows rows = layer_rows(layers, pass, i, first, count);
                if (!is_dense(layers[i])) {
                    dropout_backward_rows(layers[i], rows);
                    continue;
                }
                // Group 0 writes into the layer's own dweights; other groups write into their
                // partial matrices.
                Matrix& sum = group == 0 ? layers[i].dweights : pass.group_dweights[group - 1][i];
                dense_backward_rows(layers[i], rows, view_of(pass.weights_transposed[i]), beta, sum.data.data());
            }
        }
    });
    finish_gradients(layers, pass, blocks);
    return pass.outputs.back();
}

Matrix& output_gradient(const std::vector<Layer>& layers, Activations& pass) {
    // If the last layer is dropout, its gradient lives in the storage of the nearest non-dropout
    // layer below.
    return pass.gradients[gradient_storage(layers, layers.size() - 1)];
}

const Matrix& infer_in_blocks(const std::vector<Layer>& layers, Activations& pass, const RowsStep& rows_step) {
    RowBlocks blocks = row_blocks(pass.samples.rows);
    shape_pass(layers, pass);
    run_blocks(forward_multiply_adds(layers, blocks.rows), blocks.count, [&](size_t block) {
        size_t first = block_first_row(blocks, block), count = block_row_count(blocks, block);
        // No draws are passed here, since an inference pass reads none.
        forward_block(layers, pass, {}, first, count);
        rows_step(first, count);
    });
    return pass.outputs.back();
}
