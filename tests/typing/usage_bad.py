"""Calls the stubs must refuse, as the module does at run time. Each line
names the error mypy and pyright must report there; both run with unused
ignores as errors (.ci/check-stubs), so an expected error that does not
appear, or a different one, fails the check."""

import numpy as np
import tarnwick_ml as tw

x32 = np.ones(8, np.float32)

tw.add([1.0, 2.0], [3.0, 4.0])  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue, reportArgumentType]
tw.exp(arg=x32)  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue]
tw.reduce_sum(1.0)  # type: ignore[call-overload]  # pyright: ignore[reportCallIssue, reportArgumentType]
