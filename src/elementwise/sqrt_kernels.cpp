// sqrt: the correctly rounded IEEE square root of every element, in blocks
// and in the tail alike, so the values do not depend on the blocking.
#include "elementwise/lane_ops.h"
#include "elementwise/unary_frame.h"
#include "elementwise/unary_kernels.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
struct Sqrt {
    static Vec<T> lanes(Vec<T> x) { return sqrt(x); }
    static T tail(T x) {
        if constexpr (sizeof(T) == 4)
            return __builtin_sqrtf(x);
        else
            return __builtin_sqrt(x);
    }
};

}  // namespace

void sqrt_fill(const float* x, float* out, std::size_t n) { unary_frame<Sqrt<float>>(x, out, n); }
void sqrt_fill(const double* x, double* out, std::size_t n) { unary_frame<Sqrt<double>>(x, out, n); }

}  // namespace tarnwick::TW_TARGET
