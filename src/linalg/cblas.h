// The one place that names the CBLAS routines the module calls: sgemm/dgemm
// for matmul and sdot/ddot for dot and norm. Overloads on T keep float work on
// the single-precision routines. Sizes are the 32-bit CBLAS int; callers
// convert with blas_int, which refuses what does not fit.
#pragma once

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>

#if defined(TW_CBLAS_SCIPY_OPENBLAS)
// scipy-openblas32 prefixes every symbol with scipy_ (its header does too).
#include <cblas.h>
#define TW_CBLAS(name) scipy_cblas_##name
#elif defined(TW_CBLAS_ACCELERATE)
#include <Accelerate/Accelerate.h>
#define TW_CBLAS(name) cblas_##name
#else
#include <cblas.h>
#define TW_CBLAS(name) cblas_##name
#endif

namespace tarnwick::cblas {

// The largest extent a CBLAS int can carry.
inline constexpr std::size_t max_int = INT_MAX;

// An extent as the CBLAS int, or std::invalid_argument (ValueError) naming the
// operation and the extent when it would not fit.
inline int blas_int(std::size_t extent, const char* op, const char* what) {
    if (extent > max_int)
        throw std::invalid_argument(std::string(op) + ": " + what + " " + std::to_string(extent) +
                                    " exceeds the BLAS limit of " + std::to_string(max_int));
    return static_cast<int>(extent);
}

// C (M x N) = A (M x K) * B (K x N), all row-major and gap-free; C is only written.
inline void gemm(int M, int N, int K, const float* A, const float* B, float* C) {
    int lda = K > 1 ? K : 1, ldb = N > 1 ? N : 1, ldc = ldb;
    TW_CBLAS(sgemm)(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, A, lda, B, ldb, 0.0f, C, ldc);
}
inline void gemm(int M, int N, int K, const double* A, const double* B, double* C) {
    int lda = K > 1 ? K : 1, ldb = N > 1 ? N : 1, ldc = ldb;
    TW_CBLAS(dgemm)(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0, A, lda, B, ldb, 0.0, C, ldc);
}

// The sum of x[i] * y[i] over i < n, unit strides, in the routine's own order.
inline float dot(int n, const float* x, const float* y) {
    return TW_CBLAS(sdot)(n, x, 1, y, 1);
}
inline double dot(int n, const double* x, const double* y) {
    return TW_CBLAS(ddot)(n, x, 1, y, 1);
}

}  // namespace tarnwick::cblas

#undef TW_CBLAS
