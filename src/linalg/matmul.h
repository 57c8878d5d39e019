// matmul: C = A * B for A (M x K) and B (K x N), a new M x N array computed by
// one sgemm (float) or dgemm (double) call on the inputs as they lie. Throws
// the refusals of arrays.h (memory off the host, a negative extent), then
// RuntimeError "matmul: inner dims must match" when B has other than K rows,
// then ValueError when M, N or K exceeds the 32-bit BLAS int or the result's
// byte size overflows; all of it before anything is allocated.
#pragma once

#include "arrays/arrays.h"
#include "linalg/cblas.h"

namespace tarnwick {

template <class T>
OutMatrix<T> matmul(InMatrix<T> a, InMatrix<T> b) {
    require_readable(a, "matmul");
    require_readable(b, "matmul");
    std::size_t K = a.shape(1);
    if (b.shape(0) != K) throw std::runtime_error("matmul: inner dims must match");
    std::size_t M = a.shape(0), N = b.shape(1);
    int m = cblas::blas_int(M, "matmul", "row count"), n = cblas::blas_int(N, "matmul", "column count"),
        k = cblas::blas_int(K, "matmul", "inner extent");
    std::size_t bytes;
    if (__builtin_mul_overflow(M * N, sizeof(T), &bytes))
        throw std::invalid_argument("matmul: a result of " + std::to_string(M) + " x " + std::to_string(N) +
                                    " elements exceeds the address space");
    ResultBuffer<T> out(M * N);
    cblas::gemm(m, n, k, a.data(), b.data(), out.data());
    return std::move(out).matrix(M, N);
}

}  // namespace tarnwick
