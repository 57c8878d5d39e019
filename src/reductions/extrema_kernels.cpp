// reduce_min / reduce_max over n >= 1 elements.
//
// The prescribed order: n = 1 returns x[0]; n < L folds with the step rule
// from x[0]; otherwise 16-byte lane k starts at x[k] and takes every later
// full-block element x[b*L + k] by the lane rule (IEEE minNum / maxNum), the
// lanes meet by a NaN-propagating rule with -0.0 < +0.0, and the tail folds in
// by the step rule (m = x if x is strictly better).
//
// With quiet NaNs only, the lane rule makes each lane's value independent of
// the order it sees its elements in: the best non-NaN value, -0.0 below +0.0,
// or NaN when the lane saw nothing else. The fast path computes exactly that
// with wide vectors and several accumulators, in chunks: one minps/maxps per
// vector (NaNs ignored, zeros' signs not ordered), and whether the chunk held
// a NaN (from the x86 invalid-operation flag, elsewhere from a compare per
// pair of vectors). A chunk whose best value is a zero is rescanned for the
// sign of its zeros, and a chunk holding a NaN is searched for a signalling
// one, both while it is still in cache. A signalling NaN
// makes the lane rule depend on the order (it turns the lane into NaN, and a
// later number replaces that), so its presence sends the whole input to a
// scalar rendering of the prescribed steps.
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "reductions/select.h"

namespace tarnwick::TW_TARGET {
namespace {

// The input as the lane stages read it: chunks in order, where they lie or
// converted as they are read, and single elements anywhere for the second
// looks that few inputs need (converted one at a time when not plain).
template <class T>
class Elements {
public:
    explicit Elements(const SourceOf<T>& x) : x_(x), reader_(x) {}

    const T* chunk(std::size_t i, std::size_t count) { return reader_.read(i, count); }

    T at(std::size_t i) {
        if (reader_.plain()) return load(static_cast<const T*>(x_.data) + i);
        T v;
        if (convert(x_, i, 1, &v)) throw ConversionSignals();
        return v;
    }

private:
    Source x_;
    Reader<T> reader_;
};

template <bool Max, class T>
constexpr T worst() {
    return Max ? -__builtin_inf() : __builtin_inf();
}

// Best of two non-NaN values with the sign of zero ordered (-0.0 < +0.0):
// equal values differ only in a zero's sign bit, so the tie is a bit AND (max
// keeps +0.0) or a bit OR (min keeps -0.0).
template <bool Max, class T>
inline T ordered_best(T a, T b) {
    if (better<Max>(b, a)) return b;
    if (better<Max>(a, b)) return a;
    return from_bits<T>(Max ? (bits_of(a) & bits_of(b)) : (bits_of(a) | bits_of(b)));
}

template <bool Max, class T>
inline Vec<T> ordered_best_lanes(Vec<T> a, Vec<T> b) {
    UVec<T> ua = bitcast<UVec<T>>(a), ub = bitcast<UVec<T>>(b);
    Vec<T> tie = bitcast<Vec<T>>(Max ? (ua & ub) : (ua | ub));
    return a == b ? tie : keep_better<Max>(b, a);
}

// IEEE minNum / maxNum, signalling NaNs included.
template <bool Max, class T>
inline T lane_rule(T a, T y) {
    if (is_signalling(a) || is_signalling(y)) return quiet_nan<T>();
    if (a != a) return y;
    if (y != y) return a;
    return ordered_best<Max>(a, y);
}

template <bool Max, class T, std::size_t L>
inline T across_lanes(const T (&a)[L]) {
    for (std::size_t k = 0; k < L; ++k)
        if (a[k] != a[k]) return quiet_nan<T>();
    if constexpr (L == 4)
        return ordered_best<Max>(ordered_best<Max>(a[0], a[1]), ordered_best<Max>(a[2], a[3]));
    else
        return ordered_best<Max>(a[0], a[1]);
}

template <class T>
constexpr std::size_t kBlock = 16 / sizeof(T);

// The prescribed lane stages, one element at a time, over x[0 .. full).
template <bool Max, class T>
T exact_lanes(Elements<T>& x, std::size_t full) {
    constexpr std::size_t L = kBlock<T>;
    T a[L];
    for (std::size_t k = 0; k < L; ++k) a[k] = x.at(k);
    for (std::size_t i = L; i < full; i += L)
        for (std::size_t k = 0; k < L; ++k) a[k] = lane_rule<Max>(a[k], x.at(i + k));
    return across_lanes<Max>(a);
}

// Whether p[0 .. count) holds a signalling NaN, from the bit patterns;
// count is a multiple of the vector length.
template <class T>
bool signalling_bits(const T* p, std::size_t count) {
    using I = IVec<T>;
    using S = typename BitsOf<T>::Int;
    using B = FloatBits<T>;
    const I magnitude = splat<I>(S(B::magnitude)), infinity = splat<I>(S(B::infinity)), quiet = splat<I>(S(B::quiet));
    I hit = {};
    for (std::size_t j = 0; j < count; j += kLanes<T>) {
        I m = load<I>(p + j) & magnitude;
        hit |= (m > infinity) & ((m & quiet) == 0);
    }
    return any(hit);
}

#if defined(__SSE2__)
// On x86 the invalid-operation flag, which minps/maxps raise on any NaN
// operand, tells whether a chunk held a NaN without a compare per vector. The
// scan clears the flag as it goes and at the end puts back the caller's flags
// with every flag the scan raised added, so the environment ends as a plain
// scan leaves it.
// The asm statements order the flag accesses against the loads and the
// accumulators of the scan.
constexpr bool kFlagsTellNan = true;
constexpr unsigned kInvalid = 0x1, kAllFlags = 0x3f;

inline unsigned read_csr() {
    unsigned c;
    __asm__ volatile("stmxcsr %0" : "=m"(c) : : "memory");
    return c;
}
inline void write_csr(unsigned c) { __asm__ volatile("ldmxcsr %0" : : "m"(c) : "memory"); }

class NanFlag {
public:
    NanFlag() : saved_(read_csr()) { write_csr(saved_ & ~kInvalid); }
    ~NanFlag() { write_csr(saved_ | raised_ | (read_csr() & kAllFlags)); }
    NanFlag(const NanFlag&) = delete;
    NanFlag& operator=(const NanFlag&) = delete;

    // Whether a NaN met the accumulators since the last call; clears the flag.
    template <class V>
    bool take(V& a0, V& a1, V& a2, V& a3) {
        unsigned c;
        __asm__ volatile("stmxcsr %0" : "=m"(c) : "x"(a0), "x"(a1), "x"(a2), "x"(a3) : "memory");
        if (!(c & kInvalid)) return false;
        raised_ |= c & kAllFlags;
        write_csr(c & ~kInvalid);
        return true;
    }

    // Whether p[0 .. count) holds a signalling NaN: a quiet comparison
    // raises the invalid flag for those alone. Needs the flag clear.
    template <class T>
    bool signalling(const T* p, std::size_t count) {
        using V = Vec<T>;
        constexpr std::size_t P = kLanes<T>;
        IVec<T> r0 = {}, r1 = {}, r2 = {}, r3 = {};
        std::size_t j = 0;
        for (; j + 4 * P <= count; j += 4 * P) {
            V v0 = load<V>(p + j), v1 = load<V>(p + j + P), v2 = load<V>(p + j + 2 * P), v3 = load<V>(p + j + 3 * P);
            r0 |= v0 == v0;
            r1 |= v1 == v1;
            r2 |= v2 == v2;
            r3 |= v3 == v3;
        }
        for (; j < count; j += P) {
            V v = load<V>(p + j);
            r0 |= v == v;
        }
        return take(r0, r1, r2, r3);
    }

private:
    unsigned saved_;
    unsigned raised_ = 0;
};
#else
constexpr bool kFlagsTellNan = false;
struct NanFlag {
    template <class V>
    bool take(V&, V&, V&, V&) {
        return false;
    }
    template <class T>
    bool signalling(const T* p, std::size_t count) {
        return signalling_bits(p, count);
    }
};
#endif

template <bool Max, class T>
inline IVec<T> preferred_zero(Vec<T> v) {
    using U = UVec<T>;
    return bitcast<U>(v) == splat<U>(Max ? typename FloatBits<T>::U(0) : FloatBits<T>::sign);
}

// Per vector position, whether a zero of the preferred sign (+0.0 for the
// maximum, -0.0 for the minimum) occurs among p[j], p[j + P], ...
template <bool Max, class T>
IVec<T> preferred_zero_seen(const T* p, std::size_t count) {
    IVec<T> seen = {};
    for (std::size_t j = 0; j < count; j += kLanes<T>) seen |= preferred_zero<Max, T>(load<Vec<T>>(p + j));
    return seen;
}

enum class Chunk { plain, zero_best, signalling };

// Best value per vector position over count elements (a multiple of the
// vector length), with the sign of a zero result settled: by a second look at
// the chunk, or, when the previous chunk's best was a zero too (Zeros), by a
// compare per vector on the way. Tells whether a signalling NaN was among the
// elements (best is then unset) or the best was a zero.
template <bool Max, bool Zeros, class T>
Chunk chunk_best(const T* p, std::size_t count, Vec<T>& best, NanFlag& flag) {
    using V = Vec<T>;
    constexpr std::size_t P = kLanes<T>;
    const V w = splat<V>(worst<Max, T>());
    V a0 = w, a1 = w, a2 = w, a3 = w;
    IVec<T> nan = {}, seen = {};
    std::size_t j = 0;
    for (; j + 8 * P <= count; j += 8 * P) {
        V v0 = load<V>(p + j), v1 = load<V>(p + j + P), v2 = load<V>(p + j + 2 * P), v3 = load<V>(p + j + 3 * P);
        V v4 = load<V>(p + j + 4 * P), v5 = load<V>(p + j + 5 * P), v6 = load<V>(p + j + 6 * P),
          v7 = load<V>(p + j + 7 * P);
        a0 = keep_better<Max>(v0, a0);
        a1 = keep_better<Max>(v1, a1);
        a2 = keep_better<Max>(v2, a2);
        a3 = keep_better<Max>(v3, a3);
        a0 = keep_better<Max>(v4, a0);
        a1 = keep_better<Max>(v5, a1);
        a2 = keep_better<Max>(v6, a2);
        a3 = keep_better<Max>(v7, a3);
        if constexpr (!kFlagsTellNan)
            nan |= (unordered(v0, v1) | unordered(v2, v3)) | (unordered(v4, v5) | unordered(v6, v7));
        if constexpr (Zeros)
            seen |= ((preferred_zero<Max, T>(v0) | preferred_zero<Max, T>(v1)) |
                     (preferred_zero<Max, T>(v2) | preferred_zero<Max, T>(v3))) |
                    ((preferred_zero<Max, T>(v4) | preferred_zero<Max, T>(v5)) |
                     (preferred_zero<Max, T>(v6) | preferred_zero<Max, T>(v7)));
    }
    for (; j < count; j += P) {
        V v = load<V>(p + j);
        a0 = keep_better<Max>(v, a0);
        if constexpr (!kFlagsTellNan) nan |= unordered(v, v);
        if constexpr (Zeros) seen |= preferred_zero<Max, T>(v);
    }
    bool had_nan = kFlagsTellNan ? flag.take(a0, a1, a2, a3) : any(nan);
    if (had_nan && flag.signalling(p, count)) return Chunk::signalling;
    V c = keep_better<Max>(keep_better<Max>(a0, a1), keep_better<Max>(a2, a3));
    IVec<T> zero = c == 0;
    Chunk outcome = Chunk::plain;
    if (any(zero)) {
        if constexpr (!Zeros) seen = preferred_zero_seen<Max>(p, count);
        const V preferred = splat<V>(Max ? T(0) : T(-0.0)), other = splat<V>(Max ? T(-0.0) : T(0));
        c = zero ? (seen ? preferred : other) : c;
        outcome = Chunk::zero_best;
    }
    best = c;
    return outcome;
}

// The lane stages over x[0 .. full), full a multiple of L: the value of the
// prescribed order, computed order-free unless a signalling NaN is present.
template <bool Max, class T>
T lane_stages(Elements<T>& x, std::size_t full) {
    using V = Vec<T>;
    constexpr std::size_t L = kBlock<T>, P = kLanes<T>, kChunk = 128 * P;
    static_assert(kChunk <= Reader<T>::chunk);
    V state = splat<V>(worst<Max, T>());
    std::size_t i = 0;
    NanFlag flag;
    Chunk last = Chunk::plain;
    while (i + P <= full) {
        std::size_t count = full - i >= kChunk ? kChunk : (full - i) / P * P;
        V c;
        const T* p = x.chunk(i, count);
        last = last == Chunk::zero_best ? chunk_best<Max, true>(p, count, c, flag)
                                        : chunk_best<Max, false>(p, count, c, flag);
        if (last == Chunk::signalling) return exact_lanes<Max>(x, full);
        state = ordered_best_lanes<Max, T>(state, c);
        i += count;
    }
    T lane[L];
    for (std::size_t k = 0; k < L; ++k) lane[k] = worst<Max, T>();
    for (std::size_t j = 0; j < P; ++j) lane[j % L] = ordered_best<Max>(lane[j % L], state[j]);
    for (; i < full; ++i) {
        T v = x.at(i);
        if (v != v) {
            if (is_signalling(v)) return exact_lanes<Max>(x, full);
            continue;
        }
        lane[i % L] = ordered_best<Max>(lane[i % L], v);
    }
    // A lane still at the worst value either met that infinity or only NaNs.
    for (std::size_t k = 0; k < L; ++k) {
        if (lane[k] != worst<Max, T>()) continue;
        bool number = false;
        for (std::size_t j = k; j < full && !number; j += L) {
            T v = x.at(j);
            number = v == v;
        }
        if (!number) lane[k] = quiet_nan<T>();
    }
    return across_lanes<Max>(lane);
}

template <bool Max, class T>
T extremum(const SourceOf<T>& src, std::size_t n) {
    constexpr std::size_t L = kBlock<T>;
    Elements<T> x(src);
    if (n == 1) return x.at(0);
    std::size_t full = n < L ? 1 : n / L * L;
    T m = n < L ? x.at(0) : lane_stages<Max>(x, full);
    for (std::size_t i = full; i < n; ++i) {
        T v = x.at(i);
        if (better<Max>(v, m)) m = v;
    }
    return m;
}

}  // namespace

float lane_min(const SourceOf<float>& x, std::size_t n) { return extremum<false>(x, n); }
double lane_min(const SourceOf<double>& x, std::size_t n) { return extremum<false>(x, n); }
float lane_max(const SourceOf<float>& x, std::size_t n) { return extremum<true>(x, n); }
double lane_max(const SourceOf<double>& x, std::size_t n) { return extremum<true>(x, n); }

}  // namespace tarnwick::TW_TARGET
