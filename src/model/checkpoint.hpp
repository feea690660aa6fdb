#pragma once
// The best model of a training run, held until its file gets it.
//
// Rewriting the file at every improvement would format the whole text (which
// holds a forward copy of every sample) at nearly every epoch. Instead each
// improvement replaces the pending best in memory, and the file is rewritten
// only once that best has waited max(min_lag, writes_per_lag x one write) —
// so writing takes about a tenth of the run at most — and always once when
// the call ends. The file after the call is therefore the one that saving at
// every improvement leaves, and while the call runs it is a complete model of
// an earlier improvement, at most about that lag behind.
//
// A snapshot costs the parameters, not the samples: it copies what scales
// with the parameters (weights, biases, gradients, the optimiser's state) and
// takes over the buffers of the arrays the passes store, wherever the run
// keeps them (StoredSlots), leaving there the buffers of the snapshot before,
// which the next pass overwrites before anything reads them.

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "array/array.hpp"
#include "layer/layer.hpp"
#include "model/file/file.hpp"
#include "model/run.hpp"

template <class Model>
struct Checkpoint {
    using Clock = std::chrono::steady_clock;

    Model best;                      // the latest improvement; its layers hold the stored arrays taken over
    MatrixView first_layer_samples;  // the first layer's `inputs` when the run reads its samples in place
    bool samples_shown = false;      // whether first_layer_samples stands for that field
    bool taken = false;              // best holds an improvement (the target was found creatable)
    bool pending = false;            // the file is older than best
    bool save_panicked = false;      // a save ended the call: no second attempt
    Clock::time_point pending_since;
    double last_write_seconds = 0.0;
    CheckpointTiming timing;
    InterruptCheck check_interrupt;  // for saves blocked on a pipe or another save's lock
};

// Copies what an epoch changes in place and takes over the stored arrays from
// where the run keeps them, in exchange for the kept buffers.
void snapshot_layer(Layer& kept, const Layer& live, const StoredSlots& slots);

// The run's starting state: everything an epoch leaves as it is (texts,
// sizes, factors, keep probabilities, fields no pass writes). A run that
// reads its samples in place gives them here: the first layer's `inputs` of
// every snapshot (the samples of the pass that runs last in an epoch).
template <class Model>
void start_checkpoint(Checkpoint<Model>& checkpoint, const Model& model, const RunHooks& hooks,
                      const MatrixView* first_layer_samples) {
    checkpoint.best = model;
    checkpoint.timing = hooks.checkpoint_timing;
    checkpoint.check_interrupt = hooks.check_interrupt;
    checkpoint.samples_shown = first_layer_samples != nullptr;
    if (first_layer_samples != nullptr) checkpoint.first_layer_samples = *first_layer_samples;
}

// Makes the model, as the latest pass left it, the pending best. The first
// improvement checks at once that the file can be created (a Panic with the
// operating system's error when it cannot).
template <class Model>
void take_snapshot(Checkpoint<Model>& checkpoint, const Model& model, std::span<const StoredSlots> slots) {
    if (!checkpoint.taken) {
        check_model_file_creatable(model.save_best_params, checkpoint.check_interrupt);
        checkpoint.taken = true;
    }
    for (size_t i = 0; i < model.layers.size(); ++i) snapshot_layer(checkpoint.best.layers[i], model.layers[i], slots[i]);
    if (!checkpoint.pending) checkpoint.pending_since = Checkpoint<Model>::Clock::now();
    checkpoint.pending = true;
}

// The stored arrays as the file shows them: the kept buffers, and the
// samples as the first layer's inputs when the run reads them in place.
template <class Model>
std::vector<StoredArrays> stored_arrays(const Checkpoint<Model>& checkpoint) {
    std::vector<StoredArrays> stored;
    for (const Layer& layer : checkpoint.best.layers) stored.push_back(stored_arrays_of(layer));
    if (checkpoint.samples_shown && !stored.empty()) stored[0].inputs = checkpoint.first_layer_samples;
    return stored;
}

template <class Model>
void write_checkpoint(Checkpoint<Model>& checkpoint) {
    auto start = Checkpoint<Model>::Clock::now();
    bool written = false;
    try {
        written = save_model_file(checkpoint.best, checkpoint.best.save_best_params, stored_arrays(checkpoint),
                                  checkpoint.check_interrupt);
    } catch (...) {
        checkpoint.save_panicked = true;
        throw;
    }
    auto end = Checkpoint<Model>::Clock::now();
    checkpoint.last_write_seconds = std::chrono::duration<double>(end - start).count();
    // A failed write was warned about and left the previous file: the best
    // stays pending and waits its turn again.
    checkpoint.pending_since = end;
    checkpoint.pending = !written;
}

// At the end of an epoch: writes the pending best once it has waited long enough.
template <class Model>
void write_checkpoint_when_due(Checkpoint<Model>& checkpoint) {
    if (!checkpoint.pending) return;
    double waited = std::chrono::duration<double>(Checkpoint<Model>::Clock::now() - checkpoint.pending_since).count();
    double lag = std::max(checkpoint.timing.min_lag_seconds,
                          checkpoint.timing.writes_per_lag * checkpoint.last_write_seconds);
    if (waited >= lag) write_checkpoint(checkpoint);
}

// When the call ends normally: the file gets the pending best.
template <class Model>
void finish_checkpoint(Checkpoint<Model>& checkpoint) {
    if (checkpoint.pending) write_checkpoint(checkpoint);
}

// When the call ends with an exception (Ctrl-C, a failure): the file still
// gets the pending best; a failure of that save is only warned about, so the
// caller sees the exception that ended the call.
template <class Model>
void finish_checkpoint_after_failure(Checkpoint<Model>& checkpoint) noexcept {
    if (!checkpoint.pending || checkpoint.save_panicked) return;
    try {
        write_checkpoint(checkpoint);
    } catch (const std::exception& e) {
        warn_save_failed(e.what());
    } catch (...) {
        warn_save_failed("could not write the model file");
    }
}
