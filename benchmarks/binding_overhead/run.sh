#!/usr/bin/env bash
# Builds the do-nothing module under the nanobind release the project pins and
# under the newest 2.x release, each in a scratch virtual environment, and
# times one call of each function at n = 16 beside np.add and np.sum: the
# module's own argument and result path next to nanobind's generic one.
# Usage: taskset -c CORE bash benchmarks/binding_overhead/run.sh [python]
set -euo pipefail
python=${1:-python3}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
newest=$("$python" -m pip index versions nanobind 2>/dev/null | tr ' ,' '\n\n' | grep -E '^2\.[0-9]+\.[0-9]+$' | sort -V | tail -1)
for version in 2.7.0 "$newest"; do
  env_dir="$scratch/nb-$version"
  "$python" -m venv "$env_dir"
  "$env_dir/bin/pip" install -q numpy scikit-build-core "nanobind==$version"
  cp -r "$here" "$scratch/src-$version"
  "$env_dir/bin/pip" install -q --no-build-isolation -Ccmake.define.TARNWICK_SRC="$here/../../src" "$scratch/src-$version"
  "$env_dir/bin/python" - "$version" <<'PY'
import statistics, sys, timeit
import numpy as np
import tarnwick_noop as t
a = np.ones(16, np.float32)
stmts = ["t.binary_noop(a, a)", "t.binary_noop_nanobind(a, a)", "np.add(a, a)",
         "t.reduce_noop(a)", "t.reduce_noop_nanobind(a)", "np.sum(a)"]
# Interleaved repeats, so a busy machine slows every column alike; median per call.
times = {s: [] for s in stmts}
for _ in range(9):
    for s in stmts:
        times[s].append(timeit.timeit(s, globals=globals(), number=20000) / 20000 * 1e6)
us = {s: statistics.median(v) for s, v in times.items()}
print(f"nanobind {sys.argv[1]} (µs per call, n = 16 float32, NumPy {np.__version__}):")
for own, theirs, ref in (stmts[:3], stmts[3:]):
    print(f"  {own.split('(')[0][2:]:<12} own path {us[own]:.3f}, nanobind's {us[theirs]:.3f}, "
          f"{ref.split('(')[0]} {us[ref]:.3f}; ratio own / {ref.split('(')[0]} {us[own] / us[ref]:.2f}")
PY
done
