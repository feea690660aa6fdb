#pragma once
#include "array/array.hpp"

// An element x < 0 becomes +0.0, any other (-0.0 and NaN included) stays; the
// gradient is 0.0 where the input was <= 0 and passes where it was above 0
// or NaN. The loops are the element-wise kernels' relu and relu_gradient,
// which the layers' passes in row blocks share.

Matrix relu_forward(const Matrix& inputs);
// activation_inputs: what relu_forward received; dvalues: gradient w.r.t. its output.
Matrix relu_backward(const Matrix& activation_inputs, const Matrix& dvalues);
