#include "simd/targets.h"

namespace tarnwick::simd {
namespace {

// libgcc's checks also confirm that the OS saves the registers each target
// uses (XCR0: the YMM state for AVX2; the opmask and ZMM state for AVX-512).
Target choose() {
#if defined(TW_WITH_AVX2) || defined(TW_WITH_AVX512)
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
#if defined(TW_WITH_AVX512)
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw"))
        return Target::avx512;
#endif
#if defined(TW_WITH_AVX2)
    if (avx2) return Target::avx2;
#endif
    return Target::baseline;
}

}  // namespace

const Target active = choose();

}  // namespace tarnwick::simd
