// The diagonal sum on a raw buffer, one entry point per target.
#pragma once

#include <cstddef>

#include "simd/targets.h"

namespace tarnwick {

#define TW_DECLARE_TRACE(target)                                             \
    namespace target {                                                       \
    float diagonal_sum(const float* a, std::size_t d, std::size_t stride);   \
    double diagonal_sum(const double* a, std::size_t d, std::size_t stride); \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_TRACE)
#undef TW_DECLARE_TRACE

}  // namespace tarnwick
