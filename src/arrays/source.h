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
};

// A source that the kernels of T's overload read, converted to T.
template <class T>
struct SourceOf : Source {
    bool plain() const { return is_plain<T>(); }
};

// The conversion entry points of each target: out[0 .. count) = x[start ..
// start + count) as T; and whether converting x[0 .. count) to T could raise
// a floating-point exception flag other than "inexact" (overflow, underflow,
// or "invalid" from a signalling NaN), the conversions on which NumPy warns.
#define TW_DECLARE_CONVERT(target)                                                                \
    namespace target {                                                                            \
    void convert(const Source& x, std::size_t start, std::size_t count, float* out);            \
    void convert(const Source& x, std::size_t start, std::size_t count, double* out);           \
    bool conversion_may_signal(const Source& x, std::size_t count, Dtype to);                   \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_CONVERT)
#undef TW_DECLARE_CONVERT

}  // namespace tarnwick
