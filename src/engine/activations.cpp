#include "engine/activations.hpp"

#include <algorithm>

namespace {

// Whether a product can read the caller's samples in place: rows of
// contiguous floats, each row starting at least a row's length after the last.
bool rows_contiguous(const StridedView<float>& v) {
    bool columns_contiguous = v.col_stride == 1 || v.cols <= 1;
    bool rows_apart = v.rows <= 1 || v.row_stride >= ptrdiff_t(v.cols == 0 ? 1 : v.cols);
    return columns_contiguous && rows_apart && (v.base != nullptr || v.rows == 0 || v.cols == 0);
}

}  // namespace

Activations activations_for(const StridedView<float>& samples, size_t layer_count, bool training,
                            bool keeps_pre_activations) {
    Activations pass;
    pass.training = training;
    pass.keeps_pre_activations = keeps_pre_activations;
    pass.outputs.resize(layer_count);
    pass.pre_activations.resize(layer_count);
    pass.masks.resize(layer_count);
    pass.gradients.resize(training ? layer_count : 0);
    pass.weights_transposed.resize(training ? layer_count : 0);
    if (rows_contiguous(samples)) {
        // Never written to, and the caller's array outlives the call.
        size_t row_stride = samples.rows <= 1 ? std::max<size_t>(samples.cols, 1) : size_t(samples.row_stride);
        pass.samples = MatrixView{samples.base, samples.rows, samples.cols, row_stride};
    } else {
        pass.copy = to_owned_matrix(samples);
        pass.samples = view_of(pass.copy);  // stays valid: moving a vector keeps its buffer
    }
    return pass;
}

std::vector<StoredSlots> stored_slots(const std::vector<Layer>& layers, Activations& latest, Activations& training) {
    std::vector<StoredSlots> slots(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        if (i > 0) slots[i].inputs = &latest.outputs[i - 1];
        if (has_relu(layers[i])) slots[i].activation_inputs = &latest.pre_activations[i];
        if (is_dropout(layers[i])) slots[i].binary_mask = &training.masks[i];
    }
    return slots;
}
