#pragma once
#include "layer/layer.hpp"
#include "optimizer/dyn_optimizer.hpp"

// The arithmetic per element is the element-wise kernels' adam and tf_adam
// (kernels/elementwise/kernels.inc); here are the scalars of each step.
void adam_update(const DynamicOptimizer& opt, Layer& layer);
void tf_adam_update(const DynamicOptimizer& opt, Layer& layer);
