// The instruction-set intrinsics of the target being compiled.
#pragma once

#if defined(__x86_64__)
// GCC 12's AVX-512 headers self-initialise their "undefined" values, which
// -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif
