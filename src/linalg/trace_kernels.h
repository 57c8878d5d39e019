// The diagonal sum, one entry point per target.
#pragma once

#include <cstddef>

#include "arrays/source.h"
#include "simd/targets.h"

namespace tarnwick {

#define TW_DECLARE_TRACE(target)                                             \
    namespace target {                                                       \
    float diagonal_sum(const SourceOf<float>& a, std::size_t d);   \
    double diagonal_sum(const SourceOf<double>& a, std::size_t d); \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_TRACE)
#undef TW_DECLARE_TRACE

}  // namespace tarnwick
