/*
 * Owned matrices and vectors: the constructor and resize_matrix validate the size before
 * allocating. The file also provides the fixed-order float sum, copies of strided views into owned
 * arrays, and the checked MatrixView used by products. resize_matrix reuses storage through
 * reserve_for_overwrite, and copy_view reserves once and then appends each row.
 */
#include "array/array.hpp"

#include <string>

#include "panic.hpp"

// rows * cols elements of 4 bytes, refused before allocating when they could never be held.
static size_t allocatable_element_count(size_t rows, size_t cols) {
    size_t count = checked_element_count(rows, cols);
    require_allocatable(count);
    return count;
}

Matrix::Matrix(size_t rows, size_t cols, float fill)
    : rows(rows), cols(cols), data(allocatable_element_count(rows, cols), fill) {}

void resize_matrix(Matrix& m, size_t rows, size_t cols) {
    size_t count = allocatable_element_count(rows, cols);
    // When the capacity already suffices, the existing buffer and its old values are kept;
    // otherwise they are dropped, not moved, and the caller must write every element.
    reserve_for_overwrite(m.data, count);
    m.data.resize(count);
    m.rows = rows;
    m.cols = cols;
}

float array_sum(const float* values, size_t n) {
    return array_sum_of(n, [values](size_t k) { return values[k]; });
}

template <class T>
static std::vector<T> copy_view(const StridedView<T>& view) {
    // A broadcast view (stride 0) can stand for far more elements than it holds.
    size_t count = allocatable_element_count(view.rows, view.cols);
    // Appended row by row into untouched storage: one pass over the copy.
    std::vector<T> out;
    // One reservation for the whole copy, so appending the rows never reallocates or moves what is
    // already copied.
    reserve_for_overwrite(out, count);
    for (size_t i = 0; i < view.rows; ++i) {
        // row_stride may be negative or 0; with a stride of 0, every row re-reads the same source
        // row.
        const T* src = view.base + ptrdiff_t(i) * view.row_stride;
        if (view.col_stride == 1) {
            // Rows with unit column stride are contiguous and go in as one range insert.
            out.insert(out.end(), src, src + view.cols);
        } else {
            for (size_t j = 0; j < view.cols; ++j) out.push_back(src[ptrdiff_t(j) * view.col_stride]);
        }
    }
    return out;
}

Matrix to_owned_matrix(const StridedView<float>& view) {
    Matrix m;
    m.data = copy_view(view);
    m.rows = view.rows;
    m.cols = view.cols;
    return m;
}

Vector to_owned_vector(const StridedView<float>& view) { return copy_view(view); }

LabelVector to_owned_labels(const StridedView<int32_t>& view) { return copy_view(view); }

MatrixView view_of(const Matrix& m) {
    // A Matrix whose fields were set apart from its data could claim more elements than it stores;
    // the product would then read past the buffer, so it panics here.
    if (m.data.size() != m.rows * m.cols)
        throw Panic("a " + std::to_string(m.rows) + " x " + std::to_string(m.cols) + " matrix holding " +
                    std::to_string(m.data.size()) + " elements cannot take part in a product");
    // Row stride equals cols because owned matrices have no padding between rows.
    return {m.data.data(), m.rows, m.cols, m.cols};
}
