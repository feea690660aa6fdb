/*
 * Softmax row by row through the element-wise kernel, either over a whole matrix or over one block
 * of rows of an output the caller already sized.
 */
#include "activation/softmax.hpp"

#include <string>

#include "kernels/elementwise.hpp"
#include "panic.hpp"

Matrix softmax_forward(const Matrix& scores) {
    // A 0 x 0 or 0 x n input passes as an empty result; only rows without columns are refused.
    if (scores.rows > 0 && scores.cols == 0)
        throw Panic("softmax of " + std::to_string(scores.rows) + " rows with no columns: a row has no maximum");
    Matrix output(scores.rows, scores.cols);
    softmax_forward_rows(scores, output, 0, scores.rows);
    return output;
}

void softmax_forward_rows(const Matrix& scores, Matrix& output, size_t first, size_t count) {
    elementwise().softmax(scores.row(first), output.row(first), count, scores.cols);
}
