#pragma once
#include "array/array.hpp"
#include "kernels/blas.hpp"
#include "layer/layer.hpp"
#include "layer/rows.hpp"

// weights := n_inputs x n_neurons standard normal deviates times 0.01; biases := n_neurons zeros.
void dense_initialize(Layer& layer);

// inputs: samples x n_inputs; returns samples x n_neurons. Stores a copy of inputs.
Matrix dense_forward(Layer& layer, const Matrix& inputs);
// dvalues: samples x n_neurons; writes dweights, dbiases; returns samples x n_inputs.
Matrix dense_backward(Layer& layer, const Matrix& dvalues);

// The regulariser terms of dense_backward, added to dweights and dbiases.
void add_regularization_gradients(Layer& layer);

// The block's rows of dense_forward and of the layer's ReLU, if it has one.
void dense_forward_rows(const Layer& layer, const LayerRows& rows);
// The block's rows of the ReLU's backward and of dense_backward, less what
// takes every row in order (the bias sums) or the whole gradient (the
// regulariser terms): the ReLU's gradient in place, dweights_sum := (beta 0)
// or += inputs^T · gradient, dinputs := gradient · weights^T (from
// weights_transposed).
void dense_backward_rows(const Layer& layer, const LayerRows& rows, MatrixView weights_transposed, float beta,
                         float* dweights_sum);
