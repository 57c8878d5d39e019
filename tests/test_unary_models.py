"""The reference models' fused multiply-add is the C library's correctly
rounded fma, so the models' bits can be trusted."""

import numpy as np
import pytest

import models_unary as m
from helpers import DTYPES, assert_same_bits, libm, specials


def _triples(dtype, n=3000):
    rng = np.random.default_rng(11)
    f = np.finfo(dtype)
    exponents = (f.minexp, f.maxexp)

    def spread(k):
        return (rng.uniform(1, 2, k) * np.exp2(rng.integers(*exponents, k).astype(float))
                * rng.choice([-1, 1], k)).astype(dtype)

    a, b = spread(n), spread(n)
    c = spread(n)
    with np.errstate(all="ignore"):
        # Near-cancellation: c close to -a*b, the case that needs the exact product.
        k = n // 3
        c[:k] = (-(a[:k].astype(np.float64) * b[:k]) * (1 + rng.uniform(-1e-6, 1e-6, k))).astype(dtype)
        # Operands of the lane formulas: moderate magnitudes.
        a[n // 3: 2 * n // 3] = rng.uniform(-4, 4, n // 3).astype(dtype)
        b[n // 3: 2 * n // 3] = rng.uniform(-4, 4, n // 3).astype(dtype)
        c[n // 3: 2 * n // 3] = rng.uniform(-4, 4, n // 3).astype(dtype)
    s = specials(dtype)
    grid = np.array(np.meshgrid(s, s, s)).reshape(3, -1).astype(dtype)
    return [np.concatenate([v, g]) for v, g in zip((a, b, c), grid, strict=True)]


@pytest.mark.parametrize("dtype", DTYPES)
def test_model_fma_is_correctly_rounded(dtype):
    a, b, c = _triples(dtype)
    assert_same_bits(m.fma(a, b, c), libm("fma", dtype)(a, b, c))
