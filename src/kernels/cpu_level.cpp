#include "kernels/cpu_level.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// The features of x86-64-v3 and -v4 that the compiled loops can use (they use
// none of v3's LZCNT, MOVBE or F16C, which not every compiler can test);
// the checks include the operating system's support for the wider registers.
// Read with CPUID and XGETBV rather than __builtin_cpu_supports, whose run-time
// half lives in libgcc, which zig's runtime library does not have.
#if defined(__x86_64__)
namespace {

struct Cpuid {
    unsigned ecx1 = 0, ebx7 = 0;  // leaf 1's ECX, leaf 7's EBX
    unsigned long long xcr0 = 0;  // register state the OS saves (0 without OSXSAVE)
};

Cpuid read_cpuid() {
    Cpuid id;
    unsigned eax, ebx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &id.ecx1, &edx)) return id;
    unsigned ecx7;
    if (!__get_cpuid_count(7, 0, &eax, &id.ebx7, &ecx7, &edx)) id.ebx7 = 0;
    if (id.ecx1 & bit_OSXSAVE) {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        id.xcr0 = (static_cast<unsigned long long>(high) << 32) | low;
    }
    return id;
}

bool has_all(unsigned word, unsigned bits) { return (word & bits) == bits; }

}  // namespace
#endif

bool runs_x86_64_v3() {
#if defined(__x86_64__)
    static const Cpuid id = read_cpuid();
    return has_all(static_cast<unsigned>(id.xcr0), 0x6) &&  // XMM and YMM state
           has_all(id.ecx1, bit_AVX | bit_FMA) && has_all(id.ebx7, bit_AVX2 | bit_BMI | bit_BMI2);
#else
    return false;
#endif
}

bool runs_x86_64_v4() {
#if defined(__x86_64__)
    static const Cpuid id = read_cpuid();
    return runs_x86_64_v3() && has_all(static_cast<unsigned>(id.xcr0), 0xe6) &&  // and opmask, ZMM state
           has_all(id.ebx7, bit_AVX512F | bit_AVX512BW | bit_AVX512CD | bit_AVX512DQ | bit_AVX512VL);
#else
    return false;
#endif
}
