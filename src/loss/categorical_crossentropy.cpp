/*
 * Computes categorical cross-entropy against class-index targets. The loss averages -log of each
 * sample's clipped probability of its true class. The gradient of softmax combined with this loss
 * is out / R, with 1 taken from the true class's entry before the division. The whole-matrix
 * gradient and the row form share add_targets, so a pass in row blocks gets the same numbers row
 * by row. The whole-matrix functions check the targets before reading; the row form leaves that
 * check to classes_in_range.
 */
#include "loss/categorical_crossentropy.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kernels/elementwise.hpp"
#include "panic.hpp"
#include "array/array.hpp"

namespace {

float from_bits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const float clip_low = from_bits(0x33D6BF95);   // 1e-7
const float clip_high = from_bits(0x3F7FFFFE);  // the float nearest 1 - 1e-7

// y must not be longer than out has rows, and every class must be a column of out.
void check_targets(const Matrix& out, const LabelVector& y) {
    // y may be shorter than out; rows past y's length get no target term.
    if (y.size() > out.rows) panic_index(out.rows, out.rows);
    for (int32_t c : y)
        if (c < 0 || size_t(c) >= out.cols)
            throw Panic("index out of bounds: the len is " + std::to_string(out.cols) + " but the index is " +
                        std::to_string(c));
}

// The -1 of the true class of rows first .. end - 1 (below y's length).
void add_targets(const Matrix& out, const LabelVector& y, Matrix& gradient, size_t first, size_t end) {
    float rows = float(out.rows);
    for (size_t i = first; i < std::min(end, y.size()); ++i) {
        size_t target = size_t(y[i]);
        // The entry is recomputed from out rather than derived from the divided value: p = 0.7 and
        // R = 4 give (0.7 - 1) / 4 = -0.075.
        gradient.at(i, target) = (out.at(i, target) + -1.0f) / rows;
    }
}

float clip(float x) {
    if (x < clip_low) return clip_low;
    if (x > clip_high) return clip_high;
    return x;  // NaN fails both tests
}

}  // namespace

float categorical_crossentropy_loss(const Matrix& out, const LabelVector& y) {
    check_targets(out, y);
    float sum = -0.0f;
    for (size_t i = 0; i < y.size(); ++i) {
        // Clipping keeps the term finite: a probability of 0 contributes -log(1e-7), about 16.1.
        float q = -logf(clip(out.at(i, size_t(y[i]))));
        sum = sum + q;
    }
    return sum / float(y.size());
}

Matrix categorical_crossentropy_gradient(const Matrix& out, const LabelVector& y) {
    check_targets(out, y);
    Matrix gradient;
    resize_matrix(gradient, out.rows, out.cols);
    float rows = float(out.rows);
    // Every element first gets out / R; add_targets then overwrites only the true-class entries.
    elementwise().divide(out.data.data(), rows, gradient.data.data(), out.size());
    add_targets(out, y, gradient, 0, y.size());
    return gradient;
}

bool classes_in_range(const LabelVector& y, size_t columns) {
    for (int32_t c : y)
        if (c < 0 || size_t(c) >= columns) return false;
    return true;
}

void categorical_crossentropy_gradient_rows(const Matrix& out, const LabelVector& y, Matrix& gradient,
                                            size_t first, size_t count) {
    // The block's rows are contiguous, so one divide over count · cols elements covers them; the
    // divisor is the whole output's row count, not count.
    elementwise().divide(out.row(first), float(out.rows), gradient.row(first), count * out.cols);
    add_targets(out, y, gradient, first, first + count);
}
