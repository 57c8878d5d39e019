// The chunk conversion of every target: each element converted as NumPy's
// astype converts it (the C conversion, rounded to nearest even once; bool
// as 0 or 1; float16 exactly), read at its stride. The common strides (the
// elements adjacent, or every other one) get loops of their own, which the
// compiler vectorises.
#include <type_traits>

#include "arrays/source.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

struct Half {
    std::uint16_t bits;
};
struct Bool {
    std::uint8_t byte;
};

// A float16 value as float, exactly; a NaN keeps its payload.
inline float half_value(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16, e = (h >> 10) & 0x1fu, m = h & 0x3ffu;
    if (e == 0)  // zero or subnormal: m * 2^-24, exact in float
        return __builtin_bit_cast(float, sign | __builtin_bit_cast(std::uint32_t, float(m) * 0x1p-24f));
    std::uint32_t exponent = e == 0x1f ? 0xffu : e + 112;
    return __builtin_bit_cast(float, sign | exponent << 23 | m << 13);
}

template <class T, class S>
inline T value_of(S s) {
    if constexpr (std::is_same_v<S, Half>)
        return T(half_value(s.bits));
    else if constexpr (std::is_same_v<S, Bool>)
        return T(s.byte != 0);
    else
        return T(s);
}

template <class T, class S>
void convert_run(const char* p, std::ptrdiff_t stride, std::size_t count, T* out) {
    constexpr std::ptrdiff_t size = sizeof(S);
    if (stride == size)
        for (std::size_t i = 0; i < count; ++i) out[i] = value_of<T>(load<S>(p + i * size));
    else if (stride == 2 * size)
        for (std::size_t i = 0; i < count; ++i) out[i] = value_of<T>(load<S>(p + 2 * i * size));
    else
        for (std::size_t i = 0; i < count; ++i) out[i] = value_of<T>(load<S>(p + std::ptrdiff_t(i) * stride));
}

template <class T>
void convert_any(const Source& x, std::size_t start, std::size_t count, T* out) {
    const char* p = static_cast<const char*>(x.data) + std::ptrdiff_t(start) * x.stride;
    switch (x.dtype) {
        case Dtype::float32: return convert_run<T, float>(p, x.stride, count, out);
        case Dtype::float64: return convert_run<T, double>(p, x.stride, count, out);
        case Dtype::float16: return convert_run<T, Half>(p, x.stride, count, out);
        case Dtype::boolean: return convert_run<T, Bool>(p, x.stride, count, out);
        case Dtype::int8: return convert_run<T, std::int8_t>(p, x.stride, count, out);
        case Dtype::uint8: return convert_run<T, std::uint8_t>(p, x.stride, count, out);
        case Dtype::int16: return convert_run<T, std::int16_t>(p, x.stride, count, out);
        case Dtype::uint16: return convert_run<T, std::uint16_t>(p, x.stride, count, out);
        case Dtype::int32: return convert_run<T, std::int32_t>(p, x.stride, count, out);
        case Dtype::uint32: return convert_run<T, std::uint32_t>(p, x.stride, count, out);
        case Dtype::int64: return convert_run<T, std::int64_t>(p, x.stride, count, out);
        case Dtype::uint64: return convert_run<T, std::uint64_t>(p, x.stride, count, out);
    }
}

// Whether some element's bits match `signals`, read at the stride.
template <class U, class Pred>
bool any_bits(const Source& x, std::size_t count, Pred signals) {
    const char* p = static_cast<const char*>(x.data);
    bool hit = false;
    if (x.stride == std::ptrdiff_t(sizeof(U)))
        for (std::size_t i = 0; i < count; ++i) hit |= signals(load<U>(p + i * sizeof(U)));
    else
        for (std::size_t i = 0; i < count; ++i) hit |= signals(load<U>(p + std::ptrdiff_t(i) * x.stride));
    return hit;
}

// A signalling NaN: all exponent bits, a payload, the quiet bit clear.
template <class U, U Infinity, U Quiet>
inline bool signalling(U u) {
    U m = u & (Infinity | (Infinity - 1) | Quiet);
    return m > Infinity && !(m & Quiet);
}

}  // namespace

void convert(const Source& x, std::size_t start, std::size_t count, float* out) {
    convert_any(x, start, count, out);
}
void convert(const Source& x, std::size_t start, std::size_t count, double* out) {
    convert_any(x, start, count, out);
}

// Only conversions between floats of different widths can raise more than
// "inexact": float64 to float32 overflow and underflow (counted here from
// every value beyond FLT_MAX and every non-zero one below FLT_MIN), and a
// signalling NaN of any width.
bool conversion_may_signal(const Source& x, std::size_t count, Dtype to) {
    if (x.dtype == to) return false;
    switch (x.dtype) {
        case Dtype::float64:
            return any_bits<std::uint64_t>(x, count, [](std::uint64_t u) {
                std::uint64_t m = u & 0x7fffffffffffffffu;
                bool tiny = m - 1 < 0x3810000000000000u - 1;                                      // 0 < |x| < 2^-126
                bool huge = m - 0x47efffffe0000001u < 0x7ff0000000000000u - 0x47efffffe0000001u;  // FLT_MAX < |x| < inf
                return tiny | huge | signalling<std::uint64_t, 0x7ff0000000000000u, 1ull << 51>(u);
            });
        case Dtype::float32:
            return any_bits<std::uint32_t>(x, count, signalling<std::uint32_t, 0x7f800000u, 1u << 22>);
        case Dtype::float16:
            return any_bits<std::uint16_t>(x, count, [](std::uint16_t u) {
                return signalling<std::uint32_t, 0x7c00u, 1u << 9>(u);
            });
        default:
            return false;
    }
}

}  // namespace tarnwick::TW_TARGET
