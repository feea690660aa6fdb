#pragma once
#include "array/array.hpp"

// out: R x K probabilities; y: one class index per sample.
float categorical_crossentropy_loss(const Matrix& out, const LabelVector& y);
// Combined softmax + cross-entropy gradient, R x K: the element-wise
// kernels' divide, then the true class's -1 row by row.
Matrix categorical_crossentropy_gradient(const Matrix& out, const LabelVector& y);
// Whether every class in y is a column of an output with `columns` columns.
bool classes_in_range(const LabelVector& y, size_t columns);
// Rows first .. first + count - 1 of categorical_crossentropy_gradient, into
// a gradient already shaped like out; y covers those rows with classes in
// range. For passes in row blocks.
void categorical_crossentropy_gradient_rows(const Matrix& out, const LabelVector& y, Matrix& gradient,
                                            size_t first, size_t count);
