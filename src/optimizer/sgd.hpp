#pragma once
#include "layer/layer.hpp"
#include "optimizer/dyn_optimizer.hpp"

// The arithmetic per element is the element-wise kernels' sgd.
void sgd_update(const DynamicOptimizer& opt, Layer& layer);
