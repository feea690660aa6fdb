/*
 * Tests the string-dispatched layer functions: initialize, forward and backward act only for the
 * exact type names "dense" and "dropout" and the exact activation "relu", and any other name
 * leaves a layer as it was or gives an empty matrix. Worked cases check that ReLU's mask is
 * applied to the gradient before the dense or dropout step, and a finite-difference test checks
 * the dense + ReLU gradients numerically.
 */
#include "dyn_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "matrix_literal.hpp"
#include "panic.hpp"

namespace {

Layer dense_relu() {
    Layer layer;
    layer.layer_type = "dense";
    layer.activation_type = "relu";
    layer.n_inputs = 2;
    layer.n_neurons = 3;
    layer.weights = matrix_of({{1, 0, 2}, {0, 1, 3}});
    layer.biases = {0.5f, -3.0f, -1.0f};  // output [[1.5, -1, 7]] for inputs [[1, 2]]
    return layer;
}

}  // namespace

TEST(Initialize, DispatchesOnLayerType) {
    Layer dense;
    dense.layer_type = "dense";
    dense.n_inputs = 2;
    dense.n_neurons = 3;
    initialize(dense);
    EXPECT_EQ(dense.weights.rows, 2u);
    // A dense layer gets n_inputs rows of weights and n_neurons zero biases.
    EXPECT_EQ(dense.biases, Vector(3, 0.0f));

    Layer dropout;
    dropout.layer_type = "dropout";
    dropout.dropout_rate = 0.25f;
    initialize(dropout);
    // initialize replaces a dropout rate of 0.25 by 0.75.
    EXPECT_EQ(dropout.dropout_rate, 0.75f);

    // Names differing in case, with a trailing space, or naming an activation are not layer types,
    // so initialize changes nothing.
    for (const char* type : {"", "Dense", "dropout ", "relu"}) {
        Layer inert;
        inert.layer_type = type;
        inert.n_inputs = 2;
        inert.n_neurons = 2;
        inert.dropout_rate = 0.25f;
        Layer before = inert;
        initialize(inert);
        EXPECT_EQ(inert, before) << type;
    }
}

TEST(Forward, ReluAfterDenseKeepsPreActivation) {
    Layer layer = dense_relu();
    Matrix out = forward(layer, matrix_of({{1, 2}}), false);
    EXPECT_EQ(out, matrix_of({{1.5f, 0, 7}}));
    // activation_inputs holds the output before ReLU, the -1 included, and inputs holds the
    // layer's input.
    EXPECT_EQ(layer.activation_inputs, matrix_of({{1.5f, -1, 7}}));
    EXPECT_EQ(layer.inputs, matrix_of({{1, 2}}));

    // Any activation other than exactly "relu" passes the dense output through and leaves
    // activation_inputs untouched.
    for (const char* activation : {"linear", "softmax", "", "ReLU"}) {
        layer.activation_type = activation;
        layer.activation_inputs = Matrix();
        EXPECT_EQ(forward(layer, matrix_of({{1, 2}}), true), matrix_of({{1.5f, -1, 7}})) << activation;
        EXPECT_EQ(layer.activation_inputs, Matrix()) << activation;
    }
}

TEST(Backward, ReluGradientComesBeforeTheDenseStep) {
    Layer layer = dense_relu();
    forward(layer, matrix_of({{1, 2}}), true);
    Matrix dinputs = backward(layer, matrix_of({{1, 1, 1}}));
    // The dense step sees [[1, 0, 1]]: the ReLU zeroed the column whose output was -1.
    EXPECT_EQ(layer.dweights, matrix_of({{1, 0, 1}, {2, 0, 2}}));
    EXPECT_EQ(layer.dbiases, (Vector{1, 0, 1}));
    // Each weight row times [1, 0, 1]: [1, 0, 2] gives 3 and [0, 1, 3] gives 3.
    EXPECT_EQ(dinputs, matrix_of({{3, 3}}));
}

TEST(Backward, ReluGradientComesBeforeTheDropoutStep) {
    Layer layer;
    layer.layer_type = "dropout";
    layer.activation_type = "relu";
    // At rate 1.0 the dropout step leaves the values as they are here, so only the ReLU mask acts:
    // -2 becomes 0 going forward, and its gradient of 5 becomes 0 going back.
    layer.dropout_rate = 1.0f;
    Matrix out = forward(layer, matrix_of({{-2, 3}}), true);
    EXPECT_EQ(out, matrix_of({{0, 3}}));
    EXPECT_EQ(backward(layer, matrix_of({{5, 6}})), matrix_of({{0, 6}}));
}

TEST(InertLayer, ForwardAndBackwardGiveEmpty) {
    for (const char* activation : {"", "relu"}) {
        Layer layer;
        layer.layer_type = "conv";
        layer.activation_type = activation;
        // An unknown type gives an empty output and records no inputs, whether or not it has an
        // activation.
        EXPECT_EQ(forward(layer, matrix_of({{1, 2}}), true), Matrix()) << activation;
        EXPECT_EQ(layer.inputs, Matrix());
        EXPECT_EQ(backward(layer, Matrix()), Matrix()) << activation;
    }
    Layer plain;
    plain.layer_type = "";
    EXPECT_EQ(backward(plain, matrix_of({{1, 2}})), Matrix());

    // The next dense layer cannot take the empty output.
    Layer dense = dense_relu();
    EXPECT_THROW(forward(dense, Matrix(), true), Panic);
}

TEST(Backward, DenseReluMatchesFiniteDifferences) {
    // Away from ReLU's kink every pre-activation is at least 0.2 from 0, and a
    // step of 0.01 moves none of them by more than 0.04; dense + ReLU is then
    // linear in each parameter and central differences are exact up to rounding.
    Layer layer;
    layer.layer_type = "dense";
    layer.activation_type = "relu";
    layer.weights = Matrix(3, 4);
    // (k * 7 % 11) - 5 over 4 gives weights in quarter steps from -1.25 to 1.25.
    for (size_t k = 0; k < 12; ++k) layer.weights.data[k] = float(int(k * 7 % 11) - 5) / 4.0f;
    layer.biases = {0.3f, -0.4f, 0.1f, 0.45f};
    Matrix inputs = matrix_of({{1.0f, -0.5f, 2.0f}, {-1.5f, 0.75f, 0.25f}});
    Matrix upstream = matrix_of({{0.5f, -1.0f, 2.0f, 0.25f}, {1.5f, 0.75f, -0.5f, 1.0f}});

    // The loss is the dot product of the output with upstream, so its gradient is what backward
    // computes from upstream. It runs forward on a copy so the layer's cached state stays as
    // backward left it.
    auto loss = [&](const Matrix& x) {
        Layer copy = layer;
        Matrix out = forward(copy, x, true);
        double sum = 0;
        for (size_t k = 0; k < out.size(); ++k) sum += double(out.data[k]) * upstream.data[k];
        return sum;
    };

    Matrix dinputs = [&] {
        // forward must come first: it fills the inputs and activation_inputs that backward reads.
        forward(layer, inputs, true);
        return backward(layer, upstream);
    }();
    size_t active = 0;
    for (float z : layer.activation_inputs.data) {
        ASSERT_GE(std::fabs(z), 0.2f) << "too close to the kink";
        active += z > 0;
    }
    ASSERT_GT(active, 0u);
    ASSERT_LT(active, layer.activation_inputs.size());  // some gradients must be cut

    // Perturbs one float, returns the central difference of the loss.
    auto central = [&](float& value, const Matrix& x) {
        float original = value;
        float up = original + 0.01f, down = original - 0.01f;
        value = up;
        double plus = loss(x);
        value = down;
        double minus = loss(x);
        value = original;
        // Dividing by the actual difference between up and down, not 0.02, allows for the rounding
        // of the two float steps.
        return (plus - minus) / (double(up) - double(down));
    };

    double gradient_size = 0;
    for (size_t k = 0; k < layer.weights.size(); ++k) {
        double expected = central(layer.weights.data[k], inputs);
        EXPECT_NEAR(layer.dweights.data[k], expected, 1e-3) << "weight " << k;
        gradient_size += std::fabs(expected);
    }
    for (size_t j = 0; j < layer.biases.size(); ++j)
        EXPECT_NEAR(layer.dbiases[j], central(layer.biases[j], inputs), 1e-3) << "bias " << j;
    // Inputs are perturbed in a copy, which is also the matrix passed to the loss.
    Matrix x = inputs;
    for (size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(dinputs.data[k], central(x.data[k], x), 1e-3) << "input " << k;
    EXPECT_GT(gradient_size, 1.0);  // an all-zero gradient cannot pass
}
