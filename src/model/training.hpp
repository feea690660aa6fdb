#pragma once
// The training loop that both model kinds share, in one of two ways chosen
// once per run: the per-layer operations (forward, backward, the loss steps,
// update_layer) exactly in the documented order, or the row-block engine
// (engine/), which gives the same bits for the stacks it takes.
//
// Everything that differs between a regression and a classification model
// comes from a `Kind` record:
//
//   using Model;        LinearModel or CategoricalModel
//   using Label;        element type of the targets (float or int32_t)
//   using Targets;      Vector or LabelVector
//   using Predictions;  Vector or LabelVector
//   static Targets owned_targets(const StridedView<Label>&);
//   static Matrix forward(Model&, const Matrix& inputs, bool training);
//       the model's forward pass: the layers' forward, then the output step
//   static Predictions predictions(const Model&, const Matrix& out);
//   static float data_loss(const Model&, const Matrix& out, const Predictions&, const Targets&);
//   static float accuracy(const Model&, const Predictions&, const Targets&);
//   static Matrix loss_gradient(const Matrix& out, const Targets&);
// and for the engine:
//   static bool gradient_rows_fit(const Targets&, size_t output_columns);
//       whether loss_gradient_rows can take these targets (else the run
//       takes the per-layer operations, which fail where the loss step does)
//   static const Matrix& output_of(const Model&, const Activations&);
//   static void output_rows(const Model&, Activations&, size_t first, size_t count);
//   static void loss_gradient_rows(const Matrix& out, const Targets&, Matrix& gradient, size_t first, size_t count);

#include <cstdint>
#include <vector>

#include "array/array.hpp"
#include "dyn_layer.hpp"
#include "engine/activations.hpp"
#include "engine/blocks.hpp"
#include "kernels/blas.hpp"
#include "layer/layer.hpp"
#include "loss/regularization.hpp"
#include "model/checkpoint.hpp"
#include "model/report.hpp"
#include "model/run.hpp"
#include "optimizer/dyn_optimizer.hpp"
#include "panic.hpp"

// Every layer's forward in list order, each on the previous output. The first
// layer reads `inputs` directly (it keeps its own copy), so the caller's matrix
// is never changed. With no layers the result is a copy of `inputs`.
Matrix layers_forward(std::vector<Layer>& layers, const Matrix& inputs, bool training);

// One optimiser step: decay the rate, update every layer in order, count it.
void optimizer_step(DynamicOptimizer& opt, std::vector<Layer>& layers);

// Panics naming both lengths when `targets` does not hold one entry per row of `inputs`.
void check_sample_count(const char* inputs_name, size_t rows, const char* targets_name, size_t length);

// A 0 x 0 validation matrix means "no validation set".
inline bool has_validation_set(const StridedView<float>& val_x) { return val_x.rows != 0 || val_x.cols != 0; }

// What one training run keeps across epochs: when lines are due, the
// targets, and the storage of the way its epochs run.
template <class Kind>
struct TrainingRun {
    bool in_blocks = false;         // the row-block engine, else the per-layer operations
    bool with_validation = false;
    uint16_t print_interval = 0;    // num_epochs / print_freq; 0 prints nothing
    uint16_t print_counter = 0;     // epochs since the last training line
    typename Kind::Targets y, val_y;
    Matrix x, val_x;                // the samples, for the per-layer operations
    Matrix out, val_out;            // their model outputs
    Activations training, validation;  // the engine's passes
};

// The scores of one pass and its line, when due: every print_interval
// epochs, the validation line right after the training line it belongs to.
// Returns the data loss.
template <class Kind>
float score_pass(const typename Kind::Model& model, const Matrix& out, bool training, uint32_t epoch,
                 const DynamicOptimizer& opt, TrainingRun<Kind>& run, float& best_loss, const RunHooks& hooks) {
    const typename Kind::Targets& y = training ? run.y : run.val_y;
    auto predictions = Kind::predictions(model, out);
    float data_loss = Kind::data_loss(model, out, predictions, y);
    if (training && epoch == 1) best_loss = data_loss;
    float reg_loss = regularization_loss(model.layers);
    float accuracy = Kind::accuracy(model, predictions, y);
    if (training) {
        run.print_counter += 1;
        if (run.print_counter != run.print_interval) return data_loss;
        print_line(training_line(epoch, accuracy, data_loss, reg_loss, model.loss_type, opt.current_learning_rate),
                   hooks);
        run.print_counter = run.with_validation ? run.print_interval : 0;
    } else if (run.print_counter == run.print_interval) {
        print_line(validation_line(accuracy, data_loss, reg_loss, model.loss_type), hooks);
        run.print_counter = 0;
    }
    return data_loss;
}

// The training pass through the model: its output, with every layer's
// gradients ready for the optimiser once backward_pass has run.
template <class Kind>
const Matrix& forward_pass(typename Kind::Model& model, TrainingRun<Kind>& run) {
    if (!run.in_blocks) {
        run.out = Kind::forward(model, run.x, true);
        return run.out;
    }
    Activations& pass = run.training;
    train_in_blocks(model.layers, pass, [&](size_t first, size_t count) {
        Kind::output_rows(model, pass, first, count);
        Kind::loss_gradient_rows(Kind::output_of(model, pass), run.y, output_gradient(model.layers, pass), first,
                                 count);
    });
    return Kind::output_of(model, pass);
}

// The backward pass after forward_pass (the engine's ran inside it).
template <class Kind>
void backward_pass(typename Kind::Model& model, TrainingRun<Kind>& run) {
    if (run.in_blocks) return;
    Matrix gradient = Kind::loss_gradient(run.out, run.y);
    for (size_t i = model.layers.size(); i-- > 0;) gradient = backward(model.layers[i], gradient);
}

// The validation samples through the updated model, in inference mode.
template <class Kind>
const Matrix& validation_pass(typename Kind::Model& model, TrainingRun<Kind>& run) {
    if (!run.in_blocks) {
        run.val_out = Kind::forward(model, run.val_x, false);
        return run.val_out;
    }
    Activations& pass = run.validation;
    infer_in_blocks(model.layers, pass, [&](size_t first, size_t count) { Kind::output_rows(model, pass, first, count); });
    return Kind::output_of(model, pass);
}

// Where the latest passes keep what each layer's forward stores.
template <class Kind>
std::vector<StoredSlots> latest_stored_slots(typename Kind::Model& model, TrainingRun<Kind>& run) {
    if (run.in_blocks)
        return stored_slots(model.layers, run.with_validation ? run.validation : run.training, run.training);
    std::vector<StoredSlots> slots;
    for (Layer& layer : model.layers) slots.push_back(stored_slots(layer));
    return slots;
}

// The run's preparation after the layers' start: the print interval, the
// data checked and taken over, the one choice of the way its epochs run.
template <class Kind>
TrainingRun<Kind> start_run(typename Kind::Model& model, uint16_t num_epochs, uint16_t print_freq,
                            const StridedView<float>& x, const StridedView<typename Kind::Label>& y,
                            const StridedView<float>& val_x, const StridedView<typename Kind::Label>& val_y) {
    if (print_freq == 0) throw Panic("attempt to divide by zero");
    TrainingRun<Kind> run;
    run.print_interval = uint16_t(num_epochs / print_freq);
    run.with_validation = has_validation_set(val_x);
    bool validation = run.with_validation;

    // Refuse mismatched data before any work rather than failing, or silently
    // ignoring targets, somewhere inside an epoch.
    check_sample_count("x", x.rows, "y", y.rows);
    if (validation) check_sample_count("val_x", val_x.rows, "val_y", val_y.rows);

    run.y = Kind::owned_targets(y);
    if (validation) run.val_y = Kind::owned_targets(val_y);
    // The one choice of the run. The engine takes the common stacks; anything
    // unusual (other layer kinds, widths that do not fit, targets the gradient
    // cannot take) runs the per-layer operations, which also fail where and
    // as the documented steps do.
    run.in_blocks = row_blocks_fit(model.layers, x, validation ? &val_x : nullptr) &&
                    Kind::gradient_rows_fit(run.y, stack_output_width(model.layers, x.cols));
    if (run.in_blocks) {
        // With a validation pass to follow, nothing reads the training pass's
        // ReLU inputs: its backward takes the ReLU outputs.
        run.training = activations_for(x, model.layers.size(), true, !validation);
        if (validation) run.validation = activations_for(val_x, model.layers.size(), false, true);
    } else {
        run.x = to_owned_matrix(x);
        if (validation) run.val_x = to_owned_matrix(val_x);
    }
    // The first pass of the run replaces every stored array before anything
    // can read or save it.
    for (Layer& layer : model.layers) {
        StoredSlots slots = stored_slots(layer);
        for (Matrix* slot : {slots.inputs, slots.activation_inputs, slots.binary_mask})
            if (slot != nullptr) *slot = Matrix();
    }
    return run;
}

// Full-batch training of `model` (the caller's copy) for num_epochs epochs,
// printing progress lines and rewriting the model file whenever the training
// data loss reaches a new low after epoch 1.
template <class Kind>
void train_model(typename Kind::Model& model, DynamicOptimizer& opt, uint16_t num_epochs, uint16_t print_freq,
                 const StridedView<float>& x, const StridedView<typename Kind::Label>& y,
                 const StridedView<float>& val_x, const StridedView<typename Kind::Label>& val_y,
                 const RunHooks& hooks) {
    ProductScratchScope product_scratch;
    for (Layer& layer : model.layers) initialize(layer);
    opt.current_learning_rate = opt.learning_rate;
    TrainingRun<Kind> run = start_run<Kind>(model, num_epochs, print_freq, x, y, val_x, val_y);
    bool validation = run.with_validation;

    bool saves = !model.save_best_params.empty();
    Checkpoint<typename Kind::Model> checkpoint;
    if (saves) {
        const Activations& latest = validation ? run.validation : run.training;
        start_checkpoint(checkpoint, model, hooks, run.in_blocks ? &latest.samples : nullptr);
    }
    float best_loss = 0.0f;
    try {
        for (uint32_t epoch = 1; epoch <= num_epochs; ++epoch) {
            hooks.check_interrupt();
            const Matrix& out = forward_pass(model, run);
            float data_loss = score_pass(model, out, true, epoch, opt, run, best_loss, hooks);
            backward_pass(model, run);
            optimizer_step(opt, model.layers);
            if (validation) {
                const Matrix& val_out = validation_pass(model, run);
                score_pass(model, val_out, false, epoch, opt, run, best_loss, hooks);
            }
            // Strictly lower only: false for NaN, and epoch 1 set best_loss to its own loss.
            if (saves && best_loss > data_loss) {
                take_snapshot(checkpoint, model, latest_stored_slots(model, run));
                best_loss = data_loss;
            }
            if (saves) write_checkpoint_when_due(checkpoint);
        }
    } catch (...) {
        finish_checkpoint_after_failure(checkpoint);
        throw;
    }
    finish_checkpoint(checkpoint);
}
