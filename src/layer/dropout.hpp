#pragma once
#include "array/array.hpp"
#include "kernels/elementwise.hpp"
#include "layer/layer.hpp"
#include "layer/rows.hpp"

// Turns the drop rate into a keep probability: dropout_rate := 1 - dropout_rate.
void dropout_initialize(Layer& layer);

// inputs: samples x columns; returns the same shape. Training passes draw a new binary_mask.
Matrix dropout_forward(Layer& layer, const Matrix& inputs, bool training);
// dvalues: samples x columns; multiplies by the last training mask.
Matrix dropout_backward(Layer& layer, const Matrix& dvalues);

// The draws of one training pass's mask: the keep probability checked as
// dropout_forward checks it, then the pass's key taken from the thread's
// generator (none for a probability of exactly 0 or 1, which decides alone).
MaskDraw start_dropout_mask(const Layer& layer);

// The block's rows of dropout_forward and of the layer's ReLU, if it has one:
// with `draw` (a training pass) the mask's rows go to rows.mask; without
// (inference) the inputs pass through.
void dropout_forward_rows(const Layer& layer, const MaskDraw* draw, const LayerRows& rows);
// The block's rows of the ReLU's backward and of dropout_backward.
void dropout_backward_rows(const Layer& layer, const LayerRows& rows);
