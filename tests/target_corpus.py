"""Runs every operation of the installed module over one fixed corpus of
inputs and records the results bit for bit. The cross-target test runs it in
the interpreter of each build (each made with its own TARNWICK_TARGETS) and
compares.
Usage as a script: python target_corpus.py OUTPUT.pickle"""

import pickle
import sys

import numpy as np
import tarnwick_ml

from helpers import operations

# Short lengths cover every block/tail split and every count of blocks left
# over after the widest vectors (16 floats); the long ones span the kernels'
# chunks (up to 2048 elements) several times, with a partial chunk at the end.
LENGTHS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 47, 63, 100, 1023, 1025, 2047, 2049, 4099, 20011)


def _values(rng, n, dtype):
    f = np.finfo(dtype)
    kinds = [
        rng.uniform(-1.5, 1.5, n),
        rng.uniform(-800.0, 800.0, n),
        np.exp(rng.uniform(np.log(f.smallest_subnormal), np.log(f.max), n)) * rng.choice([-1, 1], n),
    ]
    v = kinds[int(rng.integers(len(kinds)))].astype(dtype)
    specials = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1.0, -1.0, 0.5, f.tiny, f.max], dtype=dtype)
    signalling_nan = np.array([0x7FA00000 if dtype == np.float32 else 0x7FF4000000000000],
                              dtype=np.uint32 if dtype == np.float32 else np.uint64).view(dtype)
    specials = np.concatenate([specials, signalling_nan])
    if n:
        hits = rng.random(n) < 0.1
        v[hits] = rng.choice(specials, hits.sum())
    return v


def corpus(dtype):
    """(name, args) pairs: every operation, every length, aligned and not."""
    rng = np.random.default_rng(20261218)
    calls = []
    for name, arity, matrix, _ in operations():
        if matrix:
            for rows, cols in ((0, 3), (3, 0), (1, 1), (3, 4), (5, 5), (7, 2), (33, 17)):
                a = _values(rng, rows * cols, dtype).reshape(rows, cols)
                b = _values(rng, cols * rows, dtype).reshape(cols, rows)
                calls.append((name, (a, b)[:arity]))
            continue
        for n in LENGTHS:
            for offset in (0, 1):
                args = []
                for _ in range(arity):
                    base = _values(rng, n + offset, dtype)
                    args.append(base[offset:])
                calls.append((name, tuple(args)))
    return calls


def run(dtype):
    results = []
    for name, args in corpus(dtype):
        try:
            r = getattr(tarnwick_ml, name)(*args)
            results.append((name, np.array(r, dtype=dtype) if not isinstance(r, (bool, int)) else r))
        except Exception as e:  # noqa: BLE001 - the outcome itself is compared
            results.append((name, f"{type(e).__name__}: {e}"))
    return results


if __name__ == "__main__":
    record = {"module": tarnwick_ml.__file__}
    record.update({np.dtype(d).name: run(d) for d in (np.float32, np.float64)})
    with open(sys.argv[1], "wb") as f:
        pickle.dump(record, f)
