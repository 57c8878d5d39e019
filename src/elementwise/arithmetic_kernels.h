// Element-wise arithmetic on raw buffers, one entry point per target.
#pragma once

#include <cstddef>

#include "arrays/source.h"
#include "simd/targets.h"

namespace tarnwick {

// A new operation also needs a branch in apply and a case in dispatch_op, which turns the run-time
// value into a template argument.
enum class BinaryOp { add, sub, mul, div };

// out must be 64-byte aligned: results of kStreamingBytes or more are written with streaming
// stores.
#define TW_DECLARE_ARITHMETIC(target)                                                          \
    namespace target {                                                                         \
    void binary(BinaryOp op, const SourceOf<float>& x, const SourceOf<float>& y, float* out, std::size_t n);   \
    void binary(BinaryOp op, const SourceOf<double>& x, const SourceOf<double>& y, double* out, std::size_t n);  \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_ARITHMETIC)
#undef TW_DECLARE_ARITHMETIC

}  // namespace tarnwick
