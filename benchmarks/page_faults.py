"""Minor page faults per call of array-returning operations beside NumPy's,
in interleaved loops: a result buffer that lands on fresh pages each call
shows here as faults the NumPy column does not have.

    python benchmarks/page_faults.py [--calls 2000]
"""

import argparse
import resource

import numpy as np
import tarnwick_ml as tw

ROWS = (
    ("exp", tw.exp, np.exp, 1),
    ("add", tw.add, np.add, 2),
    ("cumsum", tw.cumsum, np.cumsum, 1),
)


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def faults_per_call(fn, args, calls):
    start = minor_faults()
    for _ in range(calls):
        fn(*args)
    return (minor_faults() - start) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=2000, help="calls per loop at 65,536 elements")
    parser.add_argument("--repeats", type=int, default=5)
    opts = parser.parse_args()
    rng = np.random.default_rng(1)
    print(f"NumPy {np.__version__}; minor page faults per call (interleaved loops, mean of the repeats)")
    print(f"{'operation':<10}{'dtype':<9}{'n':>10}{'tarnwick':>10}{'NumPy':>8}")
    for n in (65_536, 1_000_000):
        calls = max(10, opts.calls * 65_536 // n)
        for dtype in (np.float32, np.float64):
            x, y = (rng.uniform(-1, 1, n).astype(dtype) for _ in range(2))
            for name, ours, theirs, arity in ROWS:
                args = (x, y)[:arity]
                f_ours = f_numpy = 0.0
                for _ in range(opts.repeats):
                    f_ours += faults_per_call(ours, args, calls)
                    f_numpy += faults_per_call(theirs, args, calls)
                print(f"{name:<10}{np.dtype(dtype).name:<9}{n:>10}{f_ours / opts.repeats:>10.3f}"
                      f"{f_numpy / opts.repeats:>8.3f}")


if __name__ == "__main__":
    main()
