// The seven one-argument functions, one entry point per function, element
// type and target: out[0..n) from x[0..n) of any source.
#pragma once

#include <cstddef>

#include "arrays/source.h"
#include "simd/targets.h"

namespace tarnwick {

#define TW_DECLARE_UNARY_ONE(target, fn)                                \
    void fn##_fill(const SourceOf<float>& x, float* out, std::size_t n);      \
    void fn##_fill(const SourceOf<double>& x, double* out, std::size_t n);
#define TW_DECLARE_UNARY(target)          \
    namespace target {                    \
    TW_DECLARE_UNARY_ONE(target, exp)     \
    TW_DECLARE_UNARY_ONE(target, log)     \
    TW_DECLARE_UNARY_ONE(target, sqrt)    \
    TW_DECLARE_UNARY_ONE(target, sin)     \
    TW_DECLARE_UNARY_ONE(target, cos)     \
    TW_DECLARE_UNARY_ONE(target, asin)    \
    TW_DECLARE_UNARY_ONE(target, acos)    \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_UNARY)
#undef TW_DECLARE_UNARY
#undef TW_DECLARE_UNARY_ONE

}  // namespace tarnwick
