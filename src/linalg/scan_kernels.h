// The running sum and product, one entry point per target.
#pragma once

#include <cstddef>

#include "arrays/source.h"
#include "simd/targets.h"

namespace tarnwick {

enum class ScanOp { sum, prod };

#define TW_DECLARE_SCANS(target)                                       \
    namespace target {                                                 \
    void scan(ScanOp op, const SourceOf<float>& x, float* out, std::size_t n);  \
    void scan(ScanOp op, const SourceOf<double>& x, double* out, std::size_t n); \
    }
TW_FOR_EACH_TARGET(TW_DECLARE_SCANS)
#undef TW_DECLARE_SCANS

}  // namespace tarnwick
