"""Reference models of the unary functions, written for the tests.

Each lane formula is reproduced step by step in NumPy, every step one
operation in the array's own dtype, every fma a correctly rounded fused
multiply-add (`fma` below, checked against the C library's fma in the
tests). The constants are taken from their bit patterns. `frame` puts a
formula together with the math library's function for the tail."""

import numpy as np

from helpers import LANES, libm

F32, F64 = np.float32, np.float64


def _value(dtype, pattern):
    uint = np.uint32 if dtype == F32 else np.uint64
    return np.array(pattern, dtype=uint).view(dtype)[()]


def _constants(dtype, table):
    return {name: _value(dtype, bits) for name, bits in table.items()}


# ---------------------------------------------------------------- fma model

def _round_to_odd_sum(x, y):
    """x + y rounded to float64, moved to its odd neighbour when inexact."""
    s = x + y
    yv = s - x
    err = (x - (s - yv)) + (y - yv)
    sb = s.view(np.uint64)
    inexact = (err != 0) & np.isfinite(err)
    even = (sb & np.uint64(1)) == 0
    away = np.signbit(s) == np.signbit(err)
    step = np.where(away, np.uint64(1), np.uint64(0xFFFFFFFFFFFFFFFF))
    return np.where(inexact & even, sb + step, sb).view(np.float64)


def _fma32(a, b, c):
    # The product of two floats is exact in double; a round-to-odd double sum
    # then rounds correctly to float.
    a, b, c = (np.asarray(v, F32).astype(F64) for v in (a, b, c))
    return _round_to_odd_sum(a * b, c).astype(F32)


def _fma64(a, b, c):
    # Veltkamp/Dekker exact product, exact sum of c and the product's head,
    # one round-to-odd addition of the two low parts, one final rounding.
    # Lanes where an intermediate could overflow or underflow use the C fma.
    a, b, c = np.broadcast_arrays(*(np.asarray(v, F64) for v in (a, b, c)))
    split = 134217729.0
    p = a * b
    ta, tb = a * split, b * split
    ah, bh = ta - (ta - a), tb - (tb - b)
    al, bl = a - ah, b - bh
    pl = ((ah * bh - p) + ah * bl + al * bh) + al * bl
    th = c + p
    pv = th - c
    tl = (c - (th - pv)) + (p - pv)
    z = th + _round_to_odd_sum(tl, pl)
    simple = (a == 0) | (b == 0) | ((c == 0) & (p != 0))
    safe = ((np.abs(a) < 2.0 ** 500) & (np.abs(b) < 2.0 ** 500) & (np.abs(c) < 2.0 ** 1000)
            & (np.abs(p) >= 2.0 ** -900) & ((np.abs(z) >= 2.0 ** -900) | (z == 0)))
    r = np.where(simple, p + c, z)
    rest = ~(simple | safe)
    if rest.any():
        r[rest] = libm("fma", F64)(a[rest], b[rest], c[rest])
    return r


def fma(a, b, c):
    dtype = np.result_type(a, b, c)
    with np.errstate(all="ignore"):
        return _fma32(a, b, c) if dtype == F32 else _fma64(a, b, c)


# ---------------------------------------------------------------- helpers

def _trunc32(v):
    """trunc toward zero to int32; lanes outside its range (replaced by a
    range rule in every formula) become 0."""
    inside = np.isfinite(v) & (np.abs(v) < 2.0 ** 31)
    return np.trunc(np.where(inside, v, 0)).astype(np.int64)


def _pow2(j, dtype):
    if dtype == F32:
        return ((j + 127) << 23).astype(np.uint32).view(F32)
    return ((j + 1023) << 52).astype(np.uint64).view(F64)


# ---------------------------------------------------------------- exp

EXP = {
    F32: _constants(F32, dict(LOG2E=0x3FB8AA3B, LN2HI=0x3F317200, LN2LO=0x35BFBE8E, E1=0x3E2AAAAB,
                              E2=0x3D2AAA7A, E3=0x3C0888A6, E4=0x3AB696C9, E5=0x39502BDA)),
    F64: _constants(F64, dict(LOG2E=0x3FF71547652B82FE, LN2HI=0x3FE62E42FEFA3000, LN2LO=0x3D53DE6AF278ECE6,
                              E1=0x3FC555555555555C, E2=0x3FA555555555553E, E3=0x3F8111111110EB39,
                              E4=0x3F56C16C16C20BA0, E5=0x3F2A01A01B3603F5, E6=0x3EFA01A01780879E,
                              E7=0x3EC71DDF1629E6CE, E8=0x3E927E52E0FCD573, E9=0x3E5AF68A28CC800A,
                              E10=0x3E21F0E4C4ECD775)),
}
EXP_LOW = {F32: F32(-104), F64: F64(-1000)}
EXP_FIRST_OVERFLOW = {F32: F32(88.72283935546875), F64: F64(709.7827128933841)}


def exp_lanes(x):
    t = x.dtype.type
    C = EXP[t]
    h0 = np.where(np.signbit(x), t(-0.5), t(0.5))
    q = _trunc32(fma(x, C["LOG2E"], h0))
    qv = q.astype(t)
    s = fma(qv, -C["LN2HI"], x)
    s = fma(qv, -C["LN2LO"], s)
    s2 = s * s
    s4 = s2 * s2
    if t == F32:
        a3 = fma(s, C["E5"], C["E4"])
        a4 = fma(s, C["E3"], C["E2"])
        u = fma(s, C["E1"], t(0.5))
        u = fma(s2, a4, u)
        u = fma(s4, a3, u)
    else:
        s8 = s4 * s4
        a1 = fma(s2, C["E10"], fma(s, C["E9"], C["E8"]))
        a2 = fma(s, C["E7"], C["E6"])
        a3 = fma(s2, a2, fma(s, C["E5"], C["E4"]))
        a4 = fma(s, C["E3"], C["E2"])
        u = fma(s, C["E1"], t(0.5))
        u = fma(s2, a4, u)
        u = fma(s4, a3, u)
        u = fma(s8, a1, u)
    r = fma(s2, u, s) + t(1)
    h = q >> 1
    r = r * _pow2(h, t)
    r = r * _pow2(q - h, t)
    r = np.where(x < EXP_LOW[t], t(0), r)
    r = np.where(np.isnan(x), t(np.nan), r)
    return np.where(x >= EXP_FIRST_OVERFLOW[t], t(np.inf), r)


# ---------------------------------------------------------------- log

LOG = {
    F32: _constants(F32, dict(LG1=0x3F2AAAAA, LG2=0x3ECCCE13, LG3=0x3E91E9EE, LG4=0x3E789E26,
                              LN2HI=0x3F317180, LN2LO=0x3717F7D1, TINY=0x00800000, SCALE=0x4C000000)),
    F64: _constants(F64, dict(LG1=0x3FE5555555555593, LG2=0x3FD999999997FA04, LG3=0x3FD2492494229359,
                              LG4=0x3FCC71C51D8E78AF, LG5=0x3FC7466496CB03DE, LG6=0x3FC39A09D078C69F,
                              LG7=0x3FC2F112DF3E5244, LN2HI=0x3FE62E42FEE00000, LN2LO=0x3DEA39EF35793C76,
                              TINY=0x0010000000000000, SCALE=0x4350000000000000)),
}


def log_lanes(x):
    t = x.dtype.type
    C = LOG[t]
    small = x < C["TINY"]
    x1 = np.where(small, x * C["SCALE"], x)
    if t == F32:
        k0 = np.where(small, -152, -127)
        ix = x1.view(np.uint32) + np.uint32(0x004AFB0D)
        k = k0 + (ix >> 23).astype(np.int64)
        m = ((ix & np.uint32(0x007FFFFF)) + np.uint32(0x3F3504F3)).view(F32)
    else:
        k0 = np.where(small, -1077, -1023)
        xb = x1.view(np.uint64)
        ix = xb + np.uint64(0x00095F6200000000)
        k = k0 + (ix >> np.uint64(52)).astype(np.int64)
        hi = (ix & np.uint64(0x000FFFFF00000000)) | (xb & np.uint64(0x00000000FFFFFFFF))
        m = (hi + np.uint64(0x3FE6A09E00000000)).view(F64)
    f = m - t(1)
    s = f / (m + t(1))
    z = s * s
    w = z * z
    if t == F32:
        t2 = fma(w, C["LG3"], C["LG1"])
        t1 = w * fma(w, C["LG4"], C["LG2"])
    else:
        t2 = fma(w, fma(w, fma(w, C["LG7"], C["LG5"]), C["LG3"]), C["LG1"])
        t1 = w * fma(w, fma(w, C["LG6"], C["LG4"]), C["LG2"])
    R = fma(z, t2, t1)
    dk = k.astype(t)
    e = fma(f - R, s, dk * -C["LN2LO"])
    r = fma(dk, C["LN2HI"], -(e - f))
    r = np.where(x == 0, t(-np.inf), r)
    r = np.where(x < 0, t(np.nan), r)
    r = np.where(x == np.inf, t(np.inf), r)
    return np.where(np.isnan(x), t(np.nan), r)


# ---------------------------------------------------------------- sin, cos

TRIG = {
    F32: _constants(F32, dict(INVPI=0x3EA2F983, PA=0x40490000, PB=0x3A7D8000, PC=0x35288000, PD=0x2F05A309,
                              HA=0x3FC90000, HB=0x39FD8000, HC=0x34A88000, HD=0x2E85A309,
                              S1=0xBE2AAAA6, S2=0x3C088777, S3=0xB94FBAEB, S4=0x362F0A87)),
    F64: _constants(F64, dict(INVPI=0x3FD45F306DC9C883, PA=0x400921FB50000000, PB=0x3E6110B460000000,
                              PC=0x3CA1A62630000000, PD=0x3AF8A2E03707344A, HA=0x3FF921FB50000000,
                              HB=0x3E5110B460000000, HC=0x3C91A62630000000, HD=0x3AE8A2E03707344A,
                              S1=0xBFC5555555555555, S2=0x3F8111111111110F, S3=0xBF2A01A01A019FC7,
                              S4=0x3EC71DE3A5568A50, S5=0xBE5AE64567CB5786, S6=0x3DE6124601C23966,
                              S7=0xBD6AE7EA531357BF, S8=0x3CE94FA618796592, S9=0xBC62622B22D526BE)),
}


def _sine_poly(d):
    t = d.dtype.type
    C = TRIG[t]
    z = d * d
    z2 = z * z
    if t == F32:
        b1 = fma(z, C["S4"], C["S3"])
        u = fma(z2, b1, fma(z, C["S2"], C["S1"]))
    else:
        z4 = z2 * z2
        z8 = z4 * z4
        b1 = fma(z, C["S8"], C["S7"])
        b2 = fma(z2, b1, fma(z, C["S6"], C["S5"]))
        b3 = fma(z, C["S4"], C["S3"])
        u = fma(z, C["S2"], C["S1"])
        u = fma(z2, b3, u)
        u = fma(z4, b2, u)
        u = fma(z8, C["S9"], u)
    return fma(z * d, u, d)


def _reduce(a, qv, parts):
    for part in parts:
        a = fma(qv, -part, a)
    return a


def _library_for_large(r, x, large, name):
    r = r.copy()
    if large.any():
        r[large] = libm(name, x.dtype)(x[large])
    return r


def sin_large(x):
    """Finite lanes whose sine comes from the math library."""
    t = x.dtype.type
    a = np.abs(x)
    if t == F32:
        big = a >= 2.0 ** 23
    else:
        big = fma(a, TRIG[t]["INVPI"], t(0.5)) >= 2.0 ** 31
    return big & np.isfinite(a)


def cos_large(x):
    t = x.dtype.type
    a = np.abs(x)
    big = a >= 2.0 ** 23 if t == F32 else a * TRIG[t]["INVPI"] >= 2.0 ** 30
    return big & np.isfinite(a)


def sin_lanes(x):
    t = x.dtype.type
    C = TRIG[t]
    a = np.abs(x)
    q = _trunc32(fma(a, C["INVPI"], t(0.5)))
    r = _reduce(a, q.astype(t), [C["PA"], C["PB"], C["PC"], C["PD"]])
    flip = np.signbit(x) ^ ((q & 1) == 1)
    r = _sine_poly(np.where(flip, -r, r))
    r = np.where(x == 0, x, r)
    r = np.where(np.isfinite(x), r, t(np.nan))
    return _library_for_large(r, x, sin_large(x), "sin")


def cos_lanes(x):
    t = x.dtype.type
    C = TRIG[t]
    a = np.abs(x)
    k = _trunc32(a * C["INVPI"])
    r = _reduce(a, (2 * k + 1).astype(t), [C["HA"], C["HB"], C["HC"], C["HD"]])
    r = _sine_poly(np.where(k % 2 == 0, -r, r))
    r = np.where(np.isfinite(x), r, t(np.nan))
    return _library_for_large(r, x, cos_large(x), "cos")


# ---------------------------------------------------------------- asin, acos

ASIN = {
    F32: _constants(F32, dict(P0=0x3E2AAAF2, P1=0x3D997F8A, P2=0x3D3A4332, P3=0x3CC693EE, P4=0x3D2BED81,
                              PIO2=0x3FC90FDB, PI=0x40490FDB)),
    F64: _constants(F64, dict(P0=0x3FC55555555552F4, P1=0x3FB3333333375CD0, P2=0x3FA6DB6DB407C2B3,
                              P3=0x3F9F1C72C5FD95BA, P4=0x3F96E89F8578B64E, P5=0x3F91C6B5042EC6B2,
                              P6=0x3F8C70DDF81249FC, P7=0x3F88E3FD48D0FB6F, P8=0x3F7B0EF96B727E7E,
                              P9=0x3F93C0E0817E9742, P10=0xBF9032E75CCD4AE8, P11=0x3FA02FF4C7428A47,
                              PIO2=0x3FF921FB54442D18, PI=0x400921FB54442D18)),
}


def _asin_poly(z):
    t = z.dtype.type
    C = ASIN[t]
    z2 = z * z
    z4 = z2 * z2
    if t == F32:
        c1 = fma(z, C["P3"], C["P2"])
        u = fma(z, C["P1"], C["P0"])
        u = fma(z2, c1, u)
        return fma(z4, C["P4"], u)
    z8 = z4 * z4
    c1 = fma(z, C["P11"], C["P10"])
    c2 = fma(z2, c1, fma(z, C["P9"], C["P8"]))
    c3 = fma(z, C["P7"], C["P6"])
    c4 = fma(z2, c3, fma(z, C["P5"], C["P4"]))
    c5 = fma(z, C["P3"], C["P2"])
    u = fma(z, C["P1"], C["P0"])
    u = fma(z2, c5, u)
    u = fma(z4, c4, u)
    return fma(z8, c2, u)


def _asin_z_y(x, square):
    t = x.dtype.type
    a = np.abs(x)
    small = a < 0.5
    z = np.where(small, square, fma(t(-0.5), a, t(0.5)))
    y = np.where(small, a, np.sqrt(z))
    return small, z, y


def asin_lanes(x):
    t = x.dtype.type
    C = ASIN[t]
    a = np.abs(x)
    small, z, y = _asin_z_y(x, a * a)
    u = fma(z * y, _asin_poly(z), y)
    r = np.where(small, u, fma(t(-2), u, C["PIO2"]))
    return np.where(np.signbit(x), -r, r)


def acos_lanes(x):
    t = x.dtype.type
    C = ASIN[t]
    small, z, y = _asin_z_y(x, x * x)
    u = _asin_poly(z) * (z * y)
    rs = C["PIO2"] - (np.copysign(y, x) + np.copysign(u, x))
    tt = y + u
    t2 = tt + tt
    rl = np.where(x >= 0, t2, C["PI"] - t2)
    return np.where(small, rs, rl)


# ---------------------------------------------------------------- the frame

LANE_FORMULAS = {"exp": exp_lanes, "log": log_lanes, "sin": sin_lanes, "cos": cos_lanes,
                 "asin": asin_lanes, "acos": acos_lanes}


def lanes(name, x):
    """Every element by the lane formula (sqrt: the IEEE square root)."""
    x = np.asarray(x)
    with np.errstate(all="ignore"):
        return np.sqrt(x) if name == "sqrt" else LANE_FORMULAS[name](x)


def tail(name, x):
    x = np.asarray(x)
    if name == "sqrt":
        with np.errstate(all="ignore"):
            return np.sqrt(x)
    return libm(name, x.dtype)(x)


def frame(name, x):
    """The expected result: full 16-byte blocks by the formula, the rest by the tail."""
    x = np.asarray(x)
    n_blocks = x.size // LANES[x.dtype.type] * LANES[x.dtype.type]
    out = np.empty_like(x)
    out[:n_blocks] = lanes(name, x[:n_blocks])
    out[n_blocks:] = tail(name, x[n_blocks:])
    return out
