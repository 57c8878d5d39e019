"""The documentation's reference pages: what tools/docs_reference.py writes
from the installed module, so every example prints what the module gives."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import docs_reference  # noqa: E402
import tarnwick_ml as tw  # noqa: E402


def test_there_is_one_page_per_function():
    pages = {p.stem for p in docs_reference.REFERENCE.glob("*.md")} - {"index", "elementwise", "reductions", "linalg"}
    assert pages == {op.name for op in docs_reference.OPS} == {n for n in dir(tw) if not n.startswith("_")}


@pytest.mark.parametrize("op", docs_reference.OPS, ids=lambda op: op.name)
def test_reference_page_is_current(op):
    page = docs_reference.REFERENCE / f"{op.name}.md"
    assert page.read_text() == docs_reference.page(op), f"run python tools/docs_reference.py to rewrite {page.name}"


@pytest.mark.parametrize("op", docs_reference.OPS, ids=lambda op: op.name)
def test_reference_page_shows_the_signatures_and_docstring_the_module_renders(op):
    rendered = [docs_reference.signature(op.name, op.kind, t) for t in ("float32", "float64")]
    assert tw.__dict__[op.name].__doc__ == "\n".join([*rendered, "", op.doc])
