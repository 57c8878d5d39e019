// The exact fused multiply-add of x86-64 targets without the instruction
// (SSE2): a * b + c rounded once, for 16-byte vectors and scalars. Each has a
// short vector path, taken when one test per vector says it is exact, and a
// rare out-of-line path that is exact everywhere. Only plain SSE2 operations
// on the hot paths: double compares, 32-bit integer compares and shifts and
// 64-bit adds (SSE2 has no 64-bit compare or arithmetic shift; GCC would
// move such lanes through general-purpose registers).
#pragma once

#include <cmath>
#include <cstdint>

#include "simd/intrinsics.h"
#include "simd/lanes.h"
#include "simd/vec.h"

namespace tarnwick::TW_TARGET::fma_emulation {

using D2 = VecOf<double, 16>::type;
using L2 = VecOf<std::int64_t, 16>::type;
using I4 = VecOf<std::int32_t, 16>::type;
using U4 = VecOf<std::uint32_t, 16>::type;
using F4 = VecOf<float, 16>::type;

inline D2 abs(D2 v) { return bitcast<D2>(bitcast<L2>(v) & INT64_MAX); }

// The error of s = RN(x + y): x + y == s + two_sum_error(s, x, y) exactly
// unless something overflows (Knuth's TwoSum; exact with subnormals too).
inline D2 two_sum_error(D2 s, D2 x, D2 y) {
    D2 yv = s - x;
    return (x - (s - yv)) + (y - yv);
}

// Round to odd: v = RN(w), e = w - v exactly, inexact = (e != 0). The result
// is v when w == v, else the one of the two doubles around w whose last bit
// is 1: w truncated toward zero (v, or v one step toward zero where v lies
// beyond w, i.e. where the signs of v and e differ), with the last bit set.
// A nonzero e implies a nonzero v, so no step crosses zero.
inline D2 to_odd(D2 v, D2 e, L2 inexact) {
    I4 sign = bitcast<I4>(bitcast<L2>(v) ^ bitcast<L2>(e)) >> 31;
    L2 beyond = bitcast<L2>(__builtin_shufflevector(sign, sign, 1, 1, 3, 3)) & inexact;
    return bitcast<D2>((bitcast<L2>(v) + beyond) | (inexact & 1));
}

// ---- float ----------------------------------------------------------------
//
// a * b is exact in double (48 bits, exponents far inside double's range), so
// s = RN53(a * b + c) is one rounding of the exact x = a * b + c, and
// RN24(s) (the conversion, with float's subnormals and overflow) is the fma
// unless that second rounding goes wrong. Let G be the floats together with
// the midpoints between neighbouring floats (and the overflow threshold
// 2^128 - 2^103, the midpoint above FLT_MAX); every point of G is a double.
// RN24 gives the same result for all values strictly between two
// neighbouring points of G, and RN53 is monotone and keeps doubles fixed, so
// s lies in the closed G-interval of x. Hence RN24(s) == RN24(x) unless s is
// itself a midpoint (a float s, or one strictly inside x's interval, rounds
// as x does; s == x is a single rounding). So the vector path converts s
// unless some lane's s is a midpoint of the normal float range (its 29 bits
// below float precision are exactly 1000...0) or lies in the subnormal float
// range, where the midpoints are spaced differently; those vectors (a
// nonzero s is never below 2^-298, so s == 0 is an exact zero and safe) take
// the exact path: s rounded to odd, which keeps 29 > 2 spare bits, so its
// rounding to float is that of x (Boldo and Melquiond).

// Lanes First and First + 1 as doubles (one cvtps2pd, after a movhlps for the
// upper pair), or a double constant where they are constants (GCC does not
// fold the instruction, so each loop would convert its constants again).
template <int First>
inline D2 widen_pair(F4 v) {
    if (__builtin_constant_p(v[First]) && __builtin_constant_p(v[First + 1])) return D2{v[First], v[First + 1]};
    __m128 x = bitcast<__m128>(v);
    return bitcast<D2>(_mm_cvtps_pd(First == 0 ? x : _mm_movehl_ps(x, x)));
}

inline F4 narrow_pairs(D2 low, D2 high) {
    return bitcast<F4>(_mm_movelh_ps(_mm_cvtpd_ps(bitcast<__m128d>(low)), _mm_cvtpd_ps(bitcast<__m128d>(high))));
}

template <int First>
inline D2 exact_pair(F4 a, F4 b, F4 c) {
    D2 p = widen_pair<First>(a) * widen_pair<First>(b), cd = widen_pair<First>(c);
    D2 s = p + cd;
    D2 e = two_sum_error(s, p, cd);
    // An infinite or NaN s stays as it is (e is NaN there).
    return to_odd(s, e, (e != 0) & (e == e));
}

[[gnu::noinline, gnu::cold]] inline F4 fma_exact(F4 a, F4 b, F4 c) {
    return narrow_pairs(exact_pair<0>(a, b, c), exact_pair<2>(a, b, c));
}

// RN53(a * b + c) in lanes 0-1 and 2-3.
struct Sums {
    D2 low, high;
};

inline Sums sums(F4 a, F4 b, F4 c) {
    return {widen_pair<0>(a) * widen_pair<0>(b) + widen_pair<0>(c),
            widen_pair<2>(a) * widen_pair<2>(b) + widen_pair<2>(c)};
}

// The lanes whose sum is a midpoint of the normal float range: its low 32
// bits are ...1000 followed by 28 zeros.
inline I4 midpoints(const Sums& s) {
    I4 low = __builtin_shufflevector(bitcast<I4>(s.low), bitcast<I4>(s.high), 0, 2, 4, 6);
    return (low & 0x1FFFFFFF) == 0x10000000;
}

// The lanes whose sum lies in the subnormal float range, 0 < |s| < 2^-126
// (its high 32 bits, sign cleared, in (0, 0x38100000), as one signed
// comparison).
inline I4 subnormals(const Sums& s) {
    U4 high = bitcast<U4>(__builtin_shufflevector(bitcast<I4>(s.low), bitcast<I4>(s.high), 1, 3, 5, 7)) & 0x7FFFFFFFu;
    return bitcast<I4>(high + 0x7FFFFFFFu) < std::int32_t(0xB80FFFFFu);
}

inline F4 fma(F4 a, F4 b, F4 c) {
    Sums s = sums(a, b, c);
    if (__builtin_expect(any(midpoints(s) | subnormals(s)), 0)) return fma_exact(a, b, c);
    return narrow_pairs(s.low, s.high);
}

// For lanes whose exact a * b + c the caller has shown to be a double or at
// least 2^-126 in magnitude: then s == x, or s lies in the normal range too
// (RN53 is monotone and keeps 2^-126), and only a midpoint needs the exact
// path.
inline F4 fma_known_range(F4 a, F4 b, F4 c) {
    Sums s = sums(a, b, c);
    if (__builtin_expect(any(midpoints(s)), 0)) return fma_exact(a, b, c);
    return narrow_pairs(s.low, s.high);
}

// For lanes whose exact a * b + c the caller has shown to be a double: then
// s == x, and its conversion is the one rounding.
inline F4 fma_exact_sum(F4 a, F4 b, F4 c) {
    Sums s = sums(a, b, c);
    return narrow_pairs(s.low, s.high);
}

inline float fma(float a, float b, float c) {
    double s = double(a) * double(b) + double(c);
    auto u = bitcast<std::uint64_t>(s);
    auto high = std::uint32_t(u >> 32) & 0x7FFFFFFFu;
    if (__builtin_expect(((u & 0x1FFFFFFF) == 0x10000000) | (high - 1 < 0x380FFFFFu), 0))
        return fma_exact(splat<F4>(a), splat<F4>(b), splat<F4>(c))[0];
    return float(s);
}

// ---- double ---------------------------------------------------------------
//
// Dekker's product a * b == p + pl (Veltkamp's split at 2^27 + 1), Knuth's
// sum c + p == th + tl, v = RO(tl + pl) rounded to odd, and RN(th + v): the
// algorithm of Boldo and Melquiond. Why RN(th + v) == RN(a * b + c) =: RN(x)
// on the vector path, whose lanes all satisfy
//   |a|, |b| < 2^995,  |c|, |p| < 2^1021,
//   and |p| >= 2^-960 or |c| >= 2^-850 or a == 0 or b == 0:
// - No overflow: |a (2^27 + 1)| < 2^1023, and every sum is below 2^1023.
// - |p| >= 2^-960 or a zero factor: the product is exact. The partial
//   products of the 26-bit halves are multiples of ulp(a) ulp(b) >= 2^-1074
//   (the exponents of a and b sum to at least -962), so none underflows, and
//   Dekker's sum of them is then exact.
// - tl == 0 (c + p exact, as whenever c and -p are within a factor 2): v = pl
//   and th + pl == x, one rounding.
// - Otherwise |th| >= |p| / 2 or |th| >= |c| / 2, so |tl + pl| <= 2.5 ulp(th)
//   and ulp(v) <= 2^-50 ulp(th), subnormal v included (its grid, 2^-1074, is
//   far finer than ulp(th) >= 2^-1013). th is an even multiple of g =
//   ulp(v), so th + v is x rounded to odd on the grid of step g; the points
//   and midpoints of the double grid around x (ulp(x) >= ulp(th) / 4) are
//   even multiples of g, so rounding th + v to nearest gives RN(x).
// - |p| < 2^-960 <= 2^-850 / 2^110 <= |c| / 2^110: |a * b|, |p|, |pl| and v
//   are all below a quarter of c's spacing on either side, so th == c,
//   tl == p, and both RN(x) and RN(th + v) are c.
// The last addition is written -((-th) - v): v is never -0 (pl and the sums
// that form v cannot be), so an exact zero takes th's sign, which is the
// IEEE sign of c + p == c + a * b.
//
// The vector path rounds tl + pl to nearest instead, w = RN(tl + pl), and
// returns RN(th + w), leaving to the exact path each vector where a lane's
// th + w may be a midpoint. Why RN(th + w) == RN(x) otherwise (y = th + w,
// exactly; w is never -0 either):
// - |p| < 2^-960 without a zero factor: |w| is far below a quarter of c's
//   spacing, as above, so RN(y) == c == RN(x). In the other lanes pl is the
//   exact error of the product.
// - tl == 0 or pl == 0: w == tl + pl and y == x.
// - Otherwise c + p is inexact, so c and -p are not within a factor 2 and
//   |th| >= |p| / 2 >= 2^-961; |tl + pl| <= 2.5 ulp(th), so |w| <= 2.5
//   ulp(th) (RN is monotone; 2.5 ulp(th) is a double) and |x|, |y| >=
//   |th| / 2: every double
//   or midpoint m within 2.5 ulp(th) of th is a multiple of ulp(th) / 8 >=
//   2^-1016, so m - th is a double of five bits at most. No such m lies
//   strictly between x and y, as m - th would lie strictly between tl + pl
//   and its rounding w. So x and y lie in one closed interval between
//   neighbouring points of the doubles and their midpoints. If x is an end,
//   x - th is a double, w == tl + pl and y == x; otherwise every point of the
//   interval rounds as x does, except an end that is a midpoint.
// - y a midpoint: w = y - th is a nonzero multiple of ulp(th) / 8 of at most
//   2.5 ulp(th), normal and of five bits at most, so the low 32 bits of its
//   encoding are zero. The vector path declines every lane with nonzero tl
//   and pl whose w has those bits zero (a random w has them zero once in
//   2^32; exact products and exact sums, which make short w often, are
//   excluded by the second case).

// Dekker's product with other splits. A factor v of exponent e is split as
// v == hi + lo exactly, hi a multiple of 2^(e-25) with |hi| <= 2^(e+1):
// - cut: hi is v with its 27 low fraction bits cleared, 0 <= lo / v and
//   |lo| < 2^(e-25) (two operations, no overflow), for a normal v;
// - even: Veltkamp's split at 2^27 + 1, |lo| <= 2^(e-26) (|v| < 2^995);
// - whole: lo == 0, for a v of 26 significant bits at most (a small integer).
// pl = (((ah bh - p) + al bh) + ah bl) + al bl, with a cut, whole or even
// and b even or whole, is a * b - p exactly where |p| >= 2^-960 (terms
// known to be zero left out) and a cut a is normal (callers show it: a
// subnormal cut factor with a cofactor below 2^60 leaves |p| < 2^-960). Scaled to a, b in [1, 2) (the signs are
// symmetric): ah bh, al bh, ah bl and al bl are exact (26 x 26, 27 x 26,
// 26 x 26 and 27 x 26 bits); ah bh and p are multiples of 2^-52 and differ
// by at most |ab - ah bh| + 2^-52 < 2^-22; the next two partial sums are
// multiples of 2^-77 equal to P - p - ah bl - al bl and P - p - al bl (P =
// a b), below 2^-24 and 2^-50 in magnitude; the last is P - p, a multiple
// of 2^-104 below 2^-51. All are doubles, and none underflows since the
// exponents of a and b sum to at least -962, so 2^(ea+eb-104) >= 2^-1074.
// With a zero factor pl is +0; it is never -0 (a difference x - x is +0).
struct Halves {
    D2 hi, lo;
};

inline Halves cut_halves(D2 v) {
    D2 hi = bitcast<D2>(bitcast<L2>(v) & ~std::int64_t(0x7FFFFFF));
    return {hi, v - hi};
}

inline Halves even_halves(D2 v) {
    D2 t = v * (0x1p27 + 1);
    D2 hi = t - (t - v);
    return {hi, v - hi};
}

template <bool ALow = true, bool BLow = true>
inline D2 product_error(Halves a, Halves b, D2 p) {
    D2 e = a.hi * b.hi - p;
    if constexpr (ALow) e = e + a.lo * b.hi;
    if constexpr (BLow) e = e + a.hi * b.lo;
    if constexpr (ALow && BLow) e = e + a.lo * b.lo;
    return e;
}

// c + a * b == th + tl + pl exactly, on the lanes in_range accepts.
struct Parts {
    D2 th, tl, pl;
};

inline Parts fma_parts(D2 a, D2 b, D2 c, D2 p) {
    D2 pl = product_error(even_halves(a), even_halves(b), p);
    D2 th = c + p;
    return {th, two_sum_error(th, c, p), pl};
}

// The exact path: tl + pl rounded to odd.
inline D2 fma_in_range(D2 a, D2 b, D2 c, D2 p) {
    Parts t = fma_parts(a, b, c, p);
    D2 v = t.tl + t.pl;
    D2 ev = two_sum_error(v, t.tl, t.pl);
    return -((-t.th) - to_odd(v, ev, ev != 0));
}

// True when some lane has nonzero tl and pl and a w whose low 32 bits are
// zero: a vector the vector path declines.
inline bool any_declined(const Parts& t, D2 w) {
    __m128i words = _mm_cmpeq_epi32(bitcast<__m128i>(w), _mm_setzero_si128());
    __m128d low_zero = _mm_castsi128_pd(_mm_shuffle_epi32(words, _MM_SHUFFLE(2, 2, 0, 0)));
    __m128d rounded = _mm_and_pd(_mm_cmpneq_pd(bitcast<__m128d>(t.tl), _mm_setzero_pd()),
                                 _mm_cmpneq_pd(bitcast<__m128d>(t.pl), _mm_setzero_pd()));
    return _mm_movemask_pd(_mm_and_pd(low_zero, rounded)) != 0;
}

// The same test without tl != 0, for the fma_halves callers whose c + p is
// rarely exact while their pl is short: a lane with tl == 0 has w == pl and
// y == x, so declining it as well is only slower.
inline bool any_declined_nonzero_pl(const Parts& t, D2 w) {
    __m128i words = _mm_cmpeq_epi32(bitcast<__m128i>(w), _mm_setzero_si128());
    __m128d low_zero = _mm_castsi128_pd(_mm_shuffle_epi32(words, _MM_SHUFFLE(2, 2, 0, 0)));
    __m128d rounded = _mm_cmpneq_pd(bitcast<__m128d>(t.pl), _mm_setzero_pd());
    return _mm_movemask_pd(_mm_and_pd(low_zero, rounded)) != 0;
}

// The lanes the vector path computes exactly, as a movmskpd mask (written
// with intrinsics: GCC 12 moves a generic mask through general-purpose
// registers before a movmskpd). NaN fails the first four comparisons (a NaN
// a or b makes p NaN).
inline int in_range(D2 a, D2 b, D2 c, D2 p) {
    __m128d aa = bitcast<__m128d>(abs(a)), ab = bitcast<__m128d>(abs(b));
    __m128d ac = bitcast<__m128d>(abs(c)), ap = bitcast<__m128d>(abs(p));
    __m128d big = _mm_set1_pd(0x1p1021), huge_factor = _mm_set1_pd(0x1p995);
    __m128d bounded = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(aa, huge_factor), _mm_cmplt_pd(ab, huge_factor)),
                                 _mm_and_pd(_mm_cmplt_pd(ac, big), _mm_cmplt_pd(ap, big)));
    __m128d exact = _mm_or_pd(_mm_or_pd(_mm_cmpge_pd(ap, _mm_set1_pd(0x1p-960)), _mm_cmpge_pd(ac, _mm_set1_pd(0x1p-850))),
                              _mm_cmpeq_pd(_mm_min_pd(aa, ab), _mm_setzero_pd()));
    return _mm_movemask_pd(_mm_and_pd(bounded, exact));
}

// One lane outside the vector path's range: infinities and NaN by IEEE
// arithmetic (an infinite or NaN factor makes a * b exact or NaN; finite
// factors leave c), a zero factor likewise (its product is an exact zero),
// and the rest (finite, huge or tiny) by the C library's fma.
inline double fma_outside(double a, double b, double c) {
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return a * b + c;
    if (!std::isfinite(c)) return c + 0.0;
    return std::fma(a, b, c);
}

[[gnu::noinline, gnu::cold]] inline D2 fma_rare(D2 a, D2 b, D2 c, int ok) {
    D2 r = a;
    for (int i = 0; i < 2; ++i) {
        if (ok >> i & 1) {
            D2 x = splat<D2>(a[i]), y = splat<D2>(b[i]);
            r[i] = fma_in_range(x, y, splat<D2>(c[i]), x * y)[0];
        } else {
            r[i] = fma_outside(a[i], b[i], c[i]);
        }
    }
    return r;
}

// The vector path without its range test, for lanes the caller has shown to
// be in range (every lane satisfies the conditions above).
inline D2 fma_known_range(D2 a, D2 b, D2 c) {
    D2 p = a * b;
    Parts t = fma_parts(a, b, c, p);
    D2 w = t.tl + t.pl;
    if (__builtin_expect(any_declined(t, w), 0)) return fma_rare(a, b, c, 3);
    return -((-t.th) - w);
}

// The range test comes first: lanes outside it never run the split, whose
// products could overflow.
inline D2 fma(D2 a, D2 b, D2 c) {
    int ok = in_range(a, b, c, a * b);
    if (__builtin_expect(ok != 3, 0)) return fma_rare(a, b, c, ok);
    return fma_known_range(a, b, c);
}

inline double fma(double a, double b, double c) {
    return fma(splat<D2>(a), splat<D2>(b), splat<D2>(c))[0];
}

// The vector {K, K} by one load: GCC builds a splat of a constant from its
// scalar with movsd and unpcklpd, one operation more on every use.
template <double K>
inline D2 constant_pair() {
    alignas(16) static constexpr double pair[2] = {K, K};
    D2 v;
    asm("movapd %1, %0" : "=x"(v) : "m"(pair));
    return v;
}

// fma_known_range out of line, for the rare vectors a caller's own fast test
// declines.
[[gnu::noinline, gnu::cold]] inline D2 fma_known_range_cold(D2 a, D2 b, D2 c) { return fma_known_range(a, b, c); }

// True when some lane's y is within eps of an integer or beyond the int32
// range: |y - qv| outside [eps, 1 - eps], qv being trunc(y) as the int32
// conversion gives it (its -2^31 beyond the range leaves |y - qv| >= 1),
// y - qv exact. NaN fails both comparisons.
inline bool any_near_integer(D2 y, D2 qv, double eps) {
    __m128d f = bitcast<__m128d>(abs(y - qv));
    __m128d clear = _mm_and_pd(_mm_cmpge_pd(f, _mm_set1_pd(eps)), _mm_cmple_pd(f, _mm_set1_pd(1 - eps)));
    return _mm_movemask_pd(clear) != 3;
}

// fma(a, b, K) for a constant K and lanes with |RN(a * b)| <= P, where K's
// binade [2^k, 2^(k+1)) holds K - 2P and K + 2P with two units of K to
// spare (a coefficient beside a small product; checked at compile time),
// without splitting anything. Let U = ulp(K). th = RN(K + p) lies in that
// binade with its neighbours U away on either side; th - K is exact
// (multiples of U below 2^k), so tl = p - (th - K) is exact too, the error
// K + p - th of th, |tl| <= U / 2. Where |tl| < U / 2, RN(K + a * b) == th:
// otherwise a midpoint th +- U / 2 would lie between K + p (excluded) and
// K + a * b (included), so m = th +- U / 2 - K between p and a * b, m != p.
// But m is a multiple of U / 2 below 2^(k-1), a double, and |p| < 2^(k-1)
// has ulp(p) <= U / 4, so m would be a double at least as near a * b as its
// rounding p. The lanes with |tl| = U / 2 (K + p a midpoint: about
// ulp(p) / U of random lanes) or NaN are set in declined, all ones, for the
// caller to compute again.
template <double K, double P>
inline D2 fma_near_constant(D2 a, D2 b, L2& declined) {
    constexpr double k = K < 0 ? -K : K;
    constexpr double low = [] {
        double v = 1;
        while (v > k) v /= 2;
        while (v * 2 <= k) v *= 2;
        return v;
    }();
    constexpr double ulp = low * 0x1p-52;
    static_assert(P >= 0 && k - 2 * P - 2 * ulp >= low && k + 2 * P + 2 * ulp < 2 * low, "results leave K's binade");
    D2 p = a * b;
    D2 th = constant_pair<K>() + p;
    D2 tl = p - (th - constant_pair<K>());
    declined |= bitcast<L2>(_mm_cmpnlt_pd(bitcast<__m128d>(abs(tl)), bitcast<__m128d>(constant_pair<ulp / 2>())));
    return th;
}

// The vector path for factors split by the caller (a cut, whole or even, b
// even or whole; the halves of a factor shared by several fmas computed
// once, those of a constant at compile time), on lanes in range as for
// fma_known_range. Fast: the caller has shown 2 |RN(a * b)| <= |c| != 0 in
// every lane. Then th - c is exact (Sterbenz, or th == c), so Fast2Sum's
// tl = p - (th - c) is the error of th (Dekker), as good as Knuth's for the
// proof above; and |th| >= |c| / 2 > 0 exceeds |w| <= 2.5 ulp(th) (or the
// tiny w of the |p| < 2^-960 case), so th + w is not zero and needs no
// care for the sign of a zero.
template <bool Fast, bool ALow, bool BLow>
inline D2 fma_halves(D2 a, Halves ah, D2 b, Halves bh, D2 c) {
    D2 p = a * b;
    D2 th = c + p;
    Parts t = {th, Fast ? p - (th - c) : two_sum_error(th, c, p), product_error<ALow, BLow>(ah, bh, p)};
    D2 w = t.tl + t.pl;
    if (__builtin_expect(Fast ? any_declined_nonzero_pl(t, w) : any_declined(t, w), 0)) return fma_rare(a, b, c, 3);
    return Fast ? t.th + w : -((-t.th) - w);
}


// ---- deferred decline tests -------------------------------------------------
//
// The vector paths above with their decline test left to the caller: each
// returns the vector path's result and sets, in declined, the words of the
// lanes its own test would have declined (double: the low word of each lane
// is the one read; float: every word). Where no lane of any fma of a formula
// declined, every vector path was exact, so each result is the fma's and each
// later fma met its preconditions; a caller that finds a lane set redoes the
// whole vector with the forms above. A declined lane's result is off by a few
// units in its last place at most (a declined truncation's by one, which
// its caller shows harmless), so nothing later overflows or turns NaN.

// The words of the lanes any_declined (Knuth: tl != 0 tested too) or
// any_declined_nonzero_pl declines, without the shuffle: a lane's low word
// is set exactly where that test declines it.
template <bool TestTl>
inline I4 declined_words(const Parts& t, D2 w) {
    __m128i words = _mm_cmpeq_epi32(bitcast<__m128i>(w), _mm_setzero_si128());
    __m128d rounded = _mm_cmpneq_pd(bitcast<__m128d>(t.pl), _mm_setzero_pd());
    if constexpr (TestTl) rounded = _mm_and_pd(rounded, _mm_cmpneq_pd(bitcast<__m128d>(t.tl), _mm_setzero_pd()));
    return bitcast<I4>(_mm_and_si128(words, _mm_castpd_si128(rounded)));
}

// declined |= words, in place: GCC would otherwise sink the ORs to the end
// of the formula and keep every fma's words alive (spilled) until then.
inline void note_declined(I4& declined, I4 words) {
    declined |= words;
    asm("" : "+x"(declined));
}

template <bool Fast, bool ALow, bool BLow>
inline D2 fma_halves_deferred(D2 a, Halves ah, D2 b, Halves bh, D2 c, I4& declined) {
    D2 p = a * b;
    D2 th = c + p;
    Parts t = {th, Fast ? p - (th - c) : two_sum_error(th, c, p), product_error<ALow, BLow>(ah, bh, p)};
    D2 w = t.tl + t.pl;
    note_declined(declined, declined_words<!Fast>(t, w));
    return Fast ? t.th + w : -((-t.th) - w);
}

// The lanes any_near_integer finds (both words of each).
inline I4 near_integer_words(D2 y, D2 qv, double eps) {
    __m128d f = bitcast<__m128d>(abs(y - qv));
    __m128d clear = _mm_and_pd(_mm_cmpge_pd(f, _mm_set1_pd(eps)), _mm_cmple_pd(f, _mm_set1_pd(1 - eps)));
    return bitcast<I4>(_mm_andnot_pd(clear, _mm_castsi128_pd(_mm_set1_epi32(-1))));
}

// True when a double formula's declined words hold a lane.
inline bool any_declined_double(I4 declined) { return (_mm_movemask_ps(bitcast<__m128>(declined)) & 5) != 0; }

inline F4 fma_known_range_deferred(F4 a, F4 b, F4 c, I4& declined) {
    Sums s = sums(a, b, c);
    note_declined(declined, midpoints(s));
    return narrow_pairs(s.low, s.high);
}

inline bool any_declined_float(I4 declined) { return _mm_movemask_ps(bitcast<__m128>(declined)) != 0; }

}  // namespace tarnwick::TW_TARGET::fma_emulation
