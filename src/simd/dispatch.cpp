#include "simd/targets.h"

namespace tarnwick::simd {

#if defined(TW_HAVE_AVX2_TARGET)
// libgcc's check also confirms that the OS saves the YMM registers.
const bool use_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#else
const bool use_avx2 = false;
#endif

}  // namespace tarnwick::simd
