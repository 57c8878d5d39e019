"""The bits check installed with the module (tarnwick_ml_check): its reference
and console script ship in the wheel, and the platform lines of its report
name the BLAS the module really loaded, read from the ELF files and the
process's mappings."""

import importlib.metadata
import os
import re
import shutil
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest
import tarnwick_ml as tw

import tarnwick_ml_check
from tarnwick_ml_check import check, platform_info

READELF = shutil.which("readelf")
LINUX = sys.platform.startswith("linux")


def test_the_reference_and_the_console_script_are_installed():
    package = Path(tarnwick_ml_check.__file__).parent
    assert check.REFERENCE == package / "reference_bits.json" and check.REFERENCE.is_file()
    scripts = importlib.metadata.distribution("tarnwick_ml").entry_points.select(group="console_scripts")
    assert {(e.name, e.value) for e in scripts} == {("tarnwick-check-bits", "tarnwick_ml_check.check:main")}


def _readelf(path):
    """(NEEDED names, SONAME or None) as binutils reads them."""
    out = subprocess.run([READELF, "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", out)
    return needed, soname[0] if soname else None


def _blas_path():
    text = platform_info.blas(tw)
    assert text.startswith("/"), text
    return text.split(" ", 1)[0]


NUMPY_CORE = (np._core if hasattr(np, "_core") else np.core)._multiarray_umath.__file__


@pytest.mark.skipif(not LINUX or READELF is None, reason="ELF files and readelf")
def test_dynamic_entries_are_those_readelf_shows():
    for path in (tw.__file__, _blas_path(), NUMPY_CORE, os.path.realpath(sys.executable)):
        assert platform_info.dynamic_entries(path) == _readelf(path), path


@pytest.mark.skipif(not LINUX, reason="/proc/self/maps")
def test_the_blas_named_is_the_library_the_module_needs_not_numpys():
    path = _blas_path()
    needed, _ = platform_info.dynamic_entries(tw.__file__)
    assert platform_info.dynamic_entries(path)[1] in needed
    assert path in platform_info.mapped_libraries()
    # NumPy's own OpenBLAS (64-bit ints, another name) is mapped too, and is not it.
    assert "openblas64" not in os.path.basename(path)
    assert "OpenBLAS" in platform_info.blas(tw)


@pytest.mark.skipif(not LINUX, reason="/proc/self/maps")
def test_the_blas_named_follows_what_the_module_needs():
    # NumPy's core as the module: its own BLAS, whichever lies first in the address space.
    if not any("blas" in name for name in platform_info.dynamic_entries(NUMPY_CORE)[0]):
        pytest.skip("this NumPy links no BLAS of its own")
    numpy_blas = platform_info.blas(types.SimpleNamespace(__file__=NUMPY_CORE)).split(" ", 1)[0]
    assert numpy_blas != _blas_path()
    assert platform_info.dynamic_entries(numpy_blas)[1] in platform_info.dynamic_entries(NUMPY_CORE)[0]


def test_the_report_names_the_target_the_dispatch_rule_gives():
    lines = platform_info.describe(tw, "baseline")
    assert lines[0].startswith("SIMD target: baseline (the widest of the build's targets baseline that")
    assert lines[1].startswith("BLAS: ")
