// Reading a Source inside a kernel: a plain source (contiguous elements of
// the kernel's type) is read where it lies, in one run; any other is
// converted chunk by chunk into a buffer on the stack, and the kernel runs its
// usual contiguous loop over each chunk, carrying its state from one to the
// next. Chunks start at multiples of the chunk length, which every block,
// vector and lane pattern of the kernels divides, so every element keeps the
// logical position (block or tail, lane) it has in a contiguous copy. Kernel
// sources only (compiled once per target).
#pragma once

#include <type_traits>

#include "arrays/convert_lanes.h"
#include "arrays/source.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET {

// 8 KiB of T: one source's chunk and its converted copy stay in the
// first-level cache.
template <class T>
inline constexpr std::size_t kConvertChunk = 8192 / sizeof(T);

// Loops over two sources and a result convert 4 KiB at a time: both sources'
// chunks, their converted copies and the result's chunk fit the 32 KiB
// first-level cache together (8 KiB chunks overflowed it: int32 add at
// 65,536 ran 1.5 times NumPy's time instead of 1.2).
template <class T>
inline constexpr std::size_t kPairChunk = 4096 / sizeof(T);

// Loops bound by a dependency chain convert in shorter chunks, so that the
// conversion of the next one overlaps the chain of this one.
template <class T>
inline constexpr std::size_t kChainChunk = 1024 / sizeof(T);

template <class T, std::size_t Chunk = kConvertChunk<T>>
class Reader {
public:
    static constexpr std::size_t chunk = Chunk;

    explicit Reader(const Source& x) : x_(x), plain_(x.is_plain<T>()) {}

    bool plain() const { return plain_; }

    // Elements start .. start + count (count <= chunk unless plain). Throws
    // ConversionSignals where NumPy's cast could report an error.
    const T* read(std::size_t start, std::size_t count) {
        if (plain_) return static_cast<const T*>(x_.data) + start;
        if (convert(x_, start, count, buffer_)) throw ConversionSignals();
        return buffer_;
    }

    // A kernel that decides early still converts the rest of a checked
    // source, since NumPy's cast converts all of it.
    void finish(std::size_t start, std::size_t n) {
        if (!x_.is_checked<T>()) return;
        for (std::size_t i = start; i < n; i += Chunk) read(i, n - i < Chunk ? n - i : Chunk);
    }

private:
    Source x_;
    bool plain_;
    alignas(64) T buffer_[Chunk];
};

// body(start, count) over [0, n) in order: once when every source is plain,
// else once per chunk. A body that returns bool stops the loop with false.
template <std::size_t Chunk, class Body>
void in_chunks(std::size_t n, bool plain, Body&& body) {
    std::size_t step = plain ? n : Chunk;
    for (std::size_t i = 0; i < n; i += step) {
        std::size_t count = n - i < step ? n - i : step;
        if constexpr (std::is_same_v<decltype(body(i, count)), bool>) {
            if (!body(i, count)) return;
        } else {
            body(i, count);
        }
    }
}

// How an element-wise loop reads an argument in vectors: vec<V>(i) gives
// elements i .. i + lanes of V as T, for i + lanes + reach <= n; last<V>(i)
// the same, for i + lanes <= n and i >= before (the loop's last vector,
// which ends at n); at(i) element i. Adjacent reads T one after another (a
// plain source, or a converted chunk).
template <class T>
struct Adjacent {
    static constexpr std::size_t reach = 0, before = 0;
    const T* p;

    template <class V>
    V vec(std::size_t i) const {
        return load<V>(p + i);
    }
    template <class V>
    V last(std::size_t i) const {
        return load<V>(p + i);
    }
    T at(std::size_t i) const { return load(p + i); }
    bool signalled() const { return false; }
};

// Every other element of a float32 or float64 source (x[::2], a column of a
// two-column array), read where it lies with no chunk in between: each piece
// of a vector from two adjacent vectors of S, the even lanes taken and
// converted to T. The odd element after a vector's last one is read too
// (reach), inside the array's span; the last vector takes the odd lanes from
// the element before its first instead (before). The prefetch runs ahead of
// the hardware prefetcher, which falls behind two such streams (the strided
// float64 add at 65,536 ran 20-25% slower without it).
template <class T, class S>
class EveryOther {
public:
    static constexpr std::size_t reach = 1, before = 1;

    explicit EveryOther(const void* p) : p_(static_cast<const char*>(p)) {}

    // V: a vector of the streaming size (kStreamVecBytes). Always inlined:
    // GCC left them calls inside the loops, 10-15% slower.
    template <class V>
    [[gnu::always_inline]] V vec(std::size_t i) {
        return lanes<V, 0>(i);
    }
    template <class V>
    [[gnu::always_inline]] V last(std::size_t i) {
        return lanes<V, 1>(i);
    }
    T at(std::size_t i) {
        T t;
        hit_ |= convert_one<T, S>(p_ + 2 * i * sizeof(S), &t);
        return t;
    }
    bool signalled() const {
        bool hit = hit_;
        for (std::size_t k = 0; k < N; ++k) hit |= mask_[k] != 0;
        return hit;
    }

private:
    // W lanes of T per vector, made of pieces of N lanes of S, each piece
    // from two loads of at most the target's widest vector (on AVX-512 the
    // float64 pieces of a float32 vector are whole 64-byte vectors: fewer
    // permutes and conversions on port 5 than 32-byte halves, 5-10% faster).
    static constexpr std::size_t W = kStreamVecBytes / sizeof(T);
    static constexpr std::size_t N = W < kVecBytes / sizeof(S) ? W : kVecBytes / sizeof(S);
    static constexpr bool kChecked = !std::is_same_v<S, T>;
    using Piece = typename VecOf<T, N * sizeof(T)>::type;
    using Mask = typename VecOf<typename Bits<S>::type, N * sizeof(S)>::type;

    template <class V, std::size_t Odd>
    [[gnu::always_inline]] V lanes(std::size_t i) {
        static_assert(sizeof(V) == W * sizeof(T));
        if constexpr (N == W) {
            return piece<Odd>(i);
        } else if constexpr (W == 4) {
            return __builtin_shufflevector(piece<Odd>(i), piece<Odd>(i + N), 0, 1, 2, 3);
        } else {
            static_assert(W == 8 && N == 4);
            return __builtin_shufflevector(piece<Odd>(i), piece<Odd>(i + N), 0, 1, 2, 3, 4, 5, 6, 7);
        }
    }

    // Elements i .. i + N, converted: the even lanes from element i, or the
    // odd ones from the element before it.
    template <std::size_t Odd>
    [[gnu::always_inline]] Piece piece(std::size_t i) {
        const char* q = p_ + (2 * i - Odd) * sizeof(S);
        if constexpr (Odd == 0) __builtin_prefetch(q + 4096);
        auto s = load_every_other<typename VecOf<S, N * sizeof(S)>::type, N, Odd>(q);
        if constexpr (kChecked) mask_ |= bitcast<Mask>(signals<T, S>(bitcast<Mask>(s)));
        return __builtin_convertvector(s, Piece);
    }

    const char* p_;
    Mask mask_ = {};
    bool hit_ = false;
};

// Adjacent elements of S (int32 for a float32 kernel), read where they lie
// and converted in registers, as the chunk conversion converts them: the
// int32 add at 65,536 ran 1.1-1.25 times NumPy's time through chunks, its
// converted copies and the result crowding the first-level cache.
template <class T, class S>
struct Converting {
    static constexpr std::size_t reach = 0, before = 0;
    const S* p;

    template <class V>
    V vec(std::size_t i) const {
        using VS = typename VecOf<S, sizeof(V) / sizeof(T) * sizeof(S)>::type;
        return __builtin_convertvector(load<VS>(p + i), V);
    }
    template <class V>
    V last(std::size_t i) const {
        return vec<V>(i);
    }
    T at(std::size_t i) const { return value_of<T>(load(p + i)); }
    bool signalled() const { return false; }
};

// body(a) with the reader of x that reads it where it lies, when there is
// one: a plain source, or every other element of float32 or float64, or
// adjacent int32 elements, for a float32 kernel. (A float64 kernel meets such a slice only when the float32
// overload has refused it, a cast warning made an error: it takes it in
// chunks, and the module a third of the loops.) Returns what body returns,
// or false when x needs converting in chunks.
template <class T, class Body>
bool read_in_place(const Source& x, Body&& body) {
    if (x.is_plain<T>()) return body(Adjacent<T>{static_cast<const T*>(x.data)});
    if constexpr (std::is_same_v<T, float>) {
        if (x.dtype == Dtype::float32 && x.stride == 2 * std::ptrdiff_t(sizeof(float)))
            return body(EveryOther<T, float>(x.data));
        if (x.dtype == Dtype::float64 && x.stride == 2 * std::ptrdiff_t(sizeof(double)))
            return body(EveryOther<T, double>(x.data));
        if (x.dtype == Dtype::int32 && x.stride == std::ptrdiff_t(sizeof(std::int32_t)))
            return body(Converting<T, std::int32_t>{static_cast<const std::int32_t*>(x.data)});
    }
    return false;
}

// body(a, b) with readers of x and y where they lie, then true; false when
// either needs converting in chunks. body takes the readers by value (kept
// in registers) and returns whether one of them signalled (a conversion met
// a value NumPy's cast could report); ConversionSignals is thrown then.
template <class T, class Body>
bool read_in_place(const Source& x, const Source& y, Body&& body) {
    bool signalled = false;
    bool read = read_in_place<T>(x, [&](auto a) {
        return read_in_place<T>(y, [&](auto b) { return signalled = body(a, b), true; });
    });
    if (signalled) throw ConversionSignals();
    return read;
}

}  // namespace tarnwick::TW_TARGET
