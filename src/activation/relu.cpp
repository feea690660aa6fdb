/*
 * ReLU over whole matrices: forward writes the kernel's result into a new matrix shaped like the
 * input, and backward copies the incoming gradient for the kernel to mask by the stored forward
 * input.
 */
#include "activation/relu.hpp"

#include "array/shape_check.hpp"
#include "kernels/elementwise.hpp"

Matrix relu_forward(const Matrix& inputs) {
    Matrix output(inputs.rows, inputs.cols);
    elementwise().relu(inputs.data.data(), output.data.data(), inputs.size());
    return output;
}

Matrix relu_backward(const Matrix& activation_inputs, const Matrix& dvalues) {
    // The kernel reads activation_inputs with its own column count as row stride, so that matrix
    // may be larger than dvalues; only a smaller one panics.
    require_covers(activation_inputs, dvalues.rows, dvalues.cols);
    Matrix dinputs = dvalues;
    elementwise().relu_gradient(activation_inputs.data.data(), activation_inputs.cols, dinputs.data.data(),
                                dinputs.rows, dinputs.cols);
    return dinputs;
}
