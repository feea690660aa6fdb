#pragma once
// What one pass of the row-block engine over a set of samples keeps from
// epoch to epoch: everything its layers read and write, shaped at every pass
// (so only the first of a call allocates) and rewritten row block by row block.

#include <vector>

#include "array/array.hpp"
#include "layer/layer.hpp"

struct Activations {
    MatrixView samples;                    // the first layer's input: the caller's rows, or `copy`
    Matrix copy;                           // the samples, when the caller's rows are not contiguous floats
    bool training = false;                 // training passes draw masks and go backward
    bool keeps_pre_activations = true;     // whether ReLU inputs are stored (a saved file shows them)
    std::vector<Matrix> outputs;           // [layer]: its output, the next layer's input
    std::vector<Matrix> pre_activations;   // [layer]: a ReLU's input, when kept
    std::vector<Matrix> masks;             // [layer]: a dropout layer's mask (training)
    std::vector<Matrix> gradients;         // [layer]: w.r.t. its output (training); a dropout layer's in its input's
    Matrix model_output;                   // the output step's result, shaped like the last output
    std::vector<std::vector<Matrix>> group_dweights;  // [group - 1][layer]: weight gradients of groups 1..
    std::vector<Matrix> weights_transposed;           // [layer]: for the input gradients (training)
};

// The storage of a pass over `samples` through `layer_count` layers; the
// samples are read where they lie when their rows are contiguous floats
// (the caller's array outlives the call), else copied once.
Activations activations_for(const StridedView<float>& samples, size_t layer_count, bool training,
                            bool keeps_pre_activations);

// Where `latest` (the pass that ran last) and `training` keep what each
// layer's forward would store, for a checkpoint to take over. The first
// layer's inputs are latest.samples, which no slot holds.
std::vector<StoredSlots> stored_slots(const std::vector<Layer>& layers, Activations& latest, Activations& training);
