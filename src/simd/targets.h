// The instruction sets every kernel source is compiled for, and the run-time
// choice between them. The build names the targets it compiles besides the
// baseline (TW_WITH_AVX2, TW_WITH_AVX512). Kernel families declare their
// entry points once per target with TW_FOR_EACH_TARGET and call them through
// TW_DISPATCH.
#pragma once

#if defined(TW_WITH_AVX2)
#define TW_IF_AVX2(X) X(avx2)
#else
#define TW_IF_AVX2(X)
#endif
#if defined(TW_WITH_AVX512)
#define TW_IF_AVX512(X) X(avx512)
#else
#define TW_IF_AVX512(X)
#endif

#define TW_FOR_EACH_TARGET(X) X(baseline) TW_IF_AVX2(X) TW_IF_AVX512(X)

namespace tarnwick::simd {

enum class Target { baseline, avx2, avx512 };

// The widest compiled target the CPU and the OS run; chosen once at load time.
extern const Target active;

}  // namespace tarnwick::simd

// Kernels (compiled with TW_TARGET) declare every known target and never
// dispatch: only the binding layer knows which targets the build holds.
#if !defined(TW_TARGET)
// One arm of the choice: the call on `target` when it is the active one.
#define TW_CALL_IF_ACTIVE(target, fn, ...)                             \
    ::tarnwick::simd::active == ::tarnwick::simd::Target::target        \
        ? ::tarnwick::target::fn(__VA_ARGS__) :

#if defined(TW_WITH_AVX512)
#define TW_TRY_AVX512(fn, ...) TW_CALL_IF_ACTIVE(avx512, fn, __VA_ARGS__)
#else
#define TW_TRY_AVX512(fn, ...)
#endif
#if defined(TW_WITH_AVX2)
#define TW_TRY_AVX2(fn, ...) TW_CALL_IF_ACTIVE(avx2, fn, __VA_ARGS__)
#else
#define TW_TRY_AVX2(fn, ...)
#endif

#define TW_DISPATCH(fn, ...) \
    (TW_TRY_AVX512(fn, __VA_ARGS__) TW_TRY_AVX2(fn, __VA_ARGS__)::tarnwick::baseline::fn(__VA_ARGS__))
#endif
