"""Leak check for a build with AddressSanitizer: every operation, on every
path an argument can take (read in place, converted, imported by nanobind,
refused, failing), run 1 and 200 times, each count in a fresh interpreter
under LeakSanitizer with PYTHONMALLOC=malloc. Whatever the interpreter itself
leaves at exit is the same for both counts, so a different leak figure means
some call leaks. Exit status 1 then, or when a run fails.

    python tools/leak_check.py          # with the sanitizer runtime preloaded
    python tools/leak_check.py --calls N  # one worker: the calls, N times"""

import argparse
import os
import re
import subprocess
import sys

COUNTS = (1, 200)
LEAKED = 23  # the exit status of a run whose only fault is a leak
SUMMARY = re.compile(r"SUMMARY: AddressSanitizer: (\d+) byte\(s\) leaked in (\d+) allocation\(s\)")


def calls():
    """(operation, make arguments, expected exception or None) for every path."""
    import numpy as np

    from tarnwick_ml_check.corpus import BINARY, OPERATIONS

    class Subclass(np.ndarray):
        pass

    def read_only(shape):
        a = np.ones(shape, np.float32)
        a.flags.writeable = False
        return a

    # Fresh arguments for every call, so a reference kept to one leaks it.
    def args(op, make):
        if op in ("matmul", "trace"):
            shape, arity = (3, 3), 2 if op == "matmul" else 1
        else:
            shape, arity = (5,), 2 if op in BINARY + ("dot",) else 1
        return lambda: tuple(make(shape) for _ in range(arity))

    empty_fails = {"reduce_sum", "reduce_prod", "reduce_mean", "reduce_var", "reduce_std", "reduce_min",
                   "reduce_max", "argmax", "argmin"}
    out = []
    for op in OPERATIONS:
        for dtype in (np.float32, np.float64, np.int32):  # in place, in place, converted
            out.append((op, args(op, lambda s, d=dtype: np.ones(s, d)), None))
        out.append((op, args(op, lambda s: memoryview(np.ones(s, np.float32))), None))  # nanobind's buffer import
        out.append((op, args(op, lambda s: np.ones(s, np.float32).view(Subclass)), None))  # nanobind's DLPack import
        out.append((op, args(op, read_only), TypeError))
        out.append((op, args(op, lambda s: [1.0] * s[0]), TypeError))
        if op not in ("matmul", "trace"):
            out.append((op, args(op, lambda s: np.ones((3, 0), np.float32)), ValueError))
            if op in empty_fails:
                out.append((op, args(op, lambda s: np.ones(0, np.float32)), RuntimeError))
    out.append(("add", lambda: (np.ones(4, np.float32), np.ones(3, np.float32)), RuntimeError))
    out.append(("matmul", lambda: (np.empty((2**31 - 1, 0), np.float32), np.empty((0, 2**31 - 1), np.float32)),
                MemoryError))
    return out


def run_calls(times):
    import tarnwick_ml

    table = calls()
    for _ in range(times):
        for op, arguments, error in table:
            try:
                getattr(tarnwick_ml, op)(*arguments())
            except Exception as e:
                if error is None or not isinstance(e, error):
                    raise
            else:
                if error is not None:
                    raise AssertionError(f"{op} did not raise {error.__name__}")


def leak_figure(count):
    # The same conditions for both counts: a fixed hash seed, no bytecode written by the first.
    env = dict(os.environ, PYTHONMALLOC="malloc", PYTHONHASHSEED="0", PYTHONDONTWRITEBYTECODE="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + f":detect_leaks=1:exitcode={LEAKED}:log_path=stderr")
    out = subprocess.run([sys.executable, __file__, "--calls", str(count)], env=env, capture_output=True,
                         text=True)
    found = SUMMARY.search(out.stderr)
    if out.returncode not in (0, LEAKED) or (out.returncode == LEAKED) != bool(found):
        sys.exit(f"the run of {count} failed ({out.returncode}):\n{out.stderr[-4000:]}")
    return (int(found[1]), int(found[2])) if found else (0, 0), out.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int)
    count = parser.parse_args().calls
    if count is not None:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        run_calls(count)
        return 0
    figures = {}
    for n in COUNTS:
        figures[n], report = leak_figure(n)
        print(f"{n} repetitions: {figures[n][0]} bytes leaked in {figures[n][1]} allocations")
    if len(set(figures.values())) > 1:
        print(report[-8000:])
        print("the leak figure grows with the repetitions: some call leaks")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
