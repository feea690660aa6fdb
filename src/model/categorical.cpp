/*
 * Implements classification training and evaluation. CategoricalKind supplies the hooks that
 * train_model's shared loop calls: a forward through the layers with an optional softmax, arg-max
 * predictions, cross-entropy loss and gradient, and their row-block forms. Evaluation runs one
 * inference forward over the validation set and prints a line per sample with the model's
 * certainty of the true class, then a summary percentage. Loss and accuracy give 0 when loss_type
 * or acc_type holds any other text.
 */
#include "model/categorical.hpp"

#include "accuracy/categorical.hpp"
#include "activation/softmax.hpp"
#include "loss/categorical_crossentropy.hpp"
#include "model/training.hpp"

CategoricalModel create_categorical_model(const std::string& output_type,
                                          const std::string& save_best_params) {
    CategoricalModel model;
    model.output_type = output_type;
    model.save_best_params = save_best_params;
    return model;
}

namespace {

// What makes the shared training loop a classification loop.
struct CategoricalKind {
    using Model = CategoricalModel;
    using Label = int32_t;
    using Targets = LabelVector;
    using Predictions = LabelVector;

    static LabelVector owned_targets(const StridedView<int32_t>& view) {
        return to_owned_labels(view);
    }

    // The layers, then the softmax when output_type asks for it.
    static Matrix forward(CategoricalModel& model, const Matrix& inputs, bool training) {
        Matrix out = layers_forward(model.layers, inputs, training);
        // Any output_type other than exactly "softmax" returns the layers' output as it is.
        if (model.output_type == "softmax") return softmax_forward(out);
        return out;
    }

    static LabelVector predictions(const CategoricalModel& model, const Matrix& out) {
        return predicted_classes(model.output_type, out);
    }

    // Taken from the whole output, not from the predicted classes.
    static float data_loss(const CategoricalModel& model, const Matrix& out, const LabelVector&,
                           const LabelVector& y) {
        if (model.loss_type != "categorical_crossentropy") return 0.0f;
        return categorical_crossentropy_loss(out, y);
    }

    static float accuracy(const CategoricalModel& model, const LabelVector& predictions,
                          const LabelVector& y) {
        if (model.acc_type != "categorical") return 0.0f;
        return categorical_accuracy(predictions, y);
    }

    static Matrix loss_gradient(const Matrix& out, const LabelVector& y) {
        return categorical_crossentropy_gradient(out, y);
    }

    static bool gradient_rows_fit(const LabelVector& y, size_t output_columns) {
        // The row gradient form does not check targets, so this tells whether every class fits the
        // output's columns.
        return classes_in_range(y, output_columns);
    }

    static const Matrix& output_of(const CategoricalModel& model, const Activations& pass) {
        // With softmax, the pass holds the probabilities in model_output; otherwise the last
        // layer's output is the model's output.
        return model.output_type == "softmax" ? pass.model_output : pass.outputs.back();
    }

    static void output_rows(const CategoricalModel& model, Activations& pass, size_t first, size_t count) {
        // Without softmax there is nothing to compute, because output_of reads the last layer's
        // output directly.
        if (model.output_type == "softmax") softmax_forward_rows(pass.outputs.back(), pass.model_output, first, count);
    }

    static void loss_gradient_rows(const Matrix& out, const LabelVector& y, Matrix& gradient, size_t first,
                                   size_t count) {
        categorical_crossentropy_gradient_rows(out, y, gradient, first, count);
    }
};

// Evaluation looks for Ctrl-C every this many printed lines.
constexpr size_t lines_between_interrupt_checks = 4096;

// out[sample][target] * 100: how sure the model is of the true class.
float certainty_of(const Matrix& out, size_t sample, int32_t target) {
    // A negative class or one past the output's columns stops evaluation, naming the sample.
    if (target < 0 || size_t(target) >= out.cols)
        throw Panic("class index " + std::to_string(target) + " of sample " +
                    std::to_string(sample) + " is out of range for " + std::to_string(out.cols) +
                    " output columns");
    // For example, a probability of 0.93 prints as 93.
    return out.at(sample, size_t(target)) * 100.0f;
}

}  // namespace

void train_categorical_model(CategoricalModel model, DynamicOptimizer opt, uint16_t num_epochs,
                             uint16_t print_freq, const StridedView<float>& x,
                             const StridedView<int32_t>& y, const StridedView<float>& val_x,
                             const StridedView<int32_t>& val_y, const RunHooks& hooks) {
    train_model<CategoricalKind>(model, opt, num_epochs, print_freq, x, y, val_x, val_y, hooks);
}

void evaluate_categorical_model(CategoricalModel model, const StridedView<float>& val_x_view,
                                const StridedView<int32_t>& val_y_view, const RunHooks& hooks) {
    // The sample counts are compared before either set is copied.
    check_sample_count("val_x", val_x_view.rows, "val_y", val_y_view.rows);
    Matrix val_x = to_owned_matrix(val_x_view);
    LabelVector val_y = to_owned_labels(val_y_view);
    // training is false, so dropout layers pass their inputs through and draw no mask.
    Matrix out = CategoricalKind::forward(model, val_x, false);
    LabelVector predictions = CategoricalKind::predictions(model, out);

    size_t correct = 0;
    for (size_t i = 0; i < predictions.size(); ++i) {
        // Interrupts are checked at samples 0, 4096, 8192 and so on.
        if (i % lines_between_interrupt_checks == 0) hooks.check_interrupt();
        if (i >= val_y.size()) panic_index(val_y.size(), i);
        int32_t target = val_y[i];
        float certainty = certainty_of(out, i, target);
        print_line(categorical_sample_line(target, predictions[i], certainty), hooks);
        if (predictions[i] == target) correct += 1;
    }
    float percent = 0.0f;
    // Any other acc_type prints 0.
    if (model.acc_type == "categorical")
        percent = (float(correct) / float(predictions.size())) * 100.0f;
    print_line(categorical_summary_line(percent), hooks);
}
