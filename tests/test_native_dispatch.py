"""The load-time target choice: src/simd/dispatch.cpp itself, compiled into a
small program for each set of targets a build can hold, picks the widest one
the CPU runs by NumPy's own feature detection. (The program runs natively:
under a user-mode emulator only the interpreter is emulated.)"""

import shutil
import subprocess
from pathlib import Path

import pytest

from tarnwick_ml_check.targets import TARGETS, cpu_runs, platform_targets, running

ROOT = Path(__file__).resolve().parent.parent
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
HELD = [TARGETS[:k] for k in range(1, len(platform_targets()) + 1)]


@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
@pytest.mark.parametrize("held", HELD, ids=";".join)
def test_the_dispatch_picks_the_widest_held_target_the_cpu_runs(tmp_path, held):
    exe = tmp_path / "dispatch_choice"
    defines = [f"-DTW_WITH_{t.upper()}" for t in held if t != "baseline"]
    subprocess.run([COMPILER, "-std=c++20", "-O2", *defines, f"-I{ROOT / 'src'}",
                    str(ROOT / "tests/native/dispatch_choice.cpp"), "-o", str(exe)], check=True)
    chosen = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout.strip()
    assert chosen == running(held), (chosen, held, sorted(cpu_runs()))
