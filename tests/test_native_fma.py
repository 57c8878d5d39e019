"""The portable baseline's emulated fma rounds once: the C++ checker in
tests/native compares it bit for bit with the C library's fma on millions of
random and cancelling operands (x86-64 only: elsewhere fma is an instruction)."""

import platform
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")


@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the emulation serves x86-64 only")
@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
def test_emulated_fma_matches_the_c_library(tmp_path):
    exe = tmp_path / "fma_test"
    subprocess.run([COMPILER, "-std=c++20", "-O2", "-ffp-contract=off", "-DTW_TARGET=baseline",
                    f"-I{ROOT / 'src'}", str(ROOT / "tests/native/fma_test.cpp"), "-o", str(exe)], check=True)
    out = subprocess.run([str(exe)], capture_output=True, text=True)
    assert out.returncode == 0, out.stdout
    assert out.stdout.strip().endswith("0 failures")
