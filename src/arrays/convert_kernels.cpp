// The chunk conversion of every target: each element converted as NumPy's
// astype converts it (the C conversion, rounded to nearest even once; bool
// as 0 or 1; float16 exactly), read at its stride into whole vectors, then
// the compiler's vector conversion.
#include <cstdint>
#include <type_traits>

#include "arrays/convert_lanes.h"
#include "arrays/source.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {
namespace {

// The element types that vectors convert with the compiler's conversions:
// every one but float16 (its bits are rebuilt one element at a time).
template <class S>
inline constexpr bool kVectorSource = !std::is_same_v<S, Half>;

template <class S>
using Elem = std::conditional_t<std::is_same_v<S, Bool>, std::uint8_t, S>;

// N elements at p, p + stride, ... (gathers are slow where they are
// microcoded, so element by element).
template <class VS, std::size_t N, class E>
inline VS load_strided(const char* p, std::ptrdiff_t stride) {
    VS v;
    for (std::size_t k = 0; k < N; ++k) v[k] = load<E>(p + std::ptrdiff_t(k) * stride);
    return v;
}

// out[0 .. count) in vectors of Bytes, N lanes of the wider of the two
// types: load(i) gives elements i .. i + N as a vector, for i + N <= limit.
// A last vector that would not end at count is made at count - N instead,
// by last(count - N), when count >= N + Before (last reads Before elements
// ahead of its first); it overlaps the one before, whose elements get the
// same values again. Returns the elements done (count, or
// those before a scalar tail) and sets hit when one of them may signal.
template <class T, class S, std::size_t Bytes, std::size_t Before, class Load, class Last>
std::size_t convert_vectors(std::size_t count, std::size_t limit, T* out, bool& hit, Load load_at, Last last) {
    using E = Elem<S>;
    using U = typename Bits<S>::type;
    constexpr std::size_t N = Bytes / (sizeof(S) > sizeof(T) ? sizeof(S) : sizeof(T));
    using VS = typename VecOf<E, N * sizeof(E)>::type;
    using VU = typename VecOf<U, N * sizeof(E)>::type;
    using VT = typename VecOf<T, N * sizeof(T)>::type;
    VU mask = {};
    auto put = [&](std::size_t i, VS s) {
        if constexpr (std::is_same_v<S, Bool>)
            store(out + i, __builtin_convertvector(s != 0, VT) * T(-1) + T(0));
        else
            store(out + i, __builtin_convertvector(s, VT));
        mask |= VU(signals<T, S>(bitcast<VU>(s)));
    };
    std::size_t i = 0;
    for (; i + N <= limit; i += N) put(i, load_at.template operator()<VS, N>(i));
    if (i < count && count >= N + Before) {
        put(count - N, last.template operator()<VS, N>(count - N));
        i = count;
    }
    for (std::size_t k = 0; k < N; ++k) hit |= mask[k] != 0;
    return i;
}

template <class T, class S>
bool convert_run(const char* p, std::ptrdiff_t stride, std::size_t count, T* out) {
    constexpr std::ptrdiff_t size = sizeof(S);
    std::size_t i = 0;
    bool hit = false;
    if constexpr (kVectorSource<S>) {
        using E = Elem<S>;
        // Adjacent elements convert in the target's widest vectors (the
        // stores to the aligned buffer bound the loop; on AVX-512 64-byte
        // vectors halve them), strided ones in vectors of 32 bytes at most,
        // which their loads bound.
        if (stride == size) {
            auto at = [&]<class VS, std::size_t>(std::size_t k) { return load<VS>(p + k * size); };
            i = convert_vectors<T, S, kVecBytes, 0>(count, count, out, hit, at, at);
        } else if (stride == 2 * size) {
            // The last vector's odd lanes end at the last element; the
            // overlapping last one takes the odd lanes from the element
            // before. The prefetch runs ahead of the hardware prefetcher,
            // which strided reads slow down (on adjacent elements it only costs).
            auto at = [&]<class VS, std::size_t N>(std::size_t k) {
                __builtin_prefetch(p + 2 * k * size + 4096);
                return load_every_other<VS, N>(p + 2 * k * size);
            };
            auto last = [&]<class VS, std::size_t N>(std::size_t k) {
                return load_every_other<VS, N, 1>(p + (2 * k - 1) * size);
            };
            i = convert_vectors<T, S, kStreamVecBytes, 1>(count, count - (count > 0), out, hit, at, last);
        } else {
            auto at = [&]<class VS, std::size_t N>(std::size_t k) {
                __builtin_prefetch(p + std::ptrdiff_t(k) * stride + 4096);
                return load_strided<VS, N, E>(p + std::ptrdiff_t(k) * stride, stride);
            };
            i = convert_vectors<T, S, kStreamVecBytes, 0>(count, count, out, hit, at, at);
        }
    }
    for (; i < count; ++i) hit |= convert_one<T, S>(p + std::ptrdiff_t(i) * stride, out + i);
    return hit;
}

template <class T>
bool convert_any(const Source& x, std::size_t start, std::size_t count, T* out) {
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
    return false;
}

template <class T>
bool any_signals(const Source& x, std::size_t count) {
    alignas(64) T buffer[1024];
    bool hit = false;
    for (std::size_t i = 0; i < count && !hit; i += 1024)
        hit = convert_any(x, i, count - i < 1024 ? count - i : 1024, buffer);
    return hit;
}

}  // namespace

bool convert(const Source& x, std::size_t start, std::size_t count, float* out) {
    return convert_any(x, start, count, out);
}
bool convert(const Source& x, std::size_t start, std::size_t count, double* out) {
    return convert_any(x, start, count, out);
}

bool conversion_signals(const Source& x, std::size_t count, Dtype to) {
    return to == Dtype::float32 ? any_signals<float>(x, count) : any_signals<double>(x, count);
}

}  // namespace tarnwick::TW_TARGET
