/*
 * Takes a snapshot of one layer. Parameters, gradients and optimiser state are copied. Each stored
 * array the run keeps in a slot is swapped with the kept one, so only parameter-sized data is
 * copied. Fields not touched here keep what start_checkpoint gave them.
 */
#include "model/checkpoint.hpp"

#include <utility>

void snapshot_layer(Layer& kept, const Layer& live, const StoredSlots& slots) {
    kept.weights = live.weights;
    kept.biases = live.biases;
    kept.dweights = live.dweights;
    kept.dbiases = live.dbiases;
    kept.weight_momentums = live.weight_momentums;
    kept.weight_cache = live.weight_cache;
    kept.bias_momentums = live.bias_momentums;
    kept.bias_cache = live.bias_cache;
    if (slots.inputs != nullptr) std::swap(kept.inputs, *slots.inputs);
    if (slots.activation_inputs != nullptr) std::swap(kept.activation_inputs, *slots.activation_inputs);
    if (slots.binary_mask != nullptr) std::swap(kept.binary_mask, *slots.binary_mask);
}
