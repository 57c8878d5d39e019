// sqrt: the correctly rounded IEEE square root of every element, in blocks
// and in the tail alike, so the values do not depend on the blocking.
#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct Sqrt {
    template <class V>
    static V lanes(V x) {
        return sqrt(x);
    }
    static T tail(T x) {
        if constexpr (sizeof(T) == 4)
            return __builtin_sqrtf(x);
        else
            return __builtin_sqrt(x);
    }
};

}  // namespace

void sqrt_fill(const SourceOf<float>& x, float* out, std::size_t n) { unary_frame<Sqrt<float>, kStreamVecBytes>(x, out, n); }
void sqrt_fill(const SourceOf<double>& x, double* out, std::size_t n) { unary_frame<Sqrt<double>, kStreamVecBytes>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
