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

constexpr const char* kNames[] = {"baseline", "avx2", "avx512"};

}  // namespace

const Target active = choose();

}  // namespace tarnwick::simd

// Read through ctypes by the tests and the benchmark: the target this process
// runs, and the targets the build holds.
#define TW_NAME_OF(target) " " #target
extern "C" __attribute__((visibility("default"))) const char* const tarnwick_active_target =
    tarnwick::simd::kNames[static_cast<int>(tarnwick::simd::active)];
extern "C" __attribute__((visibility("default"))) const char tarnwick_compiled_targets[] =
    TW_FOR_EACH_TARGET(TW_NAME_OF);
