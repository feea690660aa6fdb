/*
 * Builds the list of kernel tables this CPU runs, from the baseline up to the widest, and hands
 * out the widest one for every element-wise pass.
 */
#include "kernels/elementwise.hpp"

#include "kernels/cpu_level.hpp"
#include "switches.hpp"

namespace elementwise_baseline {
extern const ElementwiseKernels kernels;
}
#if defined(__x86_64__)
namespace elementwise_x86_64_v3 {
extern const ElementwiseKernels kernels;
}
namespace elementwise_x86_64_v4 {
extern const ElementwiseKernels kernels;
}
#endif

ElementwiseVariants supported_elementwise_variants() {
    ElementwiseVariants supported{{&elementwise_baseline::kernels, nullptr, nullptr}, 1};
#if defined(__x86_64__)
    // runs_x86_64_v4 requires v3 as well, so v4 is only added after v3, the widest ends up last,
    // and the three slots are enough.
    if (runs_x86_64_v3()) supported.variants[supported.count++] = &elementwise_x86_64_v3::kernels;
    if (runs_x86_64_v4()) supported.variants[supported.count++] = &elementwise_x86_64_v4::kernels;
#endif
    return supported;
}

const ElementwiseKernels& elementwise() {
    if (test_switches.elementwise_variant != nullptr) return *test_switches.elementwise_variant;
    // Found once, on first use, after the test switch above, which is checked on every call and
    // can override it.
    static const ElementwiseKernels* const widest = [] {
        ElementwiseVariants supported = supported_elementwise_variants();
        return supported.variants[supported.count - 1];
    }();
    return *widest;
}
