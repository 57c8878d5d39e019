"""How calls from several threads scale: N = 1, 2, 4 threads, each calling one
operation on its own float64 array (1,000,000 elements by default), pinned to N cores; the
throughput (calls per second, all threads together) relative to one thread,
for tarnwick_ml and, in the same run, for NumPy. On a free-threaded CPython
the calls run in parallel; on a GIL build each call holds the lock (NumPy's
loops release it).

    python benchmarks/threads.py --cores 12,13,14,3
    python benchmarks/threads.py --cores 0,1,2,3 --quick
    python benchmarks/threads.py --cores 12,13,14,3 --n 65536   # in each core's L2

At 1,000,000 elements (8 MB per array) every thread streams its arrays from
memory, so the machine's memory bandwidth bounds the scaling of both
libraries; a smaller --n shows the calls themselves.
"""

import argparse
import os
import platform
import statistics
import sys
import sysconfig
import threading
import time

import numpy as np
import tarnwick_ml as tw

from bench import cpu_description

THREAD_COUNTS = (1, 2, 4)
OPERATIONS = {
    "exp": (tw.exp, np.exp),
    "sin": (tw.sin, np.sin),
    "reduce_sum": (tw.reduce_sum, np.sum),
}


def throughput(fn, n, threads, calls, rng):
    """Calls per second of `threads` threads making `calls` calls each on their own arrays of n elements,
    started together."""
    arrays = [rng.uniform(-10, 10, n) for _ in range(threads)]
    for a in arrays:
        fn(a)  # first touch of the input and the allocator's arena, outside the timing
    start = threading.Barrier(threads + 1)

    def work(a):
        start.wait()
        for _ in range(calls):
            fn(a)

    workers = [threading.Thread(target=work, args=(a,)) for a in arrays]
    for w in workers:
        w.start()
    start.wait()
    t0 = time.perf_counter()
    for w in workers:
        w.join()
    return threads * calls / (time.perf_counter() - t0)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cores", required=True, help="comma-separated CPUs, at least 4; N threads use the first N")
    parser.add_argument("--repeats", type=int, default=7, help="runs per row; the median and the range are shown")
    parser.add_argument("--calls", type=int, default=0, help="calls per thread per run (default: 4e7 / n)")
    parser.add_argument("--n", type=int, default=1_000_000, help="elements per array")
    parser.add_argument("--quick", action="store_true", help="2 repeats of 5 calls: checks the set-up")
    opts = parser.parse_args()
    cores = [int(c) for c in opts.cores.split(",")]
    if len(cores) < max(THREAD_COUNTS):
        parser.error(f"--cores needs {max(THREAD_COUNTS)} CPUs")
    repeats, calls = (2, 5) if opts.quick else (opts.repeats, opts.calls or max(1, 40_000_000 // opts.n))

    model, _ = cpu_description()
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    build = "free-threaded" if sysconfig.get_config_var("Py_GIL_DISABLED") else "GIL"
    print(f"CPU: {model}; cores {opts.cores}; Python {platform.python_version()} ({build} build, "
          f"GIL {'on' if gil else 'off'}); NumPy {np.__version__}")
    print(f"{repeats} runs of {calls} calls per thread on float64 arrays of {opts.n:,} elements; speed-up: "
          "the median throughput over one thread's (the range of each run over its round's one-thread run), "
          "then the best run's over one thread's best")

    rng = np.random.default_rng(0)
    heads = [f"{n} threads" for n in THREAD_COUNTS[1:]]
    print(f"{'operation':<12}{'library':<12}{'1 thread':>12}" + "".join(f"{h:>30}" for h in heads))
    for name, pair in OPERATIONS.items():
        for library, fn in zip(("tarnwick_ml", "NumPy"), pair, strict=True):
            runs = {n: [] for n in THREAD_COUNTS}
            for _ in range(repeats):
                # Alternating over the counts, so a noisy neighbour spreads over all of them.
                for n in THREAD_COUNTS:
                    os.sched_setaffinity(0, cores[:n])  # the threads started next inherit it
                    runs[n].append(throughput(fn, opts.n, n, calls, rng))
            base = statistics.median(runs[1])
            cells = [f"{base:>8.1f}/s"]
            for n in THREAD_COUNTS[1:]:
                # The spread: each run against the one-thread run of the same round.
                ratios = [r / one for r, one in zip(runs[n], runs[1], strict=True)]
                median, best = statistics.median(runs[n]) / base, max(runs[n]) / max(runs[1])
                cells.append(f"{median:.2f}x ({min(ratios):.2f}-{max(ratios):.2f}) {best:.2f}x")
            print(f"{name:<12}{library:<12}{cells[0]:>12}" + "".join(f"{c:>30}" for c in cells[1:]))
    os.sched_setaffinity(0, cores)


if __name__ == "__main__":
    main()
