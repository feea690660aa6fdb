#pragma once
// The per-layer operations, dispatching on the layer's type texts: the steps
// of training and evaluation as one layer at a time takes them. Unknown kinds
// are inert.

#include "array/array.hpp"
#include "layer/layer.hpp"

// Start of every training run: dense layers get fresh N(0,1) * 0.01 weights and
// zero biases, dropout layers turn their drop rate into a keep probability.
void initialize(Layer& layer);

// Returns the layer's output; unknown layer types give an empty 0 x 0 matrix.
// Stores the layer's input (dense, dropout), its mask (dropout, training) and
// the ReLU's input (activation "relu") in the layer.
Matrix forward(Layer& layer, const Matrix& inputs, bool training);

// dvalues: gradient w.r.t. the layer's output; returns the gradient w.r.t. its input.
Matrix backward(Layer& layer, const Matrix& dvalues);

// Where forward stores its arrays in this layer: `inputs` (dense, dropout),
// `activation_inputs` (ReLU), `binary_mask` (dropout).
StoredSlots stored_slots(Layer& layer);
