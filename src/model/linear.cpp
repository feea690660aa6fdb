/*
 * Builds, trains and evaluates the regression model. Training passes LinearKind to the shared
 * train_model template, which calls its static members for the forward pass, predictions, loss,
 * accuracy and gradients. Evaluation runs a single non-training forward pass over owned copies of
 * the validation arrays. It prints one line per sample, then a summary with the mean absolute
 * error and the percentage of predictions within acc_precision of their targets.
 */
#include "model/linear.hpp"

#include <cmath>

#include "accuracy/linear.hpp"
#include "activation/linear.hpp"
#include "loss/mean_squared_error.hpp"
#include "model/training.hpp"

// Only output_type and save_best_params are set here: layers start empty, and loss type, accuracy
// type and precision keep the defaults from LinearModel.
LinearModel create_linear_model(const std::string& output_type, const std::string& save_best_params) {
    LinearModel model;
    model.output_type = output_type;
    model.save_best_params = save_best_params;
    return model;
}

namespace {

// What makes the shared training loop a regression loop.
struct LinearKind {
    using Model = LinearModel;
    using Label = float;
    using Targets = Vector;
    using Predictions = Vector;

    static Vector owned_targets(const StridedView<float>& view) { return to_owned_vector(view); }

    // The layers, then the linear output step when output_type asks for it.
    static Matrix forward(LinearModel& model, const Matrix& inputs, bool training) {
        Matrix out = layers_forward(model.layers, inputs, training);
        // Any other output_type returns the layers' output unchanged.
        if (model.output_type == "linear") return linear_forward(out);
        return out;
    }

    // The first output column; nothing unless the output step is "linear".
    static Vector predictions(const LinearModel& model, const Matrix& out) {
        if (model.output_type != "linear") return {};
        // A matrix with rows but no columns has no first column to read. Zero rows with zero
        // columns instead gives an empty vector.
        if (out.rows > 0 && out.cols == 0)
            throw Panic("a linear model needs at least one output column, but the output is " +
                        std::to_string(out.rows) + " x 0");
        Vector first_column(out.rows);
        for (size_t i = 0; i < out.rows; ++i) first_column[i] = out.at(i, 0);
        return first_column;
    }

    static float data_loss(const LinearModel& model, const Matrix&, const Vector& predictions,
                           const Vector& y) {
        return mean_squared_error_loss(model.loss_type, predictions, y);
    }

    static float accuracy(const LinearModel& model, const Vector& predictions, const Vector& y) {
        // Any other acc_type reports 0 rather than failing.
        if (model.acc_type != "linear") return 0.0f;
        return linear_accuracy(predictions, y, model.acc_precision);
    }

    static Matrix loss_gradient(const Matrix& out, const Vector& y) { return mean_squared_error_gradient(out, y); }

    // This kind accepts every row count, so it always answers true.
    static bool gradient_rows_fit(const Vector&, size_t) { return true; }
    // linear_forward's copy would be identical to its argument, and nothing writes either.
    static const Matrix& output_of(const LinearModel&, const Activations& pass) { return pass.outputs.back(); }
    // There is nothing to fill, because output_of reads the last layer's output directly.
    static void output_rows(const LinearModel&, Activations&, size_t, size_t) {}
    // Only rows first .. first + count - 1 of gradient are written, so the gradient can be filled
    // one row range at a time.
    static void loss_gradient_rows(const Matrix& out, const Vector& y, Matrix& gradient, size_t first,
                                   size_t count) {
        mean_squared_error_gradient_rows(out, y, gradient, first, count);
    }
};

// Evaluation looks for Ctrl-C every this many printed lines.
constexpr size_t lines_between_interrupt_checks = 4096;

}  // namespace

void train_linear_model(LinearModel model, DynamicOptimizer opt, uint16_t num_epochs,
                        uint16_t print_freq, const StridedView<float>& x,
                        const StridedView<float>& y, const StridedView<float>& val_x,
                        const StridedView<float>& val_y, const RunHooks& hooks) {
    train_model<LinearKind>(model, opt, num_epochs, print_freq, x, y, val_x, val_y, hooks);
}

void evaluate_linear_model(LinearModel model, const StridedView<float>& val_x_view,
                           const StridedView<float>& val_y_view, const RunHooks& hooks) {
    check_sample_count("val_x", val_x_view.rows, "val_y", val_y_view.rows);
    Matrix val_x = to_owned_matrix(val_x_view);
    Vector val_y = to_owned_vector(val_y_view);
    Matrix out = LinearKind::forward(model, val_x, false);
    Vector predictions = LinearKind::predictions(model, out);

    size_t hits = 0;
    float error_sum = 0.0f;
    for (size_t i = 0; i < predictions.size(); ++i) {
        // The check runs at i = 0, 4096, 8192, and so on, so even a one-sample run checks once
        // before printing.
        if (i % lines_between_interrupt_checks == 0) hooks.check_interrupt();
        // check_sample_count compared the input row counts, but predictions come from the output's
        // rows, so each index is still checked against val_y.
        if (i >= val_y.size()) panic_index(val_y.size(), i);
        float error = std::fabs(val_y[i] - predictions[i]);
        print_line(linear_sample_line(val_y[i], predictions[i], error), hooks);
        // An error equal to the precision counts as a hit. For example, target 3.0, prediction 2.0
        // and precision 1.0 gives error 1.0, which is a hit.
        if (error <= model.acc_precision) hits += 1;
        error_sum = error_sum + error;
    }
    // The figure printed after "Validation MSE: " is the mean absolute error; the
    // line keeps its established wording because scripts read it.
    float count = float(predictions.size());
    // With no predictions, whether from zero rows or an output_type other than "linear", count is
    // 0 and both divisions give NaN.
    float mean_error = error_sum / count;
    // For example, 3 hits out of 4 predictions gives 0.75 * 100 = 75.
    float percent = (float(hits) / count) * 100.0f;
    print_line(linear_summary_line(mean_error, percent), hooks);
}
