"""Times every operation of tarnwick_ml beside its NumPy equivalent, in one
run, and prints a table (optionally CSV).

    python benchmarks/bench.py            # full run
    python benchmarks/bench.py --quick    # a few repeats, checks the set-up
    python benchmarks/bench.py --csv out.csv --only add,sub
    python benchmarks/bench.py --plot chart.png   # also draws the ratios (matplotlib)
    python benchmarks/bench.py --no-fma --targets baseline   # a build without the fma targets

--no-fma compares a build that runs a target without the fma instruction (made
with -Ccmake.define.TARNWICK_TARGETS=baseline; the benchmark builds nothing)
with NumPy held to its x86-64-v2 kernels, the CPUs such a build serves: the
functions and the variance rows at 65,536 and 4,000,000 elements, each ratio
beside the ratio aimed for. NumPy's float64 exp, log, sin and cos, and its
float32 exp, call the C library there, whose own dispatch picks its fma code
on a CPU that has it; the run
holds that back too (GLIBC_TUNABLES, as such a CPU runs it). Set
GLIBC_TUNABLES to something else, empty included, to keep it.
"""

import os
import sys

# NumPy reads its feature limits at import: the --no-fma run restarts itself
# with them set (and one BLAS thread, as no BLAS row runs: idle BLAS threads
# spin on the core of a pinned run).
NO_FMA_NUMPY = "X86_V3 X86_V4 AVX512_ICL AVX512_SPR"
NO_FMA_LIBM = "glibc.cpu.hwcaps=-AVX2,-FMA"
if "--no-fma" in sys.argv and os.environ.get("NPY_DISABLE_CPU_FEATURES") != NO_FMA_NUMPY:
    os.environ["NPY_DISABLE_CPU_FEATURES"] = NO_FMA_NUMPY
    os.environ.setdefault("GLIBC_TUNABLES", NO_FMA_LIBM)
    os.environ.setdefault("BENCH_BLAS_THREADS", "1")
    os.execv(sys.executable, [sys.executable, *sys.argv])

import argparse  # noqa: E402
import csv  # noqa: E402
import platform  # noqa: E402

import numpy as np  # noqa: E402

import bench_core  # noqa: E402
import bench_plot  # noqa: E402
import cases_elementwise  # noqa: E402
import cases_linalg  # noqa: E402
import cases_reductions  # noqa: E402
import cases_unary  # noqa: E402

FAMILIES = (cases_elementwise, cases_unary, cases_reductions, cases_linalg)
FAMILY_TITLES = {cases_elementwise: "arithmetic", cases_unary: "one-argument functions",
                 cases_reductions: "reductions", cases_linalg: "scans and linear algebra"}

# The --no-fma rows and the ratios aimed for: (operation, dtype, n) -> ratio.
NO_FMA_GOALS = {
    **{(op, "float32", n): goal for op, goal in
       (("exp", 2.0), ("log", 1.5), ("sin", 1.2), ("cos", 1.2), ("asin", 0.6), ("acos", 0.6))
       for n in (65_536, 4_000_000)},
    **{(op, "float64", n): goal for op, goal in
       (("exp", 4.0), ("log", 4.0), ("sin", 2.5), ("cos", 2.5), ("asin", 2.0), ("acos", 2.0))
       for n in (65_536, 4_000_000)},
    **{(op, dtype, n): goal for op in ("reduce_var", "reduce_std") for dtype in ("float32", "float64")
       for n, goal in ((65_536, 1.5), (4_000_000, 1.0))},
}


def cpu_description():
    model, flags = platform.processor() or platform.machine(), set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model in ("", platform.machine(), platform.processor()):
                    model = value.strip()
                elif key.strip() in ("flags", "Features") and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    simd = [f for f in ("sse2", "sse4_2", "avx", "avx2", "fma", "avx512f", "asimd", "sve") if f in flags]
    return model, simd


# (heading, width, format, row key) of the numeric columns. Columns are
# joined by a space, so a value wider than its column (a 2048x2048 matmul
# takes a second) pushes the row out instead of running into its neighbour.
COLUMNS = (("tarnwick µs", 13, "{:.3f}", "tarnwick_us"), ("NumPy µs", 13, "{:.3f}", "numpy_us"),
           ("ratio", 6, "{:.2f}", "ratio"), ("ns/elem", 10, "{:.3f}", "ns_per_element"),
           ("GB/s", 6, "{:.1f}", "gb_s"), ("bound µs", 10, "{:.3f}", "bound_us"), ("÷bound", 6, "{:.2f}", "vs_bound"))


def print_table(rows, columns=COLUMNS):
    header = " ".join([f"{'operation':<25}", f"{'dtype':<8}", f"{'n':>9}"] + [f"{h:>{w}}" for h, w, _, _ in columns])
    print(header)
    print("-" * len(header))
    for r in rows:
        cells = [f"{r['op']:<25}", f"{r['dtype']:<8}", f"{r['n']:>9}"]
        cells += [f"{'' if r[key] is None else fmt.format(r[key]):>{w}}" for _, w, fmt, key in columns]
        print(" ".join(cells).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="few repeats: a smoke run")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--only", default="", help="comma-separated operation names")
    parser.add_argument("--csv", default="", help="also write the table to this CSV file")
    parser.add_argument("--plot", default="", metavar="FILE.png",
                        help="also draw the ratio to NumPy against n, per family and dtype (needs matplotlib)")
    parser.add_argument("--targets", default="",
                        help="the targets the installed build holds, as in TARNWICK_TARGETS (default: all)")
    parser.add_argument("--no-fma", action="store_true",
                        help="a build running a target without fma against NumPy held to x86-64-v2 (see above)")
    opts = parser.parse_args()
    repeats = opts.repeats or (3 if opts.quick else 15)
    only = set(filter(None, opts.only.split(",")))

    model, simd = cpu_description()
    bandwidth = bench_core.copy_bandwidth(repeats)
    print(f"CPU: {model}; SIMD: {' '.join(simd)}; NumPy {np.__version__}; Python {platform.python_version()}")
    active, held = bench_core.kernel_target(opts.targets)
    print(f"tarnwick_ml kernels: {active} (the widest of the build's targets {', '.join(held)}"
          " that this CPU runs by NumPy's feature detection)")
    if opts.no_fma and active not in ("baseline",):
        sys.exit(f"--no-fma: the build runs {active}, which has the fma instruction; install one made with"
                 " -Ccmake.define.TARNWICK_TARGETS=baseline and pass --targets baseline")
    if os.environ.get("NPY_DISABLE_CPU_FEATURES"):
        print(f"NumPy held back: NPY_DISABLE_CPU_FEATURES={os.environ['NPY_DISABLE_CPU_FEATURES']}")
    if os.environ.get("GLIBC_TUNABLES"):
        print(f"C library held back: GLIBC_TUNABLES={os.environ['GLIBC_TUNABLES']}")
    print(f"copy bandwidth (NumPy copyto, read + write): {bandwidth:.1f} GB/s")
    for var in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        if var in os.environ:
            print(f"note: {var}={os.environ[var]} is set")

    cases = [(fam, c) for fam in FAMILIES for c in fam.CASES if not only or c.name in only]
    jobs = [(fam, c, n, d) for fam, c in cases for d in (np.float32, np.float64) for n in c.sizes]
    if opts.no_fma:
        jobs = [(fam, c, n, d) for fam, c, n, d in jobs if (c.title, np.dtype(d).name, n) in NO_FMA_GOALS]
    rng = np.random.default_rng(1)
    rows, families = [], {}
    for k, (fam, case, n, dtype) in enumerate(jobs, 1):
        label = f"{case.title} {np.dtype(dtype).name} n={n}"
        print(f"\r[{k}/{len(jobs)}] {label:<50}", end="", file=sys.stderr, flush=True)
        t_ours, t_numpy = bench_core.measure(case, n, dtype, repeats, rng)
        gbs = case.streams * n * np.dtype(dtype).itemsize / t_ours / 1e9 if case.streams else None
        t_bound = case.bound(n, dtype, repeats) if case.bound else None
        rows.append(dict(op=case.title, dtype=np.dtype(dtype).name, n=n, tarnwick_us=t_ours * 1e6,
                         numpy_us=t_numpy * 1e6, ratio=t_ours / t_numpy,
                         ns_per_element=t_ours * 1e9 / max(n, 1), gb_s=gbs,
                         bound_us=t_bound * 1e6 if t_bound else None,
                         vs_bound=t_ours / t_bound if t_bound else None,
                         goal=NO_FMA_GOALS.get((case.title, np.dtype(dtype).name, n)) if opts.no_fma else None))
        families.setdefault(FAMILY_TITLES[fam], []).append(rows[-1])
    print("\r" + " " * 70 + "\r", end="", file=sys.stderr)

    print_table(rows, COLUMNS + ((("aim ≤", 6, "{:.1f}", "goal"),) if opts.no_fma else ()))
    if any(r["bound_us"] is not None for r in rows):
        print("bound: the slower of a dependent chain of 16-byte vector adds, one per block, and one read of the"
              " array with independent accumulators (benchmarks/chain_bound.c, timed in the same run)")
    if opts.csv:
        with open(opts.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]) if rows else ["op"])
            writer.writeheader()
            writer.writerows(rows)
    if opts.plot:
        title = (f"{model} ({' '.join(simd)}), run on {len(os.sched_getaffinity(0))} of {os.cpu_count()} CPUs\n"
                 f"tarnwick_ml on its {active} target; NumPy {np.__version__} up to {bench_plot.numpy_simd()}")
        bench_plot.draw(opts.plot, list(families.items()), title)
        print(f"chart written to {opts.plot}")


if __name__ == "__main__":
    main()
