"""Threads: every operation called from several threads at once on shared
inputs gives each call the bits it gives alone, and the first calls of a
fresh process, made by several threads at once, create one result owner type.
On a free-threaded CPython the calls run in parallel; on GIL builds they
interleave where NumPy's import or a conversion releases the lock.
TARNWICK_THREADS_PROFILE=long runs the stress for 5 s and 24 fresh processes
(CI's free-threaded step); the default is a quick pass."""

import array
import os
import random
import subprocess
import sys
import sysconfig
import threading
import time

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import assert_same_bits, operations

THREADS = 8
LONG = os.environ.get("TARNWICK_THREADS_PROFILE") == "long"
SECONDS = 5.0 if LONG else 0.5
PROCESSES = 24 if LONG else 4
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


class Subclass(np.ndarray):
    pass


# How a shared input reaches the module: read in place, converted (strided or
# another dtype), or imported by nanobind (a subclass through DLPack, a buffer).
KINDS = {
    "exact": lambda a: a,
    "strided": lambda a: np.repeat(a, 2)[::2],
    "int32": lambda a: (a * 8).astype(np.int32),
    "subclass": lambda a: a.view(Subclass),
    "array.array": lambda a: array.array(a.dtype.char, a.tobytes()),
}


def calls():
    """(label, function, arguments) for every operation, dtype and argument
    kind, on inputs no call writes; the vectors are long enough for OpenBLAS
    to split a dot product between its threads."""
    rng = np.random.default_rng(22)
    vectors = {dt: [rng.uniform(0.1, 0.9, 40_000).astype(dt) for _ in range(2)] for dt in (np.float32, np.float64)}
    matrices = {dt: [rng.uniform(-1, 1, (96, 96)).astype(dt) for _ in range(2)] for dt in (np.float32, np.float64)}
    table = []
    for name, arity, takes_matrices, _ in operations():
        for dt in (np.float32, np.float64):
            inputs = (matrices if takes_matrices else vectors)[dt][:arity]
            kinds = ["exact"] if takes_matrices else KINDS
            for kind in kinds:
                args = tuple(KINDS[kind](a) for a in inputs)
                table.append((f"{name} {np.dtype(dt).name} {kind}", getattr(tw, name), args))
    return table


def same(actual, expected):
    if isinstance(expected, np.ndarray):
        assert isinstance(actual, np.ndarray)
        assert_same_bits(actual, expected)
    else:
        assert type(actual) is type(expected)
        assert_same_bits(np.float64(actual), np.float64(expected))


def test_calls_from_many_threads_give_the_bits_of_one_call():
    table = calls()
    alone = [fn(*args) for _, fn, args in table]
    barrier = threading.Barrier(THREADS)
    failures, counts = [], [0] * THREADS

    def hammer(seed):
        pick = random.Random(seed)
        barrier.wait()
        deadline = time.monotonic() + SECONDS
        while time.monotonic() < deadline and not failures:
            i = pick.randrange(len(table))
            label, fn, args = table[i]
            try:
                same(fn(*args), alone[i])
            except Exception as e:  # reported by the main thread
                failures.append(f"{label}: {e!r}")
            counts[seed] += 1

    threads = [threading.Thread(target=hammer, args=(seed,)) for seed in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[:5]
    assert all(counts), counts


# Run in a fresh interpreter: THREADS threads wait at a barrier and make the
# process's first calls together, with NumPy imported or not (then the first
# result imports it). Prints how many owner types the results have and how
# many the module made.
FIRST_CALLS = """
import array, gc, sys, threading
import tarnwick_ml as tw
if sys.argv[1] == "numpy imported":
    import numpy as np
    args = [np.ones(4, np.float32), array.array("d", [1.0] * 4)]
else:
    args = [array.array("f", [1.0] * 4), array.array("d", [1.0] * 4)]
barrier = threading.Barrier({threads})
owners = [None] * {threads}
def first(i):
    barrier.wait()
    owners[i] = type(tw.exp(args[i % 2]).base)
threads = [threading.Thread(target=first, args=(i,)) for i in range({threads})]
for t in threads: t.start()
for t in threads: t.join()
made = [o for o in gc.get_objects() if isinstance(o, type) and o.__qualname__ == "ResultBuffer"]
print(len({{id(o) for o in owners}}), len(made))
""".format(threads=THREADS)


@pytest.mark.parametrize("numpy_state", ["numpy imported", "numpy not imported"])
def test_first_calls_from_many_threads_make_one_owner_type(numpy_state):
    runs = [subprocess.Popen([sys.executable, "-c", FIRST_CALLS, numpy_state], stdout=subprocess.PIPE, text=True)
            for _ in range(PROCESSES)]
    results = [run.communicate(timeout=120)[0].split() for run in runs]
    assert all(run.returncode == 0 for run in runs)
    assert results == [["1", "1"]] * PROCESSES


@pytest.mark.skipif(not FREE_THREADED, reason="on GIL builds every call holds the GIL")
def test_the_gil_stays_off_on_a_free_threaded_build():
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    probe = "import array, sys, tarnwick_ml as tw; tw.exp(array.array('d', [1.0])); print(sys._is_gil_enabled())"
    run = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, check=True)
    assert (run.stdout.strip(), run.stderr) == ("False", "")
