"""The installed module gives the committed reference bits (the installed
tarnwick_ml_check, which tools/check_bits.py runs from a checkout): exact
elements and outcomes bit for bit, math-library elements equal to this
machine's library, BLAS results reported only."""

import hashlib
from pathlib import Path

import pytest
import tarnwick_ml

import tarnwick_ml_check.check as check_bits


@pytest.fixture(scope="module")
def reports():
    lines = []
    found = check_bits.check(tarnwick_ml, check_bits.load_reference(), lines.append)
    return {(r.dtype, r.op): r for r in found}


@pytest.mark.parametrize("dtype", check_bits.corpus.DTYPES)
def test_every_exact_element_and_outcome_has_the_reference_bits(reports, dtype):
    different = [r.line() for (d, _), r in reports.items() if d == dtype and r.difference]
    assert not different, "\n".join([*different, check_bits.CONTRACT])


def test_math_library_elements_are_this_machines_library_values(reports):
    # In one process the module and ctypes reach the same math library.
    different = [r.line() for r in reports.values() if r.library_differences]
    assert not different, "\n".join(different)
    assert sum(r.library for r in reports.values()) > 0


def test_the_corpus_reaches_every_operation(reports):
    ops = {op for _, op in reports}
    assert ops == {name for name in dir(tarnwick_ml) if not name.startswith("_")}


def test_the_reference_is_listed_in_the_changelog():
    # A regenerated reference is a change of the numerical contract, listed with its digest.
    digest = hashlib.sha256(check_bits.REFERENCE.read_bytes()).hexdigest()
    changelog = (Path(__file__).resolve().parents[1] / "CHANGELOG.md").read_text()
    contract = changelog.split("## Numerical contract")[1].split("\n## ")[0]
    assert f"`{digest}`" in contract, (
        f"{check_bits.REFERENCE.name} (SHA-256 {digest}) is not listed under \"Numerical contract\" in CHANGELOG.md")
