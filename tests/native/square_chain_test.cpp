// Checks a target's deviation chain (reductions/square_chain.h: one add per
// step, proven beside the chain) bit for bit against the chain of the CPU's
// fused multiply-add instruction (the C library's fma where the CPU has
// none): random chains of several kinds and lengths, and chains built so that
// the unfused step is wrong again and again. Built once per target without
// the instruction and run by tests/test_native_fma.py; the argument is the
// number of elements per precision and kind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "reductions/square_chain.h"

namespace t = tarnwick::TW_TARGET;

__attribute__((target("fma"))) static float fused_chain(const float* x, std::size_t n, float mean) {
    float acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc = __builtin_fmaf(x[i] - mean, x[i] - mean, acc);
    return acc;
}
__attribute__((target("fma"))) static double fused_chain(const double* x, std::size_t n, double mean) {
    double acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc = __builtin_fma(x[i] - mean, x[i] - mean, acc);
    return acc;
}

template <class T>
static T fused(T a, T b, T c) {
    return std::fma(a, b, c);
}

template <class T>
static T reference(const T* x, std::size_t n, T mean) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("fma")) return fused_chain(x, n, mean);
    T acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc = fused(x[i] - mean, x[i] - mean, acc);
    return acc;
}

template <class T>
static bool same(T x, T y) {
    return (x != x && y != y) || std::memcmp(&x, &y, sizeof x) == 0;
}

static long failures = 0, wrong_unfused = 0;

// Every prefix length up to a few blocks, then a few long ones.
template <class T>
static void compare(const char* kind, const std::vector<T>& x, T mean) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 5 * t::square_chain::kBlock<T> && n <= x.size(); ++n) lengths.push_back(n);
    for (std::size_t n : {x.size() / 3, x.size() - 1, x.size()}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        T got = t::square_chain::chain(x.data(), n, mean, T(0)), want = reference(x.data(), n, mean);
        if (same(got, want)) continue;
        if (++failures <= 10)
            std::printf("%s %s, n = %zu: got %a, want %a\n", kind, sizeof(T) == 4 ? "float" : "double", n,
                        double(got), double(want));
    }
}

// A d for which acc + RN(d * d) is a midpoint of acc's grid while d * d lies
// on the side that rounds the fused step the other way, or 0.
template <class T>
static T wrong_square(T acc) {
    T half_ulp = (std::nextafter(acc, std::numeric_limits<T>::infinity()) - acc) / 2;
    for (int k : {1, 3, 5, 7}) {
        T d = std::sqrt(T(k) * half_ulp);
        for (int i = 0; i < 8; ++i, d = std::nextafter(d, std::numeric_limits<T>::infinity()))
            if (T(acc + d * d) != fused(d, d, acc)) return d;
    }
    return 0;
}

// Each lane's sum is v, then v - v == 0, so the mean is 0 and d = x.
template <class T>
static std::vector<T> crafted(std::mt19937_64& g, std::size_t n, T scale) {
    constexpr std::size_t L = 16 / sizeof(T);
    std::uniform_real_distribution<T> u(-1, 1);
    std::vector<T> x;
    T acc = 0;
    while (x.size() + 2 * L <= n) {
        T group[L];
        for (std::size_t k = 0; k < L; ++k) {
            T v = u(g) * scale;
            if (acc > 0 && g() % 2) {
                T d = wrong_square(acc);
                if (d != 0) v = d;
            }
            wrong_unfused += T(acc + v * v) != fused(v, v, acc);
            acc = fused(v, v, acc);
            group[k] = v;
        }
        for (std::size_t k = 0; k < L; ++k) {
            wrong_unfused += T(acc + group[k] * group[k]) != fused(group[k], group[k], acc);
            acc = fused(group[k], group[k], acc);
        }
        for (std::size_t k = 0; k < L; ++k) x.push_back(group[k]);
        for (std::size_t k = 0; k < L; ++k) x.push_back(-group[k]);
    }
    return x;
}

template <class T>
static void run(std::size_t n) {
    using Bits = typename t::BitsOf<T>::Uint;
    std::mt19937_64 g(std::is_same_v<T, float> ? 41 : 43);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> normal(0, 1);
    std::vector<T> x(n);
    auto fill = [&](auto value) {
        for (auto& v : x) v = T(value());
    };
    fill([&] { return u(g); });
    compare("uniform", x, T(0.5));
    fill([&] { return 1e4 + u(g); });
    compare("offset", x, T(1e4 + 0.5));
    fill([&] { return std::exp(8 * normal(g)); });
    compare("lognormal", x, T(3));
    fill([&] { return std::floor(10 * u(g)); });
    compare("integers", x, T(4.5));
    fill([&] { return std::ldexp(u(g), -int(g() % (std::is_same_v<T, float> ? 90 : 560))); });
    compare("tiny", x, T(0));
    fill([&] { return std::ldexp(u(g), int(g() % (std::is_same_v<T, float> ? 80 : 540))); });
    compare("huge", x, T(0));
    fill([&] {
        Bits b = Bits(g());
        T v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    });
    compare("bit patterns", x, T(0));
    for (T scale : {T(1), T(0x1p-40), T(0x1p40)}) compare("crafted", crafted<T>(g, n, scale), T(0));
}

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    run<float>(n);
    run<double>(n);
    std::printf("%ld unfused steps wrong in the crafted chains; %ld failures\n", wrong_unfused, failures);
    return failures == 0 && wrong_unfused > 0 ? 0 : 1;
}
