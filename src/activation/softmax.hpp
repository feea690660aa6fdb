#pragma once
#include "array/array.hpp"

// scores: samples x classes; returns rows that are probability distributions.
// The loop is the element-wise kernels' softmax.
Matrix softmax_forward(const Matrix& scores);
// Rows first .. first + count - 1 of softmax_forward, into output already
// shaped like scores (which has columns): for passes in row blocks.
void softmax_forward_rows(const Matrix& scores, Matrix& output, size_t first, size_t count);
