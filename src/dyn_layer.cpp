/*
 * Runs one layer by its type and activation strings: dense or dropout first, then ReLU when it is
 * named, with backward in the reverse order. forward keeps the values that entered the ReLU in the
 * layer, because backward needs them to mask the gradient. stored_slots exposes the matrices that
 * these passes keep for each type.
 */
#include "dyn_layer.hpp"

#include "activation/relu.hpp"
#include "layer/dense.hpp"
#include "layer/dropout.hpp"

void initialize(Layer& layer) {
    // An unrecognised type leaves the layer unchanged.
    if (layer.layer_type == "dense") dense_initialize(layer);
    if (layer.layer_type == "dropout") dropout_initialize(layer);
}

Matrix forward(Layer& layer, const Matrix& inputs, bool training) {
    // For a type that matches neither branch, the output stays an empty matrix.
    Matrix output;
    if (layer.layer_type == "dense") output = dense_forward(layer, inputs);
    if (layer.layer_type == "dropout") output = dropout_forward(layer, inputs, training);
    if (layer.activation_type == "relu") {
        // The pre-ReLU output is copied into the layer, because relu_backward masks by it and must
        // see the same values after the forward pass has moved on.
        layer.activation_inputs = output;
        output = relu_forward(output);
    }
    return output;
}

Matrix backward(Layer& layer, const Matrix& dvalues) {
    // The ReLU's gradient is taken first, and is what the layer's own step receives.
    Matrix result;
    bool relu = layer.activation_type == "relu";
    // Without ReLU, dvalues is used as it is; with ReLU, the masked copy that result holds goes on
    // to the layer's own step.
    if (relu) result = relu_backward(layer.activation_inputs, dvalues);
    const Matrix& gradient = relu ? result : dvalues;
    if (layer.layer_type == "dropout") result = dropout_backward(layer, gradient);
    if (layer.layer_type == "dense") result = dense_backward(layer, gradient);
    return result;
}

StoredSlots stored_slots(Layer& layer) {
    StoredSlots slots;
    // The pointers point into layer and stay valid only as long as the layer is neither moved nor
    // destroyed.
    if (is_dense(layer) || is_dropout(layer)) slots.inputs = &layer.inputs;
    if (has_relu(layer)) slots.activation_inputs = &layer.activation_inputs;
    if (is_dropout(layer)) slots.binary_mask = &layer.binary_mask;
    return slots;
}
