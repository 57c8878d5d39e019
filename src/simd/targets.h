// The instruction sets every kernel source is compiled for, and the run-time
// choice between them. Kernel families declare their entry points once per
// target with TW_FOR_EACH_TARGET and call them through TW_DISPATCH.
#pragma once

#if defined(__x86_64__) && !defined(TW_FORCE_BASELINE)
#define TW_HAVE_AVX2_TARGET 1
#define TW_FOR_EACH_TARGET(X) X(baseline) X(avx2)
#else
#define TW_FOR_EACH_TARGET(X) X(baseline)
#endif

namespace tarnwick::simd {

// True when the CPU runs AVX2 and FMA; read once at load time.
extern const bool use_avx2;

}  // namespace tarnwick::simd

#if defined(TW_HAVE_AVX2_TARGET)
#define TW_DISPATCH(fn, ...)                                     \
    (::tarnwick::simd::use_avx2 ? ::tarnwick::avx2::fn(__VA_ARGS__) \
                                : ::tarnwick::baseline::fn(__VA_ARGS__))
#else
#define TW_DISPATCH(fn, ...) ::tarnwick::baseline::fn(__VA_ARGS__)
#endif
