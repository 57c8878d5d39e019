"""Compares the seven one-argument functions between builds over every float32
bit pattern, each input in a full block (the lane formulas; chunks of 2^24
consecutive patterns). Each PYTHON imports one build (see test_targets.py);
one worker process per build computes, the parent compares bit for bit, any
NaN equal to any NaN.

    python tests/exhaustive_float32.py PYTHON PYTHON... [--functions exp,log] [--seconds S]

With --seconds the run stops after about S seconds; the chunks go in
bit-reversed order, so a partial run still spans the whole range of
patterns. Exits 1 on any difference, printing the first inputs that differ."""

import argparse
import os
import subprocess
import sys
import time
from multiprocessing import resource_tracker, shared_memory

import numpy as np

from tarnwick_ml_check.targets import parse_build, running

FUNCTIONS = ("exp", "log", "sqrt", "sin", "cos", "asin", "acos")
CHUNK_BITS = 24
CHUNKS = 1 << (32 - CHUNK_BITS)


def chunk_order():
    width = 32 - CHUNK_BITS
    return [int(f"{k:0{width}b}"[::-1], 2) for k in range(CHUNKS)]


def worker(shm_name):
    import tarnwick_ml

    shm = shared_memory.SharedMemory(name=shm_name)
    # The parent owns the segment; Python 3.12 would also track it here and
    # remove it when this worker exits.
    resource_tracker.unregister(shm._name, "shared_memory")
    out = np.ndarray(1 << CHUNK_BITS, dtype=np.uint32, buffer=shm.buf)
    for line in sys.stdin:
        name, chunk = line.split()
        start = int(chunk) << CHUNK_BITS
        x = np.arange(start, start + (1 << CHUNK_BITS), dtype=np.uint32).view(np.float32)
        out[:] = getattr(tarnwick_ml, name)(x).view(np.uint32)
        print("done", flush=True)
    del out
    shm.close()


def differences(a, b):
    """Indices where the bit patterns differ and not both are NaN."""
    a_nan = (a & 0x7FFFFFFF) > 0x7F800000
    b_nan = (b & 0x7FFFFFFF) > 0x7F800000
    return np.flatnonzero((a != b) & ~(a_nan & b_nan))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="*")
    parser.add_argument("--functions", default=",".join(FUNCTIONS))
    parser.add_argument("--seconds", type=float, default=0.0, help="stop after about this long (0: no limit)")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.worker:
        return worker(opts.worker)
    if len(opts.builds) < 2:
        parser.error("name at least two builds")
    builds = [parse_build(b) for b in opts.builds]
    names = opts.functions.split(",")
    begin = time.monotonic()
    shms = [shared_memory.SharedMemory(create=True, size=4 << CHUNK_BITS) for _ in builds]
    here = os.path.dirname(os.path.abspath(__file__))
    procs = [subprocess.Popen([p, os.path.join(here, "exhaustive_float32.py"), "--worker", s.name],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=here)
             for (_, p), s in zip(builds, shms, strict=True)]
    try:
        targets = [running(held) for held, _ in builds]
        print("targets:", ", ".join(f"{t} ({p})" for t, (_, p) in zip(targets, builds, strict=True)))
        if len(set(targets)) < 2:
            print("note: every build runs the same target")
        views = [np.ndarray(1 << CHUNK_BITS, dtype=np.uint32, buffer=s.buf) for s in shms]
        failed = False
        budget = opts.seconds / len(names) if opts.seconds else None
        for name in names:
            start, done, bad = time.monotonic(), 0, 0
            for chunk in chunk_order():
                if budget and time.monotonic() - start > budget:
                    break
                for p in procs:
                    p.stdin.write(f"{name} {chunk}\n")
                    p.stdin.flush()
                for p in procs:
                    if p.stdout.readline().strip() != "done":
                        raise RuntimeError(f"worker {p.args[0]} stopped")
                done += 1
                for k in range(1, len(views)):
                    if np.array_equal(views[0], views[k]):
                        continue
                    where = differences(views[0], views[k])
                    bad += where.size
                    for i in where[:4]:
                        pattern = (chunk << CHUNK_BITS) + int(i)
                        print(f"  {name}: input {pattern:#010x}: {targets[0]} {views[0][i]:#010x},"
                              f" {targets[k]} {views[k][i]:#010x}")
            span = "every pattern" if done == CHUNKS else f"{done}/{CHUNKS} chunks of 2^{CHUNK_BITS} patterns"
            print(f"{name}: {span}, {bad} differences, {time.monotonic() - start:.1f} s")
            failed |= bad > 0
        print(f"total {time.monotonic() - begin:.1f} s")
        return 1 if failed else 0
    finally:
        for p in procs:
            p.stdin.close()
            p.wait()
        del views
        for s in shms:
            s.close()
            s.unlink()


if __name__ == "__main__":
    sys.exit(main())
