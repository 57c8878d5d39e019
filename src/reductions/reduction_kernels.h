// The reductions, one set of entry points per target. Each reads x[0] to
// x[n-1] only, from a raw buffer or from any source; all but any_nonzero / all_nonzero need n >= 1
// (the module-side templates refuse empty input first). The results do not
// depend on the target.
#pragma once

#include <cstddef>

#include "arrays/source.h"
#include "simd/targets.h"

namespace tarnwick {

#define TW_DECLARE_REDUCTIONS_FOR(target, T)                    \
    namespace target {                                          \
    T lane_sum(const SourceOf<T>& x, std::size_t n);            \
    T lane_prod(const SourceOf<T>& x, std::size_t n);           \
    T squared_deviations(const SourceOf<T>& x, std::size_t n, T mean); \
    T lane_min(const SourceOf<T>& x, std::size_t n);            \
    T lane_max(const SourceOf<T>& x, std::size_t n);            \
    std::size_t first_max_index(const SourceOf<T>& x, std::size_t n); \
    std::size_t first_min_index(const SourceOf<T>& x, std::size_t n); \
    bool any_nonzero(const SourceOf<T>& x, std::size_t n);      \
    bool all_nonzero(const SourceOf<T>& x, std::size_t n);      \
    }
#define TW_DECLARE_REDUCTIONS(target)          \
    TW_DECLARE_REDUCTIONS_FOR(target, float)   \
    TW_DECLARE_REDUCTIONS_FOR(target, double)
TW_FOR_EACH_TARGET(TW_DECLARE_REDUCTIONS)
#undef TW_DECLARE_REDUCTIONS
#undef TW_DECLARE_REDUCTIONS_FOR

}  // namespace tarnwick
