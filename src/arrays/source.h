// Where a kernel reads an input array: n elements from `data`, `stride` bytes
// apart, of any real dtype NumPy converts. Contiguous elements of the
// kernel's own type are read as they lie; any other source is converted in
// chunks on the way, to the values NumPy's astype gives (round to nearest
// even), by the kernels of the target that runs (chunks.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/targets.h"

namespace tarnwick {

enum class Dtype : std::uint8_t {
    float32, float64, float16, boolean, int8, uint8, int16, uint16, int32, uint32, int64, uint64
};

template <class T>
constexpr Dtype dtype_of() {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    return sizeof(T) == 4 ? Dtype::float32 : Dtype::float64;
}

struct Source {
    const void* data;       // element 0
    std::ptrdiff_t stride;  // bytes from one element to the next, any sign
    Dtype dtype;

    // The elements lie one after another as T: read without conversion.
    template <class T>
    bool is_plain() const {
        return dtype == dtype_of<T>() && stride == std::ptrdiff_t(sizeof(T));
    }
    // Converting to T may raise a floating-point error that NumPy's cast
    // reports (a float of another width), so the conversion looks out for it.
    template <class T>
    bool is_checked() const {
        return dtype == Dtype::float16 || (dtype != dtype_of<T>() && (dtype == Dtype::float32 || dtype == Dtype::float64));
    }
};

// Thrown by a kernel whose conversion met a value on which NumPy's cast could
// raise a floating-point error (overflow, underflow, invalid): the operation
// then takes NumPy's cast of its arguments instead (InputArray). Its key
// function lives in the binding layer, so every target throws the one type.
struct ConversionSignals {
    virtual ~ConversionSignals();
};

// A source that the kernels of T's overload read, converted to T.
template <class T>
struct SourceOf : Source {
    bool plain() const { return is_plain<T>(); }
};

// The conversion entry points of each target: out[0 .. count) = x[start ..
// start + count) as T, true when one of those elements may raise a
// floating-point error other than "inexact" in the conversion (overflow,
// underflow, or "invalid" from a signalling NaN: what NumPy's cast reports;
// counted generously, from every value beyond the largest float32 and every
// non-zero one below its smallest normal, for float64 to float32); and
// whether that holds for some element of x[0 .. count).
#define TW_DECLARE_CONVERT(target)                                                                \
    namespace target {                                                                            \
    bool convert(const Source& x, std::size_t start, std::size_t count, float* out);            \
    bool convert(const Source& x, std::size_t start, std::size_t count, double* out);           \
    bool conversion_signals(const Source& x, std::size_t count, Dtype to);                      \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_CONVERT)
#undef TW_DECLARE_CONVERT

}  // namespace tarnwick
