// Checks the baseline target's emulated fma bit for bit against the C
// library's fma on random bit patterns of every magnitude and on products
// that cancel against the addend. Built and run by tests/test_native_fma.py.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "simd/fma.h"

namespace t = tarnwick::TW_TARGET;

template <class T, class U>
static U bits(T v) {
    U u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

template <class T, class U>
static bool same(T x, T y) {
    return (x != x && y != y) || bits<T, U>(x) == bits<T, U>(y);
}

template <class T, class U>
static long check(std::mt19937_64& rng, long trials) {
    long failures = 0;
    constexpr std::size_t L = t::kLanes<T>;
    for (long k = 0; k < trials; ++k) {
        T a[L], b[L], c[L];
        for (std::size_t i = 0; i < L; ++i) {
            U ua = U(rng()), ub = U(rng()), uc = U(rng());
            std::memcpy(&a[i], &ua, sizeof(T));
            std::memcpy(&b[i], &ub, sizeof(T));
            std::memcpy(&c[i], &uc, sizeof(T));
            switch (rng() % 4) {
                case 0: c[i] = -(a[i] * b[i]); break;  // near-total cancellation
                case 1: b[i] = T(rng() % 9) - 4; c[i] = T(rng() % 5) - 2; break;
                case 2: a[i] = std::ldexp(T(1) + T(rng() % 1024) / 1024, int(rng() % 60) - 30);
                        b[i] = std::ldexp(T(1) + T(rng() % 1024) / 1024, int(rng() % 60) - 30);
                        c[i] = std::ldexp(T(rng() % 4096) - 2048, int(rng() % 80) - 60); break;
                default: break;
            }
        }
        auto r = t::fma(t::load<t::Vec<T>>(a), t::load<t::Vec<T>>(b), t::load<t::Vec<T>>(c));
        for (std::size_t i = 0; i < L; ++i) {
            T want = std::fma(a[i], b[i], c[i]);
            if (!same<T, U>(r[i], want) || !same<T, U>(t::fma(a[i], b[i], c[i]), want)) {
                if (++failures < 10)
                    std::printf("fma(%a, %a, %a): got %a, want %a\n", double(a[i]), double(b[i]),
                                double(c[i]), double(r[i]), double(want));
            }
        }
    }
    return failures;
}

int main() {
    std::mt19937_64 rng(20261218);
    long failures = check<float, std::uint32_t>(rng, 2000000) + check<double, std::uint64_t>(rng, 2000000);
    std::printf("%ld failures\n", failures);
    return failures != 0;
}
