/*
 * Implements the dropout layer. The whole-matrix forward draws a fresh mask of 0 or 1/p per
 * element on each training pass and multiplies it in; backward multiplies the gradient by that
 * stored mask. The block forms share one MaskDraw per pass and give the kernel each block's
 * element offset, so the blocks draw their parts of one mask. dropout_initialize must run once
 * before any pass: a second call would turn the keep probability back into the drop fraction.
 */
#include "layer/dropout.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "array/shape_check.hpp"
#include "panic.hpp"
#include "random.hpp"

// For example, a drop fraction of 0.2 becomes a keep probability of 0.8.
void dropout_initialize(Layer& layer) { layer.dropout_rate = 1.0f - layer.dropout_rate; }

namespace {

std::string probability_text(float p) {
    char text[32];
    // %g keeps messages short: 1.5 prints as "1.5", not "1.500000".
    std::snprintf(text, sizeof text, "%g", double(p));
    return text;
}

}  // namespace

MaskDraw start_dropout_mask(const Layer& layer) {
    float p = layer.dropout_rate;
    // NaN fails every comparison, so it is tested separately and reported as too small.
    if (p < 0.0f || std::isnan(p))
        throw Panic("ProbabilityTooSmall: dropout keep probability " + probability_text(p) + " is below 0");
    if (p > 1.0f)
        throw Panic("ProbabilityTooLarge: dropout keep probability " + probability_text(p) + " is above 1");
    MaskDraw draw;
    // At p = 0 or p = 1 no key is drawn, so the thread's generator does not advance.
    draw.key = p > 0.0f && p < 1.0f ? next_u64(thread_generator()) : 0;
    // The 53-bit fractions below p: ceil(p * 2^53) of them (the product is exact).
    draw.threshold = uint64_t(std::ceil(double(p) * 0x1p53));
    // For example, p = 0.8 gives 1.25, which keeps each element's expected value equal to its
    // input.
    draw.kept = 1.0f / p;  // the mask value k / p for k = 1
    return draw;
}

Matrix dropout_forward(Layer& layer, const Matrix& inputs, bool training) {
    layer.inputs = inputs;
    // Inference returns the inputs as they are and leaves binary_mask as the last training pass
    // left it.
    if (!training) return inputs;
    MaskDraw draw = start_dropout_mask(layer);
    Matrix& mask = layer.binary_mask;
    resize_matrix(mask, inputs.rows, inputs.cols);
    // Offset 0 gives element k of the matrix the mask position k.
    elementwise().dropout_mask(draw, 0, mask.size(), mask.data.data());
    Matrix output(inputs.rows, inputs.cols);
    elementwise().multiply(inputs.data.data(), inputs.cols, mask.data.data(), mask.cols, output.data.data(),
                           output.cols, output.rows, output.cols);
    return output;
}

Matrix dropout_backward(Layer& layer, const Matrix& dvalues) {
    const Matrix& mask = layer.binary_mask;
    // The mask comes from the last training forward and must cover the gradient's shape.
    require_covers(mask, dvalues.rows, dvalues.cols);
    Matrix dinputs(dvalues.rows, dvalues.cols);
    elementwise().multiply(dvalues.data.data(), dvalues.cols, mask.data.data(), mask.cols, dinputs.data.data(),
                           dinputs.cols, dinputs.rows, dinputs.cols);
    return dinputs;
}

void dropout_forward_rows(const Layer& layer, const MaskDraw* draw, const LayerRows& rows) {
    size_t count = rows.inputs.rows, cols = rows.inputs.cols;
    const ElementwiseKernels& kernels = elementwise();
    // With a ReLU the layer's own output is the ReLU's input.
    float* own_output = has_relu(layer) && rows.pre_activation != nullptr ? rows.pre_activation : rows.output;
    if (draw != nullptr) {
        // The block's mask starts at element first_row · cols of the pass: a block starting at row
        // 384 with 10 columns starts at element 3840.
        kernels.dropout_mask(*draw, uint64_t(rows.first_row) * cols, count * cols, rows.mask);
        kernels.multiply(rows.inputs.data, rows.inputs.row_stride, rows.mask, cols, own_output, cols, count, cols);
    } else {
        // The copy goes row by row because rows.inputs may have a row stride wider than cols.
        for (size_t i = 0; i < count; ++i)
            std::memcpy(own_output + i * cols, rows.inputs.data + i * rows.inputs.row_stride, cols * sizeof(float));
    }
    // Without pre_activation, own_output is rows.output, so the ReLU runs in place.
    if (has_relu(layer)) kernels.relu(own_output, rows.output, count * cols);
}

void dropout_backward_rows(const Layer& layer, const LayerRows& rows) {
    size_t count = rows.inputs.rows, cols = rows.inputs.cols;
    const ElementwiseKernels& kernels = elementwise();
    if (has_relu(layer)) {
        const float* reference = rows.pre_activation != nullptr ? rows.pre_activation : rows.output;
        // The ReLU's gradient comes first, so the mask multiplies the gradient with respect to the
        // dropout's own output.
        kernels.relu_gradient(reference, cols, rows.gradient, count, cols);
    }
    if (rows.dinputs != nullptr)
        kernels.multiply(rows.gradient, cols, rows.mask, cols, rows.dinputs, cols, count, cols);
}
