/*
 * Applies one Adam step to a layer's weights and biases, in two forms that differ in where the
 * bias corrections go. Each form first creates missing optimiser state at zero, checks every
 * gradient and state array against its parameter's shape, and then derives the step's scalars from
 * the optimiser. The weights are split into chunks updated in parallel by the element-wise kernel;
 * the biases then go through the same kernel in one call.
 */
#include "optimizer/adam.hpp"

#include <cmath>

#include "kernels/elementwise.hpp"
#include "array/shape_check.hpp"
#include "pool/thread_pool.hpp"

namespace {

// Weights updated per task of the pool: every element is updated by itself,
// so the split changes no result.
constexpr size_t parameters_per_task = 32768;

// t = iterations + 1 in 32-bit integers (wrapping), then as a float.
float step_number(int32_t iterations) { return float(int32_t(uint32_t(iterations) + 1u)); }

// Panics unless every gradient and every state array matches its parameter, so the kernels can
// index all four arrays of one parameter by the same offset.
void require_state_shapes(const Layer& layer) {
    require_same_shape(layer.dweights, "dweights", layer.weights, "weights");
    require_same_shape(layer.weight_momentums, "weight_momentums", layer.weights, "weights");
    require_same_shape(layer.weight_cache, "weight_cache", layer.weights, "weights");
    require_same_length(layer.dbiases, "dbiases", layer.biases, "biases");
    require_same_length(layer.bias_momentums, "bias_momentums", layer.biases, "biases");
    require_same_length(layer.bias_cache, "bias_cache", layer.biases, "biases");
}

}  // namespace

void adam_update(const DynamicOptimizer& opt, Layer& layer) {
    // A 0 x 0 weight cache is taken as "never updated": all four state arrays are then reset to
    // zeros together, even if the momentums already held values.
    if (layer.weight_cache.rows == 0 && layer.weight_cache.cols == 0) {
        layer.weight_momentums = Matrix(layer.weights.rows, layer.weights.cols);
        layer.weight_cache = Matrix(layer.weights.rows, layer.weights.cols);
        layer.bias_momentums.assign(layer.biases.size(), 0.0f);
        layer.bias_cache.assign(layer.biases.size(), 0.0f);
    }
    require_state_shapes(layer);
    // For example, iterations 0 gives t = 1, so with beta_1 = 0.9 the first correction is 1 - 0.9
    // = 0.1.
    float t = step_number(opt.iterations);
    AdamStep c;
    c.beta_1 = opt.beta_1;
    c.one_minus_beta_1 = 1.0f - opt.beta_1;
    c.beta_1_correction = 1.0f - powf(opt.beta_1, t);
    c.beta_2 = opt.beta_2;
    c.one_minus_beta_2 = 1.0f - opt.beta_2;
    c.beta_2_correction = 1.0f - powf(opt.beta_2, t);
    c.negative_lr = -opt.current_learning_rate;
    c.epsilon = opt.epsilon;
    const ElementwiseKernels& kernels = elementwise();
    // For example, 100000 weights make four chunks: three of 32768 and a last one starting at
    // 98304 with 1696 elements.
    parallel_chunks(layer.weights.size(), parameters_per_task, [&](size_t first, size_t count) {
        kernels.adam(c, count, layer.dweights.data.data() + first, layer.weight_momentums.data.data() + first,
                     layer.weight_cache.data.data() + first, layer.weights.data.data() + first);
    });
    // Runs on the calling thread only after every weight chunk has finished, since parallel_chunks
    // returns once all its tasks are done.
    kernels.adam(c, layer.biases.size(), layer.dbiases.data(), layer.bias_momentums.data(), layer.bias_cache.data(),
                 layer.biases.data());
}

void tf_adam_update(const DynamicOptimizer& opt, Layer& layer) {
    const Matrix& weights = layer.weights;
    // Unlike adam_update, each missing state array is created on its own, so state that is already
    // present is kept.
    if (layer.weight_cache.rows == 0 && layer.weight_cache.cols == 0)
        layer.weight_cache = Matrix(weights.rows, weights.cols);
    if (layer.weight_momentums.rows == 0 && layer.weight_momentums.cols == 0)
        layer.weight_momentums = Matrix(weights.rows, weights.cols);
    if (layer.bias_momentums.empty()) layer.bias_momentums.assign(layer.biases.size(), 0.0f);
    if (layer.bias_cache.empty()) layer.bias_cache.assign(layer.biases.size(), 0.0f);
    require_state_shapes(layer);
    float t = step_number(opt.iterations);
    TfAdamStep c;
    c.beta_1 = opt.beta_1;
    c.one_minus_beta_1 = 1.0f - opt.beta_1;
    c.beta_2 = opt.beta_2;
    c.one_minus_beta_2 = 1.0f - opt.beta_2;
    // Both corrections are folded into the rate. With t = 1, beta_1 = 0.9, beta_2 = 0.999 and a
    // rate of 0.001: sqrt(0.001) * 0.001 / 0.1 ≈ 3.16e-4.
    c.lr_t = (sqrtf(1.0f - powf(opt.beta_2, t)) * opt.current_learning_rate) / (1.0f - powf(opt.beta_1, t));
    c.epsilon = opt.epsilon;
    const ElementwiseKernels& kernels = elementwise();
    parallel_chunks(layer.weights.size(), parameters_per_task, [&](size_t first, size_t count) {
        kernels.tf_adam(c, count, layer.dweights.data.data() + first, layer.weight_momentums.data.data() + first,
                        layer.weight_cache.data.data() + first, layer.weights.data.data() + first);
    });
    kernels.tf_adam(c, layer.biases.size(), layer.dbiases.data(), layer.bias_momentums.data(),
                    layer.bias_cache.data(), layer.biases.data());
}
