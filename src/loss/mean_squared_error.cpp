/*
 * Computes mean squared error with one target per sample. The loss averages the squared
 * differences of two vectors. The gradient compares every column of a row with that row's target,
 * using the element-wise kernel for the arithmetic. The whole-matrix gradient is the row form run
 * over all rows, so passes in row blocks get the same numbers.
 */
#include "loss/mean_squared_error.hpp"

#include "kernels/elementwise.hpp"
#include "panic.hpp"
#include "array/array.hpp"

float mean_squared_error_loss(const std::string& loss_type, const Vector& predictions, const Vector& y) {
    if (loss_type != "mean_squared_error") return 0.0f;
    size_t n = predictions.size();
    if (y.size() < n) panic_index(y.size(), y.size());
    if (n == 0) throw Panic("mean squared error of zero predictions has no value");
    // For example, predictions (1, 2) against targets (2, 4) give (1 + 4) / 2 = 2.5.
    float sum = array_sum_of(n, [&](size_t i) {
        float d = y[i] - predictions[i];
        return d * d;
    });
    return sum / float(n);
}

Matrix mean_squared_error_gradient(const Matrix& out, const Vector& y) {
    // With zero columns no target is read, so y may be shorter than the rows.
    if (out.cols > 0 && y.size() < out.rows) panic_index(y.size(), y.size());
    Matrix gradient;
    resize_matrix(gradient, out.rows, out.cols);
    mean_squared_error_gradient_rows(out, y, gradient, 0, out.rows);
    return gradient;
}

void mean_squared_error_gradient_rows(const Matrix& out, const Vector& y, Matrix& gradient, size_t first,
                                      size_t count) {
    // Both counts are the whole output's, not the block's, so a row's gradient does not depend on
    // which block holds it.
    float columns = float(out.cols);
    float rows = float(out.rows);
    elementwise().mean_squared_error_gradient(out.row(first), y.data() + first, count, out.cols, columns, rows,
                                              gradient.row(first));
}
