/*
 * Declares one function that takes a const Matrix and returns a Matrix.
 */
#pragma once
#include "array/array.hpp"

Matrix linear_forward(const Matrix& inputs);
