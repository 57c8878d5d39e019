"""Calls the stubs must refuse, as the module does at run time. Each line
names the error mypy and pyright must report there; both run with unused
ignores as errors (.ci/check-stubs), so an expected error that does not
appear, or a different one, fails the check."""

from typing import TypeVar

import numpy as np
import numpy.typing as npt
import tarnwick_ml as tw

x32 = np.ones(8, np.float32)

tw.add([1.0, 2.0], [3.0, 4.0])  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue, reportArgumentType]
tw.exp(arg=x32)  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue]
tw.reduce_sum(1.0)  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue, reportArgumentType]
i32 = np.ones(8, np.int32)
tw.exp(i32)  # type: ignore[arg-type]  # pyright: ignore[reportCallIssue, reportArgumentType]
tw.exp([1.0, 2.0])  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue, reportArgumentType]

# Generic code is refused where a type it ranges over is not an element type,
# or where it mixes the two.
FloatOrInt = TypeVar("FloatOrInt", np.float32, np.int32)


def generic_over_int32(x: npt.NDArray[FloatOrInt]) -> npt.NDArray[FloatOrInt]:
    return tw.exp(x)  # type: ignore[arg-type, return-value]  # pyright: ignore[reportCallIssue, reportArgumentType, reportUnknownVariableType]


F = TypeVar("F", np.float32, np.float64)


def generic_mixed(x: npt.NDArray[F], y: npt.NDArray[np.float64]) -> npt.NDArray[F]:
    return tw.add(x, y)  # type: ignore[arg-type]  # pyright: ignore[reportCallIssue, reportArgumentType, reportUnknownVariableType]
