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
def per_call(stmt):
    return statistics.median(timeit.repeat(stmt, globals=globals(), number=20000, repeat=9)) / 20000 * 1e6
print(f"nanobind {sys.argv[1]} (µs per call, n = 16 float32, NumPy {np.__version__}):")
print(f"  binary_noop  own path {per_call('t.binary_noop(a, a)'):.3f}, "
      f"nanobind's {per_call('t.binary_noop_nanobind(a, a)'):.3f}, np.add {per_call('np.add(a, a)'):.3f}")
print(f"  reduce_noop  own path {per_call('t.reduce_noop(a)'):.3f}, "
      f"nanobind's {per_call('t.reduce_noop_nanobind(a)'):.3f}, np.sum {per_call('np.sum(a)'):.3f}")
PY
done
