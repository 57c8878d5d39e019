"""Typed use of every operation with both dtypes, and generic code over the
two, as a NumPy user writes it: mypy --strict and pyright (strict) must accept
it and infer exactly these types from the installed stubs (.ci/check-stubs)."""

from typing import TypeVar, assert_type

import numpy as np
import numpy.typing as npt
import tarnwick_ml as tw

F32 = npt.NDArray[np.float32]
F64 = npt.NDArray[np.float64]
F = TypeVar("F", np.float32, np.float64)

x32 = np.linspace(0.1, 0.9, 8, dtype=np.float32)
x64 = np.linspace(0.1, 0.9, 8, dtype=np.float64)
m32 = np.ones((2, 2), np.float32)
m64 = np.ones((2, 2), np.float64)

assert_type((tw.add(x32, x32), tw.add(x64, x64)), tuple[F32, F64])
assert_type((tw.sub(x32, x32), tw.sub(x64, x64)), tuple[F32, F64])
assert_type((tw.mul(x32, x32), tw.mul(x64, x64)), tuple[F32, F64])
assert_type((tw.div(x32, x32), tw.div(x64, x64)), tuple[F32, F64])
assert_type((tw.exp(x32), tw.exp(x64)), tuple[F32, F64])
assert_type((tw.log(x32), tw.log(x64)), tuple[F32, F64])
assert_type((tw.sqrt(x32), tw.sqrt(x64)), tuple[F32, F64])
assert_type((tw.sin(x32), tw.sin(x64)), tuple[F32, F64])
assert_type((tw.cos(x32), tw.cos(x64)), tuple[F32, F64])
assert_type((tw.asin(x32), tw.asin(x64)), tuple[F32, F64])
assert_type((tw.acos(x32), tw.acos(x64)), tuple[F32, F64])
assert_type((tw.reduce_sum(x32), tw.reduce_sum(x64)), tuple[float, float])
assert_type((tw.reduce_prod(x32), tw.reduce_prod(x64)), tuple[float, float])
assert_type((tw.reduce_min(x32), tw.reduce_min(x64)), tuple[float, float])
assert_type((tw.reduce_max(x32), tw.reduce_max(x64)), tuple[float, float])
assert_type((tw.reduce_mean(x32), tw.reduce_mean(x64)), tuple[float, float])
assert_type((tw.reduce_var(x32), tw.reduce_var(x64)), tuple[float, float])
assert_type((tw.reduce_std(x32), tw.reduce_std(x64)), tuple[float, float])
assert_type((tw.reduce_any(x32), tw.reduce_any(x64)), tuple[bool, bool])
assert_type((tw.reduce_all(x32), tw.reduce_all(x64)), tuple[bool, bool])
assert_type((tw.argmax(x32), tw.argmax(x64)), tuple[int, int])
assert_type((tw.argmin(x32), tw.argmin(x64)), tuple[int, int])
assert_type((tw.cumsum(x32), tw.cumsum(x64)), tuple[F32, F64])
assert_type((tw.cumprod(x32), tw.cumprod(x64)), tuple[F32, F64])
assert_type((tw.matmul(m32, m32), tw.matmul(m64, m64)), tuple[F32, F64])
assert_type((tw.trace(m32), tw.trace(m64)), tuple[float, float])
assert_type((tw.norm(x32), tw.norm(x64)), tuple[float, float])
assert_type((tw.dot(x32, x32), tw.dot(x64, x64)), tuple[float, float])


# Generic code over the two element types: every kind of operation.


def exp_of(x: npt.NDArray[F]) -> npt.NDArray[F]:
    return tw.exp(x)


def generic_ops(x: npt.NDArray[F], m: npt.NDArray[F]) -> tuple[npt.NDArray[F], npt.NDArray[F], float, bool, int]:
    y = tw.add(tw.exp(x), tw.cumsum(x))
    assert_type(y, npt.NDArray[F])
    return (y, tw.matmul(m, m), tw.reduce_sum(x) + tw.trace(m) + tw.dot(x, x), tw.reduce_any(x), tw.argmax(x))


assert_type((exp_of(x32), exp_of(x64)), tuple[F32, F64])
assert_type(generic_ops(x32, m32)[0], F32)
assert_type(generic_ops(x64, m64)[1], F64)
