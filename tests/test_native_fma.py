"""The emulated fma of the x86-64 targets without the instruction rounds once:
the C++ checker in tests/native compares it bit for bit with the CPU's fma
instruction (the C library's fma on a CPU without one) on a table of hard
cases and on random triples, for each such target (x86-64 only: elsewhere
fma is an instruction). TARNWICK_FMA_TRIPLES sets the number of random
triples per precision (default 10^6; CI runs 10^8). The variance's deviation
chain on those targets, one add per step proven beside the chain, is checked
the same way against the chain of the instruction (tests/native/square_chain_test.cpp)."""

import os
import platform
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
# The targets that emulate the fma, with their compiler flags (as in CMakeLists.txt).
EMULATING = {"baseline": []}

pytestmark = [
    pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the emulation serves x86-64 only"),
    pytest.mark.skipif(COMPILER is None, reason="no C++ compiler"),
    pytest.mark.parametrize("target", sorted(EMULATING)),
]


def run_checker(tmp_path, target, source, count, *libraries):
    """Compiles the checker in tests/native for the target, runs it on count cases and returns its report."""
    exe = tmp_path / Path(source).stem
    subprocess.run([COMPILER, "-std=c++20", "-O2", "-ffp-contract=off", f"-DTW_TARGET={target}",
                    *EMULATING[target], f"-I{ROOT / 'src'}", str(ROOT / "tests/native" / source),
                    *libraries, "-o", str(exe)], check=True)
    out = subprocess.run([str(exe), count], capture_output=True, text=True)
    assert out.returncode == 0, out.stdout
    return out.stdout.strip()


def test_emulated_fma_matches_the_fma_instruction(tmp_path, target):
    triples = os.environ.get("TARNWICK_FMA_TRIPLES", "1000000")
    assert run_checker(tmp_path, target, "fma_test.cpp", triples, "-pthread").endswith(" 0 failures")


def test_deviation_chain_matches_the_fma_instruction_chain(tmp_path, target):
    assert run_checker(tmp_path, target, "square_chain_test.cpp", "300000").endswith(" 0 failures")
