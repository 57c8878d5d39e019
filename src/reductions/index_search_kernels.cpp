// argmax / argmin over n >= 1 elements: the index of the first element that
// no later element beats by a strict comparison, starting from x[0]. So a NaN
// is never chosen, a NaN x[0] gives 0, and ties (-0.0 with +0.0 included) keep
// the first. That index is the first occurrence of the best non-NaN value, so
// the scan runs in chunks: the best value of a chunk by wide vectors, and only
// when it beats the best so far, a search of that chunk (still in cache) for
// the first element equal to it.
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "reductions/select.h"

namespace tarnwick::TW_TARGET {
namespace {

template <class T>
std::size_t first_equal(const T* p, std::size_t count, T value) {
    using V = Vec<T>;
    constexpr std::size_t P = kLanes<T>;
    const V target = splat<V>(value);
    std::size_t j = 0;
    for (; j + P <= count && !any(load<V>(p + j) == target); j += P) {
    }
    while (!(load(p + j) == value)) ++j;
    return j;
}

// The scan over x[0 .. n), elements base .. base + n of the input, from the
// best value and its index so far.
template <bool Max, class T>
void first_best_run(const T* x, std::size_t n, std::size_t base, T& best, std::size_t& index) {
    using V = Vec<T>;
    constexpr std::size_t P = kLanes<T>, kChunk = 128 * P;
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        const T* p = x + i;
        V a0 = splat<V>(best), a1 = a0, a2 = a0, a3 = a0;
        for (std::size_t j = 0; j < kChunk; j += 4 * P) {
            __builtin_prefetch(p + j + 1024 / sizeof(T));
            a0 = keep_better<Max>(load<V>(p + j), a0);
            a1 = keep_better<Max>(load<V>(p + j + P), a1);
            a2 = keep_better<Max>(load<V>(p + j + 2 * P), a2);
            a3 = keep_better<Max>(load<V>(p + j + 3 * P), a3);
        }
        V c = keep_better<Max>(keep_better<Max>(a0, a1), keep_better<Max>(a2, a3));
        T m = best;
        for (std::size_t k = 0; k < P; ++k) m = keep_better<Max>(c[k], m);
        if (better<Max>(m, best)) {
            best = m;
            index = base + i + first_equal(p, kChunk, m);
        }
    }
    for (; i < n; ++i) {
        T v = load(x + i);
        if (better<Max>(v, best)) {
            best = v;
            index = base + i;
        }
    }
}

template <bool Max, class T>
std::size_t first_best(const SourceOf<T>& x, std::size_t n) {
    Reader<T> r(x);
    static_assert(Reader<T>::chunk % (128 * kLanes<T>) == 0);
    T best = load(r.read(0, 1));
    std::size_t index = 0;
    if (best != best) {  // nothing beats a NaN
        r.finish(0, n);
        return 0;
    }
    in_chunks<Reader<T>::chunk>(n, r.plain(), [&](std::size_t i, std::size_t count) {
        first_best_run<Max>(r.read(i, count), count, i, best, index);
    });
    return index;
}

}  // namespace

std::size_t first_max_index(const SourceOf<float>& x, std::size_t n) { return first_best<true>(x, n); }
std::size_t first_max_index(const SourceOf<double>& x, std::size_t n) { return first_best<true>(x, n); }
std::size_t first_min_index(const SourceOf<float>& x, std::size_t n) { return first_best<false>(x, n); }
std::size_t first_min_index(const SourceOf<double>& x, std::size_t n) { return first_best<false>(x, n); }

}  // namespace tarnwick::TW_TARGET
