// Prints the target the module's own dispatch source picks on this CPU, for
// the build's set of targets given by TW_WITH_AVX2 / TW_WITH_AVX512. Built and
// run by tests/test_native_dispatch.py.
#include <cstdio>

#include "simd/dispatch.cpp"

int main() {
    constexpr const char* names[] = {"baseline", "avx2", "avx512"};
    std::puts(names[static_cast<int>(tarnwick::simd::active)]);
}
