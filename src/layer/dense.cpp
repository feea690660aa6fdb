/*
 * Implements the dense layer in two forms. The whole-matrix forward and backward keep their inputs
 * and gradients on the Layer. The per-block forms read and write one LayerRows block of a pass.
 * Forward computes inputs · weights plus the bias row; the block form also applies the layer's
 * ReLU. Backward checks both products' shapes before writing anything, then fills dweights,
 * dbiases and the regulariser terms, and then the input gradient. The block backward leaves the
 * bias sums and regulariser terms to its caller, which adds them once every block has filled its
 * dweights_sum.
 */
#include "layer/dense.hpp"

#include "array/shape_check.hpp"
#include "kernels/elementwise.hpp"
#include "panic.hpp"
#include "random.hpp"

namespace {

// This is the subgradient of |x| that the L1 terms use, so a parameter of exactly zero still gets
// +lambda.
float sign_of(float x) { return x < 0.0f ? -1.0f : 1.0f; }  // zero, -0.0 and NaN count as positive

// The biases added to every row of `rows` x `cols`, checked to cover the columns.
const float* bias_row(const Layer& layer, size_t rows, size_t cols) {
    const Vector& biases = layer.biases;
    // An output with no rows reads no biases, so an empty bias vector passes; otherwise biases
    // shorter than the columns stop here, before add_bias would read them.
    if (rows > 0 && biases.size() < cols) panic_index(biases.size(), biases.size());
    return biases.data();
}

}  // namespace

void dense_initialize(Layer& layer) {
    // Every size is checked before the Matrix is built, and weights and biases are assigned only
    // at the end, so a failing shape leaves the layer unchanged.
    size_t count = checked_element_count(layer.n_inputs, layer.n_neurons);
    require_allocatable(count);
    require_allocatable(layer.n_neurons);
    Matrix weights(layer.n_inputs, layer.n_neurons);
    NormalSampler sampler = normal_sampler_from_thread();
    // Deviates fill weights.data in storage order, each scaled by 0.01: a deviate of 1.5 becomes
    // 0.015.
    for (size_t k = 0; k < count; ++k) weights.data[k] = float(next_standard_normal(sampler)) * 0.01f;
    layer.weights = std::move(weights);
    layer.biases.assign(layer.n_neurons, 0.0f);
}

Matrix dense_forward(Layer& layer, const Matrix& inputs) {
    // dense_backward multiplies this copy into dweights, so each backward needs a forward before
    // it.
    layer.inputs = inputs;
    Matrix output;
    matmul_into(output, layer.inputs, Transpose::no, layer.weights, Transpose::no);
    // The check runs after matmul_into has sized output, against the product's actual columns.
    const float* biases = bias_row(layer, output.rows, output.cols);
    elementwise().add_bias(output.data.data(), output.rows, output.cols, biases);
    return output;
}

Matrix dense_backward(Layer& layer, const Matrix& dvalues) {
    // The shapes of both products first: a failure leaves the layer as it was.
    MatrixView inputs = view_of(layer.inputs);
    require_product_shapes(view_of(dvalues), Transpose::no, view_of(layer.weights), Transpose::yes);
    require_product_shapes(inputs, Transpose::yes, view_of(dvalues), Transpose::no);
    // dweights = inputs^T · dvalues: (n_inputs x samples) times (samples x n_neurons).
    matmul_into(layer.dweights, layer.inputs, Transpose::yes, dvalues, Transpose::no);
    // add_column_sums adds into its target, so dbiases is zeroed first; dbiases[j] ends as the sum
    // of column j over every row.
    layer.dbiases.assign(dvalues.cols, 0.0f);
    elementwise().add_column_sums(dvalues.data.data(), dvalues.cols, dvalues.rows, dvalues.cols,
                                  layer.dbiases.data());
    // The regulariser terms change only dweights and dbiases, so adding them before dinputs leaves
    // dinputs as it would be without them.
    add_regularization_gradients(layer);
    Matrix dinputs;
    // dinputs = dvalues · weights^T is samples x n_inputs and uses the weights this pass read.
    matmul_into(dinputs, dvalues, Transpose::no, layer.weights, Transpose::yes);
    return dinputs;
}

void add_regularization_gradients(Layer& layer) {
    const Matrix& weights = layer.weights;
    Matrix& dweights = layer.dweights;
    // The shape check runs only when a weight term will read both arrays; with both factors zero,
    // dweights may have any shape.
    if (layer.weight_regularizer_l1 > 0.0f || layer.weight_regularizer_l2 > 0.0f)
        require_same_shape(dweights, "dweights", weights, "weights");
    if (layer.weight_regularizer_l1 > 0.0f) {
        float lambda = layer.weight_regularizer_l1;
        // For example, lambda 0.01 adds -0.01 to the gradient of w = -0.3 and +0.01 to that of w =
        // 0.
        for (size_t k = 0; k < dweights.size(); ++k)
            dweights.data[k] = dweights.data[k] + lambda * sign_of(weights.data[k]);
    }
    if (layer.weight_regularizer_l2 > 0.0f) {
        // The derivative of lambda · w² is 2 · lambda · w: with lambda 0.5 and w = 0.4, the
        // gradient gains 0.4.
        float twice_lambda = 2.0f * layer.weight_regularizer_l2;
        for (size_t k = 0; k < dweights.size(); ++k)
            dweights.data[k] = dweights.data[k] + twice_lambda * weights.data[k];
    }

    const Vector& biases = layer.biases;
    Vector& dbiases = layer.dbiases;
    // Biases may be longer than dbiases but not shorter, because the loops below run over dbiases.
    if ((layer.bias_regularizer_l1 > 0.0f || layer.bias_regularizer_l2 > 0.0f) && biases.size() < dbiases.size())
        panic_index(biases.size(), biases.size());
    if (layer.bias_regularizer_l1 > 0.0f) {
        float lambda = layer.bias_regularizer_l1;
        for (size_t j = 0; j < dbiases.size(); ++j) dbiases[j] = dbiases[j] + lambda * sign_of(biases[j]);
    }
    if (layer.bias_regularizer_l2 > 0.0f) {
        float twice_lambda = 2.0f * layer.bias_regularizer_l2;
        for (size_t j = 0; j < dbiases.size(); ++j) dbiases[j] = dbiases[j] + twice_lambda * biases[j];
    }
}

// The block takes one of three routes. Without a ReLU, product and biases go to output. With a
// ReLU and a pre_activation buffer, z stays there and relu(z) goes to output. With a ReLU and no
// buffer, the ReLU runs on output in place.
void dense_forward_rows(const Layer& layer, const LayerRows& rows) {
    size_t count = rows.inputs.rows, cols = layer.weights.cols;
    const float* biases = layer.biases.data();
    MatrixView weights = view_of(layer.weights);
    const ElementwiseKernels& kernels = elementwise();
    if (!has_relu(layer)) {
        // beta 0 makes the product overwrite the block's output rather than add to it.
        multiply_block(rows.inputs, Transpose::no, weights, 0.0f, rows.output, cols);
        kernels.add_bias(rows.output, count, cols, biases);
    } else if (rows.pre_activation != nullptr) {
        multiply_block(rows.inputs, Transpose::no, weights, 0.0f, rows.pre_activation, cols);
        kernels.add_bias_relu_copy(rows.pre_activation, rows.output, count, cols, biases);
    } else {
        multiply_block(rows.inputs, Transpose::no, weights, 0.0f, rows.output, cols);
        kernels.add_bias_relu(rows.output, count, cols, biases);
    }
}

void dense_backward_rows(const Layer& layer, const LayerRows& rows, MatrixView weights_transposed, float beta,
                         float* dweights_sum) {
    size_t count = rows.inputs.rows, cols = layer.weights.cols;
    // The ReLU's gradient is applied to rows.gradient in place first, so both products below use
    // the gradient with respect to z.
    if (has_relu(layer)) {
        // relu(z) <= 0 exactly where z <= 0 (and both are NaN together): either is the ReLU's reference.
        const float* reference = rows.pre_activation != nullptr ? rows.pre_activation : rows.output;
        elementwise().relu_gradient(reference, cols, rows.gradient, count, cols);
    }
    MatrixView gradient{rows.gradient, count, cols, cols};
    // This adds the block's share inputs^T · gradient (n_inputs x cols) into dweights_sum; beta
    // decides whether the sum starts afresh or accumulates.
    multiply_block(rows.inputs, Transpose::yes, gradient, beta, dweights_sum, cols);
    if (rows.dinputs != nullptr)
        multiply_block(gradient, Transpose::no, weights_transposed, 0.0f, rows.dinputs, layer.weights.rows);
}
