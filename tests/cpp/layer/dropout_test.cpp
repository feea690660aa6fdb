/*
 * Tests the dropout layer and its mask drawing: dropout_initialize flipping the keep probability,
 * dropout_forward in training and inference, dropout_backward reusing the stored mask, and the
 * mask kernel reached through elementwise(). Each test builds a layer with dropout_with_keep and
 * runs a training forward pass before any backward pass, since backward reads binary_mask. Values
 * are checked bit for bit with bits_of, and kept counts against a binomial bound. The mask tests
 * fix one draw with start_dropout_mask and replay it in pieces, which shows each mask value
 * depends only on the draw and its index.
 */
#include "layer/dropout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "matrix_literal.hpp"
#include "panic.hpp"
#include "random.hpp"

namespace {

// dropout_rate is read by the forward pass as the probability of keeping an element: a kept
// element's mask is 1/p, as MaskStatistics checks, hence the helper's name.
Layer dropout_with_keep(float p) {
    Layer layer;
    layer.layer_type = "dropout";
    layer.dropout_rate = p;
    return layer;
}

// Values cycle from -6 to 6 with period 13, so inputs hold zeros and both signs.
Matrix counting(size_t rows, size_t cols) {
    Matrix m(rows, cols);
    for (size_t k = 0; k < m.size(); ++k) m.data[k] = float(k % 13) - 6.0f;
    return m;
}

}  // namespace

// dropout_initialize replaces p by 1 - p; 0.25 and 0.75 are both exact in float, so two calls
// return exactly to the start.
TEST(DropoutInitialize, FlipsRateEachRun) {
    Layer layer = dropout_with_keep(0.25f);
    dropout_initialize(layer);
    EXPECT_EQ(layer.dropout_rate, 0.75f);
    dropout_initialize(layer);
    EXPECT_EQ(layer.dropout_rate, 0.25f);
}

// For each p, 400 x 250 = 100000 elements: every mask entry must be 0 or exactly 1/p, and each
// output must equal input times mask bit for bit.
TEST(DropoutForward, MaskStatistics) {
    for (float p : {0.5f, 0.8f, 0.1f}) {
        Layer layer = dropout_with_keep(p);
        Matrix inputs = counting(400, 250);
        Matrix out = dropout_forward(layer, inputs, true);
        ASSERT_EQ(layer.binary_mask.rows, 400u);
        ASSERT_EQ(layer.binary_mask.cols, 250u);
        size_t kept = 0;
        for (size_t k = 0; k < inputs.size(); ++k) {
            float m = layer.binary_mask.data[k];
            ASSERT_TRUE(m == 0.0f || m == 1.0f / p) << m;
            kept += m != 0.0f;
            ASSERT_EQ(bits_of(out.data[k]), bits_of(inputs.data[k] * m));
        }
        double n = double(inputs.size());
        // Five standard deviations of the binomial count; for p = 0.5 the mean is 50000 and the
        // bound sqrt(100000 * 0.25) * 5, about 790.
        EXPECT_NEAR(double(kept), n * p, 5.0 * std::sqrt(n * p * (1 - p))) << "p=" << p;
        // The forward pass keeps its inputs for the backward pass.
        EXPECT_EQ(layer.inputs, inputs);
    }
}

// The generator advances between training passes, so two 10 x 10 masks at p = 0.5 agree only with
// probability 2^-100.
TEST(DropoutForward, MasksDifferBetweenPasses) {
    Layer layer = dropout_with_keep(0.5f);
    dropout_forward(layer, Matrix(10, 10, 1.0f), true);
    Matrix first = layer.binary_mask;
    dropout_forward(layer, Matrix(10, 10, 1.0f), true);
    EXPECT_NE(layer.binary_mask, first);
}

// With p = 1 each mask entry is 1/1 = 1, so the output is the input unchanged.
TEST(DropoutForward, KeepAllAndKeepNone) {
    Matrix inputs = counting(3, 5);
    Layer keep_all = dropout_with_keep(1.0f);
    EXPECT_EQ(dropout_forward(keep_all, inputs, true), inputs);
    EXPECT_EQ(keep_all.binary_mask, Matrix(3, 5, 1.0f));

    // Keep probability 0 (a drop rate of 1): everything dropped, mask 0.0, no NaN.
    Layer keep_none = dropout_with_keep(0.0f);
    EXPECT_EQ(dropout_forward(keep_none, inputs, true), Matrix(3, 5, 0.0f));
    EXPECT_EQ(keep_none.binary_mask, Matrix(3, 5, 0.0f));
    // Backward multiplies by the stored mask, so a zero mask gives a zero gradient.
    EXPECT_EQ(dropout_backward(keep_none, Matrix(3, 5, 1.0f)), Matrix(3, 5, 0.0f));
}

// Outside training the input comes back unchanged and p is not checked, so even 7 passes; the old
// 1 x 1 mask stays while the inputs are still recorded.
TEST(DropoutForward, InferencePassesThroughAndKeepsMask) {
    Layer layer = dropout_with_keep(7.0f);  // never looked at outside training
    layer.binary_mask = Matrix(1, 1, 2.0f);
    Matrix inputs = counting(2, 3);
    EXPECT_EQ(dropout_forward(layer, inputs, false), inputs);
    EXPECT_EQ(layer.binary_mask, Matrix(1, 1, 2.0f));
    EXPECT_EQ(layer.inputs, inputs);
}

TEST(DropoutForward, ProbabilityOutOfRange) {
    struct Case {
        float p;
        const char* error;
    };
    // NaN fails the lower bound and infinity the upper, and each message names which bound was
    // crossed.
    for (Case c : {Case{-0.5f, "ProbabilityTooSmall"}, Case{std::nanf(""), "ProbabilityTooSmall"},
                   Case{1.5f, "ProbabilityTooLarge"}, Case{INFINITY, "ProbabilityTooLarge"}}) {
        Layer layer = dropout_with_keep(c.p);
        try {
            dropout_forward(layer, Matrix(2, 2), true);
            ADD_FAILURE() << "no panic for " << c.p;
        } catch (const Panic& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// A gradient of ones times the mask is the mask itself.
TEST(DropoutBackward, ReturnsMaskForUnitGradient) {
    Layer layer = dropout_with_keep(0.5f);
    dropout_forward(layer, counting(20, 20), true);
    EXPECT_EQ(dropout_backward(layer, Matrix(20, 20, 1.0f)), layer.binary_mask);
}

// A fresh layer's mask is empty, so any gradient is larger than it; a gradient larger in either
// axis panics too.
TEST(DropoutBackward, SmallerMaskPanics) {
    Layer layer = dropout_with_keep(0.5f);
    EXPECT_THROW(dropout_backward(layer, Matrix(1, 1)), Panic);  // no training pass yet
    layer.binary_mask = Matrix(2, 2, 2.0f);
    EXPECT_THROW(dropout_backward(layer, Matrix(3, 2)), Panic);
    EXPECT_THROW(dropout_backward(layer, Matrix(2, 3)), Panic);
}

// For p of exactly 0 or 1 the mask is filled with p itself and nothing is drawn: the thread
// generator's bytes are the same before and after.
TEST(DropoutMask, ExactProbabilitiesDrawNothing) {
    ThreadGenerator& g = thread_generator();
    ThreadGenerator before = g;
    for (float p : {0.0f, 1.0f}) {
        MaskDraw draw = start_dropout_mask(dropout_with_keep(p));
        std::vector<float> mask(100);
        elementwise().dropout_mask(draw, 0, mask.size(), mask.data());
        EXPECT_EQ(mask, std::vector<float>(100, p)) << "p=" << p;
    }
    EXPECT_EQ(std::memcmp(&before, &g, sizeof g), 0);
}

// 200000 elements for each p; for p = 0.001 the mean is 200 and the bound 5 * sqrt(199.8), about
// 71.
TEST(DropoutMask, FrequencyMatchesProbability) {
    for (float p : {0.5f, 0.1f, 0.999f, 0.001f}) {  // the last below 2^-9: 53 bits an element
        std::vector<float> mask(200000);
        elementwise().dropout_mask(start_dropout_mask(dropout_with_keep(p)), 0, mask.size(), mask.data());
        size_t kept = 0;
        for (float m : mask) kept += m != 0.0f;
        double n = double(mask.size());
        EXPECT_NEAR(double(kept), n * p, 5.0 * std::sqrt(n * p * (1 - p))) << "p=" << p;
    }
}

// The same draw is filled whole and in pieces of 37 starting at 0, 37, 74 and so on, the last
// piece 1001 - 999 = 2 long; equal results mean a call's start offset changes no value.
TEST(DropoutMask, PiecesAtAnyOffsetMatchTheWhole) {
    for (float p : {0.5f, 0.001f}) {  // two elements a hash, one element a hash
        MaskDraw draw = start_dropout_mask(dropout_with_keep(p));
        std::vector<float> whole(1001), pieces(1001);
        elementwise().dropout_mask(draw, 0, whole.size(), whole.data());
        for (size_t first = 0; first < pieces.size(); first += 37)  // odd and even starts
            elementwise().dropout_mask(draw, first, std::min<size_t>(37, pieces.size() - first), pieces.data() + first);
        EXPECT_EQ(pieces, whole) << "p=" << p;
    }
}
