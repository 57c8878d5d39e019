// reduce_any / reduce_all: whether some element, or every element, is
// non-zero (compares unequal to 0.0, so NaN counts as non-zero and both zeros
// as zero). The scan stops at the group of elements holding the first
// deciding one; reading the rest of that group, inside the array, changes no
// answer.
#include "reductions/reduction_kernels.h"

#include "arrays/chunks.h"
#include "reductions/select.h"

namespace tarnwick::TW_TARGET {
namespace {

constexpr std::size_t kGroup = 8;  // vectors tested together before each early exit

template <class T>
bool any_run(const T* x, std::size_t n) {
    using U = UVec<T>;
    constexpr std::size_t P = kLanes<T>;
    const U magnitude = splat<U>(FloatBits<T>::magnitude);
    std::size_t i = 0;
    for (; i + kGroup * P <= n; i += kGroup * P) {
        U bits = load<U>(x + i);
        for (std::size_t g = 1; g < kGroup; ++g) bits |= load<U>(x + i + g * P);
        if (any((bits & magnitude) != 0)) return true;
    }
    for (; i < n; ++i)
        if (load(x + i) != 0) return true;
    return false;
}

template <class T>
bool all_run(const T* x, std::size_t n) {
    using V = Vec<T>;
    constexpr std::size_t P = kLanes<T>;
    const V zero = {};
    std::size_t i = 0;
    for (; i + kGroup * P <= n; i += kGroup * P) {
        IVec<T> hit = load<V>(x + i) == zero;
        for (std::size_t g = 1; g < kGroup; ++g) hit |= load<V>(x + i + g * P) == zero;
        if (any(hit)) return false;
    }
    for (; i < n; ++i)
        if (load(x + i) == 0) return false;
    return true;
}

// Whether run(chunk) holds for some chunk (Any) or for every chunk.
template <bool Any, class T, class Run>
bool over_chunks(const SourceOf<T>& x, std::size_t n, Run run) {
    Reader<T> r(x);
    bool decided = false;
    in_chunks<Reader<T>::chunk>(n, r.plain(), [&](std::size_t i, std::size_t count) {
        decided = run(r.read(i, count), count) == Any;
        if (decided) r.finish(i + count, n);
        return !decided;
    });
    return decided == Any;
}

}  // namespace

bool any_nonzero(const SourceOf<float>& x, std::size_t n) { return over_chunks<true>(x, n, any_run<float>); }
bool any_nonzero(const SourceOf<double>& x, std::size_t n) { return over_chunks<true>(x, n, any_run<double>); }
bool all_nonzero(const SourceOf<float>& x, std::size_t n) { return over_chunks<false>(x, n, all_run<float>); }
bool all_nonzero(const SourceOf<double>& x, std::size_t n) { return over_chunks<false>(x, n, all_run<double>); }

}  // namespace tarnwick::TW_TARGET
