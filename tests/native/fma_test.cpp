// Checks a target's emulated fma bit for bit against the CPU's fused
// multiply-add instruction (the C library's fma where the CPU has none): a
// table of hard cases, then random triples of five kinds, vector and scalar
// forms. Built once per target without the instruction and run by
// tests/test_native_fma.py; the argument is the number of random triples per
// precision.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sched.h>

#include "simd/fma.h"

namespace t = tarnwick::TW_TARGET;

template <class T>
using Bits = typename t::BitsOf<T>::Uint;

template <class T>
static Bits<T> bits(T v) {
    Bits<T> u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
template <class T>
static T from_bits(Bits<T> u) {
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Any NaN matches any NaN: which operand's NaN the instruction returns
// depends on the operand order of the form the compiler picks (vfmadd132,
// 213 or 231), and the module does not promise a NaN's sign or payload.
// Zeros must match in sign.
template <class T>
static bool same(T x, T y) {
    return (x != x && y != y) || bits(x) == bits(y);
}

__attribute__((target("fma"))) static void fused_instruction(const float* a, const float* b, const float* c,
                                                             float* r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = __builtin_fmaf(a[i], b[i], c[i]);
}
__attribute__((target("fma"))) static void fused_instruction(const double* a, const double* b, const double* c,
                                                             double* r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = __builtin_fma(a[i], b[i], c[i]);
}

static bool has_fma_instruction() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}

template <class T>
static void reference(const T* a, const T* b, const T* c, T* r, std::size_t n) {
    if (has_fma_instruction()) return fused_instruction(a, b, c, r, n);
    for (std::size_t i = 0; i < n; ++i) r[i] = std::fma(a[i], b[i], c[i]);
}

// The preconditions the float forms meet, from the exact product p and the
// error of s = RN(p + c) (TwoSum): 2 where a * b + c is a double, 1 where it
// is not but exceeds 2^-126 in magnitude, else 0; a vector's is its lanes'
// least.
static int sum_kind(const float* a, const float* b, const float* c, std::size_t i) {
    int kind = 2;
    for (std::size_t k = i; k < i + t::kLanes<float>; ++k) {
        double p = double(a[k]) * double(b[k]), s = p + double(c[k]), v = s - p;
        if (!std::isfinite(s)) return 0;
        if ((p - (s - v)) + (double(c[k]) - v) != 0) kind = std::fabs(s) > 0x1p-126 ? std::min(kind, 1) : 0;
    }
    return kind;
}

// The emulation under test, through the vector and the scalar entry points,
// and through the vector paths that skip tests on the vectors whose lanes
// meet their preconditions: fma_known_range without the range test (double:
// the vectors the range test accepts; float: sums that are doubles or above
// 2^-126) and, for float, fma_exact_sum without any (sums that are doubles)
// and fma_known_range with its test deferred, where it declines no lane.
template <class T>
static void emulated(const T* a, const T* b, const T* c, T* vec, T* scalar, T* known, T* exact, T* deferred,
                     std::size_t n) {
    constexpr std::size_t L = t::kLanes<T>;
    for (std::size_t i = 0; i + L <= n; i += L) {
        auto x = t::load<t::Vec<T>>(a + i), y = t::load<t::Vec<T>>(b + i), z = t::load<t::Vec<T>>(c + i);
        auto r = t::fma(x, y, z), k = r, e = r, f = r;
        t::store(vec + i, r);
        if constexpr (sizeof(T) == 8) {
            if (t::fma_emulation::in_range(x, y, z, x * y) == 3) k = t::fma_known_range(x, y, z);
        } else {
            int kind = sum_kind(a, b, c, i);
            if (kind >= 1) k = t::fma_known_range(x, y, z);
            if (kind == 2) e = t::fma_exact_sum(x, y, z);
            t::Declines<t::Vec<T>> d;
            auto g = t::fma_known_range(x, y, z, d);
            if (kind >= 1 && !t::any_declined(d)) f = g;
        }
        t::store(known + i, k);
        t::store(exact + i, e);
        t::store(deferred + i, f);
    }
    for (std::size_t i = 0; i < n; ++i) scalar[i] = t::fma(a[i], b[i], c[i]);
}

static std::atomic<long> failures{0};

template <class T>
static void compare(const char* what, const std::vector<T>& a, const std::vector<T>& b, const std::vector<T>& c) {
    std::size_t n = a.size() - a.size() % t::kLanes<T>;
    std::vector<T> want(n), vec(n), scalar(n), known(n), exact(n), deferred(n);
    reference(a.data(), b.data(), c.data(), want.data(), n);
    emulated(a.data(), b.data(), c.data(), vec.data(), scalar.data(), known.data(), exact.data(), deferred.data(), n);
    const std::vector<T>* forms[] = {&vec, &scalar, &known, &exact, &deferred};
    const char* names[] = {"vector", "scalar", "vector, range known", "vector, exact sum",
                           "vector, range known, test deferred"};
    for (std::size_t i = 0; i < n; ++i) {
        for (int f = 0; f < 5; ++f) {
            T got = (*forms[f])[i];
            if (same(got, want[i])) continue;
            if (++failures <= 10)
                std::printf("%s %s: fma(%a, %a, %a): got %a, want %a (%s)\n", what,
                            sizeof(T) == 4 ? "float" : "double", double(a[i]), double(b[i]), double(c[i]),
                            double(got), double(want[i]), names[f]);
        }
    }
}

// The double forms from split factors (fma_of_factors) on the vectors whose
// lanes meet their conditions, the reference elsewhere: factors cut, even
// and whole (a with its 27 low fraction bits cleared) in either order,
// constants split at compile time (one even, one whole), Fast2Sum where
// 2 |RN(a * b)| <= |c| != 0; a cut factor normal or the product tiny. Each
// form also with its decline test deferred (Declines): its result must be
// the fma's in every vector it leaves undeclined.
constexpr double kEvenConstant = 0x1.62e42fefa39efp-1, kWholeConstant = -0x1.921fb5p+1;

static void split_factor_cases(const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<double>& c) {
    using V = t::Vec<double>;
    constexpr std::size_t L = t::kLanes<double>;
    std::size_t n = a.size() - a.size() % L;
    std::vector<double> whole(n), even_k(n, kEvenConstant), whole_k(n, kWholeConstant);
    for (std::size_t i = 0; i < n; ++i) whole[i] = from_bits<double>(bits(a[i]) & ~Bits<double>(0x7FFFFFF));
    // reference triples: (a, b, c), (whole, b, c), (a, even_k, c), (a, whole_k, c)
    const std::vector<double>* firsts[] = {&a, &whole, &a, &a};
    const std::vector<double>* seconds[] = {&b, &b, &even_k, &whole_k};
    std::vector<double> want[4], got(n);
    for (int r = 0; r < 4; ++r) {
        want[r].resize(n);
        reference(firsts[r]->data(), seconds[r]->data(), c.data(), want[r].data(), n);
    }
    const char* names[] = {"cut x even",           "even x even",          "cut x even, small product",
                           "whole x even",         "whole x even, small product", "cut x even constant",
                           "cut x whole constant", "cut x even constant, small product",
                           "even x cut",           "even x cut, small product"};
    constexpr int forms = 10;
    constexpr int triple_of[forms] = {0, 0, 0, 1, 1, 2, 3, 2, 0, 0};
    for (int g = 0; g < 2 * forms; ++g) {
        const int f = g % forms;
        const bool deferred = g >= forms;
        const std::vector<double>& w = want[triple_of[f]];
        const double *pa = firsts[triple_of[f]]->data(), *pb = seconds[triple_of[f]]->data();
        for (std::size_t i = 0; i + L <= n; i += L) {
            V x = t::load<V>(pa + i), y = t::load<V>(pb + i), z = t::load<V>(c.data() + i);
            V r = t::load<V>(w.data() + i);
            // a cut factor is normal, or its product below 2^-960
            bool in_range = t::fma_emulation::in_range(x, y, z, x * y) == 3, small = in_range;
            for (std::size_t k = 0; k < L; ++k) {
                bool tiny = std::fabs(x[k] * y[k]) < 0x1p-960;
                in_range &= tiny || (std::fabs(x[k]) >= 0x1p-1022 && std::fabs(y[k]) >= 0x1p-1022) || x[k] == 0 ||
                            y[k] == 0;
                small &= 2 * std::fabs(x[k] * y[k]) <= std::fabs(z[k]) && z[k] != 0;
            }
            small &= in_range;
            t::Declines<V> d;
            V e = r;
            auto known = [&](auto fa, auto fb) {
                if (in_range) e = deferred ? t::fma_known_range(fa, fb, z, d) : t::fma_known_range(fa, fb, z);
            };
            auto small_product = [&](auto fa, auto fb) {
                if (small) e = deferred ? t::fma_small_product(fa, fb, z, d) : t::fma_small_product(fa, fb, z);
            };
            if (f == 0) known(t::cut_factor(x), t::even_factor(y));
            if (f == 1) known(t::even_factor(x), t::even_factor(y));
            if (f == 2) small_product(t::cut_factor(x), t::even_factor(y));
            if (f == 3) known(t::whole_factor(x), t::even_factor(y));
            if (f == 4) small_product(t::whole_factor(x), t::even_factor(y));
            if (f == 5) known(t::cut_factor(x), t::constant_factor<kEvenConstant>());
            if (f == 6) known(t::cut_factor(x), t::constant_factor<kWholeConstant>());
            if (f == 7) small_product(t::cut_factor(x), t::constant_factor<kEvenConstant>());
            if (f == 8) known(t::even_factor(x), t::cut_factor(y));
            if (f == 9) small_product(t::even_factor(x), t::cut_factor(y));
            // A declined vector is the caller's to redo: the reference stands.
            if (!t::any_declined(d)) r = e;
            t::store(got.data() + i, r);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (same(got[i], w[i])) continue;
            if (++failures <= 10)
                std::printf("split factors: fma(%a, %a, %a): got %a, want %a (%s%s)\n", pa[i], pb[i], c[i], got[i],
                            w[i], names[f], deferred ? ", deferred" : "");
        }
    }
}

template <class T>
struct Format {
    static constexpr int M = std::numeric_limits<T>::digits - 1;  // fraction bits
    static constexpr int EMIN = std::numeric_limits<T>::min_exponent - 1;
    static constexpr int EMAX = std::numeric_limits<T>::max_exponent - 1;
};

// The fixed table: each triple with its negations (a, b and c each signed
// either way), every lane position filled with it.
template <class T>
static void hard_cases() {
    using F = Format<T>;
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    const T snan = std::numeric_limits<T>::signaling_NaN(), max = std::numeric_limits<T>::max();
    const T tiny = std::numeric_limits<T>::min(), denorm = std::numeric_limits<T>::denorm_min();
    const T u = std::ldexp(T(1), -F::M);  // ulp(1)
    std::vector<T> triples = {
        // exact midpoints, and just beside them
        1 + std::ldexp(T(1), -F::M / 2 - 1), 1 + std::ldexp(T(1), -(F::M + 1) / 2), 0,
        1 + std::ldexp(T(1), -F::M / 2 - 1), 1 + std::ldexp(T(1), -(F::M + 1) / 2), denorm,
        1 + std::ldexp(T(1), -F::M / 2 - 1), 1 + std::ldexp(T(1), -(F::M + 1) / 2), std::ldexp(u, -40),
        1 + u, 1 + u, std::ldexp(u, -1) - std::ldexp(u, -F::M - 2),
        1, 1, std::ldexp(u, -1),            // 1 + ulp/2: tie to even, 1
        1 + u, 1, std::ldexp(u, -1),        // tie to even, 1 + 2 ulp
        3, 1 + u, std::ldexp(u, -1),
        1 + 2 * u, 1 - std::ldexp(u, -1), std::ldexp(u, -2),
        // a * b just below ulp/2 (its rounding is ulp/2 exactly) beside an odd c: the sum rounded before
        // the product's error would tie upward
        1 + std::ldexp(T(1), -F::M / 2 - 4), std::ldexp(1 - std::ldexp(T(1), -F::M / 2 - 4), -F::M - 1), 1 + u,
        // cancellation to zero, both signs of every zero
        3, 5, -15, 0, 0, 0, 0, 1, 0, 0, max, 0, 0, denorm, 0,
        1 + u, 1 - u, -1,                   // leaves -u^2
        1 + u, 1 + u, -(1 + 2 * u),         // leaves u^2
        max, 1, -max, tiny, 1, -tiny, denorm, 1, -denorm, tiny, tiny, 0,
        // subnormal results on both sides of the boundary
        1 - std::ldexp(u, -1), tiny, 0,     // tiny - denorm / 2: tie between the largest subnormal and tiny
        1 - std::ldexp(u, -1), tiny, denorm,
        1 - std::ldexp(u, -1), tiny, -denorm,
        1 - std::ldexp(u, -2), tiny, 0,
        1 - std::ldexp(u, -1), tiny, std::ldexp(tiny, -30),
        1 + u, tiny, -tiny,
        std::ldexp(T(1), F::EMIN / 2), std::ldexp(T(1), F::EMIN - F::EMIN / 2), -denorm,
        std::ldexp(T(1.5), F::EMIN / 2), std::ldexp(T(1), F::EMIN - F::EMIN / 2 - F::M - 1), 0,  // 3/4 denorm: up
        std::ldexp(T(1), F::EMIN / 2), std::ldexp(T(1), F::EMIN - F::EMIN / 2 - F::M - 1), 0,    // denorm / 2: to 0
        std::ldexp(T(1), F::EMIN / 2), std::ldexp(T(1), F::EMIN - F::EMIN / 2 - F::M - 1), denorm,
        std::ldexp(T(1), F::EMIN / 2), std::ldexp(T(1.0000001), F::EMIN - F::EMIN / 2 - F::M - 1), 0,
        std::ldexp(T(1), F::EMIN / 2), std::ldexp(T(1), F::EMIN - F::EMIN / 2 - F::M - 2), 0,    // below half
        denorm, denorm, 0, denorm, denorm, denorm, denorm, T(0.5), 0, denorm, T(1.5), 0, denorm, T(2.5), 0,
        tiny, std::ldexp(T(1), -F::M - 1), 0, tiny, T(0.5), tiny,
        // just below a midpoint of the subnormal grid: c + (1 - u^2) denorm / 2 for c an odd, then an even
        // multiple of denorm
        std::ldexp(1 + u, F::EMIN / 2 - F::M / 2), std::ldexp(1 - u, F::EMIN - F::EMIN / 2 - (F::M + 1) / 2 - 1),
        std::ldexp(1 + std::ldexp(T(1), 3 - F::M), F::EMIN - 3),
        std::ldexp(1 + u, F::EMIN / 2 - F::M / 2), std::ldexp(1 - u, F::EMIN - F::EMIN / 2 - (F::M + 1) / 2 - 1),
        std::ldexp(1 + std::ldexp(T(1), 4 - F::M), F::EMIN - 3),
        // overflow to infinity and to the largest finite value
        max, 1, std::ldexp(T(1), F::EMAX - F::M - 1),       // tie above max: to infinity
        max, 1, std::ldexp(T(1), F::EMAX - F::M - 2),       // stays max
        max, 1, std::ldexp(T(1), F::EMAX - F::M - 1) - std::ldexp(T(1), F::EMAX - 2 * F::M - 4),
        max, 1 + u, 0, max, 2, -max, max, max, -inf, max, 1, max,
        std::ldexp(T(1), F::EMAX / 2 + 1), std::ldexp(T(1), F::EMAX - F::EMAX / 2), 0,
        std::ldexp(T(1), F::EMAX / 2 + 1), std::ldexp(T(1), F::EMAX - F::EMAX / 2), -max,
        std::ldexp(T(1), F::EMAX), 2, -std::ldexp(T(1), F::EMAX),
        max, T(0.5), max,
    };
    // every combination of NaN (quiet, signalling), infinities, zeros and finite values
    const T specials[] = {nan, -nan, snan, inf, -inf, 0, -T(0), 1, -1, max, denorm};
    for (T a : specials)
        for (T b : specials)
            for (T c : specials) triples.insert(triples.end(), {a, b, c});
    constexpr std::size_t L = t::kLanes<T>;
    std::vector<T> a, b, c;
    for (std::size_t k = 0; k + 3 <= triples.size(); k += 3)
        for (int sign = 0; sign < 8; ++sign) {
            T x = sign & 1 ? -triples[k] : triples[k];
            T y = sign & 2 ? -triples[k + 1] : triples[k + 1];
            T z = sign & 4 ? -triples[k + 2] : triples[k + 2];
            for (std::size_t i = 0; i < L; ++i) a.push_back(x), b.push_back(y), c.push_back(z);
        }
    compare("hard case", a, b, c);
    if constexpr (sizeof(T) == 8) split_factor_cases(a, b, c);
}

// splitmix64, one stream per thread
static thread_local std::uint64_t state = 20261219;
static std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// ±m 2^e for 1 <= m < 2 with the given fraction bits, built from its bit
// pattern in the normal range (ldexp is a library call); the sign is the top
// bit of r.
template <class T>
static T scaled(Bits<T> fraction, int e, std::uint64_t r) {
    using F = Format<T>;
    T v;
    if (e >= F::EMIN && e <= F::EMAX)
        v = from_bits<T>((Bits<T>(e - F::EMIN + 1) << F::M) | fraction);
    else
        v = std::ldexp(from_bits<T>((Bits<T>(-F::EMIN + 1) << F::M) | fraction), e);
    return from_bits<T>(bits(v) | (Bits<T>(r >> 63) << (8 * sizeof(T) - 1)));
}

// A random fraction and sign, exponent e.
template <class T>
static T with_exponent(int e) {
    std::uint64_t r = next();
    return scaled<T>(Bits<T>(r) & ((Bits<T>(1) << Format<T>::M) - 1), e, r);
}

// Six fraction bits at most (exact midpoints and ties come often).
template <class T>
static T short_value(int e) {
    std::uint64_t r = next();
    return scaled<T>(Bits<T>(r % 64) << (Format<T>::M - 6), e, r);
}

// Random triples of six kinds, each kind in runs of 256 (a branch per
// element would cost more than the fma).
template <class T>
static void random_cases(long count, unsigned seed) {
    state += seed;
    using F = Format<T>;
    constexpr std::size_t batch = 1 << 16, run = 256;
    std::vector<T> a(batch), b(batch), c(batch);
    for (long done = 0; done < count; done += batch) {
        for (std::size_t start = 0; start < batch; start += run) {
            // the subnormal kind, slow in hardware, in one run of twelve
            static constexpr unsigned kinds[12] = {0, 0, 1, 1, 2, 2, 3, 4, 4, 4, 5, 5};
            unsigned kind = kinds[next() % 12];
            for (std::size_t i = start; i < start + run; ++i) {
                int ea = int(next() % (F::EMAX - F::EMIN + 1)) + F::EMIN, eb;
                switch (kind) {
                    case 0:  // bit patterns: every exponent, subnormals, infinities, NaN
                        a[i] = from_bits<T>(Bits<T>(next())), b[i] = from_bits<T>(Bits<T>(next()));
                        c[i] = from_bits<T>(Bits<T>(next()));
                        break;
                    case 1: {  // near cancellation: c within a few units of -a * b, or a few binades off
                        eb = int(next() % 80) - 40 - ea / 2, ea = ea / 2;
                        a[i] = with_exponent<T>(ea), b[i] = with_exponent<T>(eb);
                        std::uint64_t r = next();
                        c[i] = from_bits<T>(bits(T(-(a[i] * b[i]))) + Bits<T>(r % 9) - 4);
                        if ((r >> 8) % 4 == 0) c[i] *= T(0.25) * T(1 << ((r >> 16) % 5));
                        break;
                    }
                    case 2: {  // near midpoints: a * b a few halves of c's unit from c
                        int ec = ea / 2;
                        c[i] = with_exponent<T>(ec);
                        std::uint64_t r = next();
                        int shift = int(r % (F::M + 8));
                        // (64 + k) halves of c's unit: a midpoint for odd k, give or take b's perturbation
                        a[i] = short_value<T>(ec - F::M - 1 - shift + 6);
                        // 2^shift, or a few units of a random bit beside it
                        b[i] = from_bits<T>((Bits<T>(shift - F::EMIN + 1) << F::M) +
                                            ((r >> 8) % 2 ? (Bits<T>((r >> 16) % 7) - 3) << ((r >> 24) % F::M) : 0));
                        break;
                    }
                    case 3: {  // results near the subnormal boundary
                        std::uint64_t r = next();
                        eb = F::EMIN - ea / 4 + int(r % (F::M + 8)) - F::M;
                        a[i] = (r >> 8) % 2 ? short_value<T>(ea / 4) : with_exponent<T>(ea / 4);
                        b[i] = with_exponent<T>(eb);
                        int ec = F::EMIN - int((r >> 16) % (F::M + 4));
                        c[i] = (r >> 24) % 3 ? ((r >> 32) % 2 ? short_value<T>(ec) : with_exponent<T>(ec)) : 0;
                        break;
                    }
                    case 4: {  // near midpoints again, with a * b of full length: b = t / a rounded
                        int ec = ea / 2;
                        c[i] = with_exponent<T>(ec);
                        std::uint64_t r = next();
                        T t = std::ldexp(T(2 * (r % 64) + 1), ec - F::M - 1);
                        a[i] = with_exponent<T>(int((r >> 8) % 16) - 8);
                        b[i] = (r >> 16) % 2 ? t / a[i] : -t / a[i];
                        break;
                    }
                    default: {  // results near overflow
                        std::uint64_t r = next();
                        ea = ea / 4, eb = F::EMAX - ea - int(r % 3);
                        a[i] = with_exponent<T>(ea), b[i] = with_exponent<T>(eb);
                        c[i] = (r >> 8) % 2 ? with_exponent<T>(F::EMAX - int((r >> 16) % (F::M + 4)))
                                            : short_value<T>(F::EMAX - int((r >> 16) % 3));
                        break;
                    }
                }
            }
        }
        compare("random", a, b, c);
    }
}

// Random triples for the split forms: half of them with |a * b| below a
// quarter of |c| (the polynomials' case), near a midpoint of c's grid in
// every fourth (the product a few halves of c's unit, or such a product
// with a perturbed factor).
static void random_split_cases(long count) {
    constexpr std::size_t batch = 1 << 16;
    std::vector<double> a(batch), b(batch), c(batch);
    for (long done = 0; done < count; done += batch) {
        for (std::size_t i = 0; i < batch; ++i) {
            std::uint64_t r = next();
            int ec = int(r % 400) - 200;
            c[i] = with_exponent<double>(ec);
            switch ((r >> 16) % 4) {
                case 0:  // any magnitudes
                    a[i] = with_exponent<double>(int((r >> 24) % 200) - 100);
                    b[i] = with_exponent<double>(ec - int((r >> 32) % 160) + 60);
                    break;
                case 1:  // small products
                    a[i] = with_exponent<double>(int((r >> 24) % 40) - 20);
                    b[i] = with_exponent<double>(ec - int((r >> 32) % 60) - 2 - int((r >> 24) % 40) + 20);
                    break;
                default: {  // a few halves of c's unit, a perturbed
                    int shift = int((r >> 24) % 60);
                    a[i] = short_value<double>(ec - 53 - shift + 6);
                    b[i] = std::ldexp(1.0, shift);
                    if ((r >> 40) % 2) b[i] = from_bits<double>(bits(b[i]) + ((r >> 44) % 7) - 3);
                    if ((r >> 48) % 2) std::swap(a[i], b[i]);
                    break;
                }
            }
        }
        split_factor_cases(a, b, c);
    }
}

// fma_near_constant<K, P>: the lanes it does not decline against the fma,
// on products of every size up to P (zeros, subnormals and both signs among
// them) and near the midpoints of K's grid (a * b an odd number of halves of
// ulp(K), exactly or a few units of its own last place away); of the lanes
// with random products no more than 2^-6 may be declined.
template <double K, double P>
static void near_constant_cases(long count) {
    using V = t::Vec<double>;
    using M = decltype(V{} < V{});
    constexpr std::size_t L = t::kLanes<double>, batch = 1 << 16;
    const int ep = std::ilogb(P), eu = std::ilogb(K) - 52;
    std::vector<double> a(batch), b(batch), c(batch, K), want(batch);
    std::vector<bool> random(batch);
    long declined = 0, lanes = 0;
    for (long done = 0; done < count; done += batch) {
        for (std::size_t i = 0; i < batch; ++i) {
            std::uint64_t r = next();
            int ea = int((r >> 8) % 40) - 20;
            random[i] = r % 4 == 0;
            switch (r % 4) {
                case 0:  // any product below 2^(ep - 1 - j)
                    a[i] = with_exponent<double>(ea);
                    b[i] = with_exponent<double>(ep - 2 - int((r >> 16) % 120) - ea);
                    break;
                case 1: {  // (64 + k) halves of ulp(K) times 2^shift, b perturbed by a few units
                    int shift = int((r >> 16) % 40);
                    a[i] = short_value<double>(eu - 1 - shift + 6);
                    b[i] = std::ldexp(1.0, shift);
                    if ((r >> 24) % 2) b[i] = from_bits<double>(bits(b[i]) + ((r >> 28) % 7) - 3);
                    break;
                }
                case 2: {  // a * b within a unit of its own of an odd number of halves of ulp(K)
                    double h = std::ldexp(double(2 * ((r >> 16) % (1 << 20)) + 1), eu - 1);
                    if (!(h <= P / 2)) h = std::ldexp(1.0, eu - 1);
                    a[i] = with_exponent<double>(ea);
                    b[i] = (r >> 40) % 2 ? h / a[i] : -h / a[i];
                    break;
                }
                default:  // a zero factor of either sign
                    a[i] = (r >> 16) % 2 ? 0.0 : -0.0;
                    b[i] = with_exponent<double>(ea);
                    if ((r >> 17) % 2) std::swap(a[i], b[i]);
                    break;
            }
            if (!(std::fabs(a[i] * b[i]) <= P)) a[i] = 0;
        }
        reference(a.data(), b.data(), c.data(), want.data(), batch);
        for (std::size_t i = 0; i + L <= batch; i += L) {
            M mask{};
            V r = t::fma_near_constant<K, P>(t::load<V>(a.data() + i), t::load<V>(b.data() + i), mask);
            for (std::size_t k = 0; k < L; ++k) {
                lanes += random[i + k], declined += random[i + k] && mask[k];
                if (mask[k]) continue;
                if (same(r[k], want[i + k])) continue;
                if (++failures <= 10)
                    std::printf("fma_near_constant(%a, %a, %a): got %a, want %a\n", a[i + k], b[i + k], K, r[k],
                                want[i + k]);
            }
        }
    }
    if (declined > lanes / 64 && ++failures <= 10)
        std::printf("fma_near_constant(., ., %a): %ld of %ld random lanes declined\n", K, declined, lanes);
}

// trunc_of_fma: q and qv against the trunc of the fma, for |a * b|, |c| and
// |a * b + c| below the bound (2^11 or 2^31), y random or within a few
// units of an integer; also with its test deferred, where it declines no
// lane.
static void trunc_cases(long count) {
    using V = t::Vec<double>;
    constexpr std::size_t L = t::kLanes<double>, batch = 1 << 16;
    std::vector<double> a(batch), b(batch), c(batch), want(batch);
    for (long done = 0; done < count; done += batch) {
        double bound = (done / batch) % 2 ? 0x1p31 : 0x1p11;
        int top = (done / batch) % 2 ? 30 : 10;
        for (std::size_t i = 0; i < batch; ++i) {
            std::uint64_t r = next();
            b[i] = with_exponent<double>(int(r % 3) - 1);
            c[i] = (r >> 8) % 2 ? ((r >> 9) % 2 ? 0.5 : -0.5) : with_exponent<double>(int((r >> 10) % (top + 1)) - 2);
            double y = (r >> 20) % 2 ? std::ldexp(double(next() % (1ull << 40)), top - 40)
                                     : double(next() % (1u << top)) + std::ldexp(double(int((r >> 24) % 65) - 32), -52 + top);
            if ((r >> 40) % 2) y = -y;
            a[i] = (y - c[i]) / b[i];
            if (!(std::fabs(a[i] * b[i]) < bound / 2) || !(std::fabs(c[i]) < bound / 2)) a[i] = 0;
        }
        reference(a.data(), b.data(), c.data(), want.data(), batch);
        for (std::size_t i = 0; i + L <= batch; i += L) {
            V x = t::load<V>(a.data() + i), y = t::load<V>(b.data() + i), z = t::load<V>(c.data() + i);
            t::Declines<V> d;
            t::Truncated<double> forms[] = {t::trunc_of_fma<double>(x, y, z, bound),
                                            t::trunc_of_fma<double>(x, y, z, bound, d)};
            for (int f = 0; f < (t::any_declined(d) ? 1 : 2); ++f) {
                for (std::size_t k = 0; k < L; ++k) {
                    double w = std::trunc(want[i + k]);
                    if (forms[f].q[k] == w && forms[f].qv[k] == w) continue;
                    if (++failures <= 10)
                        std::printf("trunc_of_fma(%a, %a, %a)%s: got %d and %a, want %a\n", a[i + k], b[i + k],
                                    c[i + k], f ? ", test deferred" : "", int(forms[f].q[k]), forms[f].qv[k], w);
                }
            }
        }
    }
}

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 100000000;
    std::printf("reference: %s\n", has_fma_instruction() ? "the fma instruction" : "the C library's fma");
    hard_cases<float>();
    hard_cases<double>();
    // The random triples in one thread per CPU this process may use, each its own stream.
    cpu_set_t cpus;
    unsigned threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? unsigned(CPU_COUNT(&cpus)) : 1;
    threads = threads < 1 ? 1 : threads > 8 ? 8 : threads;
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back([=] {
            random_cases<float>(count / threads + 1, k);
            random_cases<double>(count / threads + 1, k + threads);
            random_split_cases(count / threads / 4 + 1);
            trunc_cases(count / threads / 4 + 1);
            near_constant_cases<0x1.5555555555593p-1, 2.5e-4>(count / threads / 16 + 1);
            near_constant_cases<-0x1.921fb54442d18p+1, 0x1p-8>(count / threads / 16 + 1);
            near_constant_cases<0x1.00001p+0, 0x1p-22>(count / threads / 16 + 1);
            near_constant_cases<0x1.ffffp-1, 0x1p-19>(count / threads / 16 + 1);
            near_constant_cases<0x1.8p-1000, 0x1p-1010>(count / threads / 16 + 1);
        });
    for (auto& th : pool) th.join();
    std::printf("%ld triples per precision in %u threads, %ld failures\n", count, threads, failures.load());
    return failures != 0;
}
