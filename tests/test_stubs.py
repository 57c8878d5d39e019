"""The type stubs installed beside the module against the module itself: the
same functions in the same order, each with its two overloads, their
signatures as the module renders them and the docstring. Whether mypy and
pyright read them as intended is .ci/check-stubs' part."""

import ast
from pathlib import Path

import pytest
import tarnwick_ml

STUB = Path(tarnwick_ml.__file__).with_name("tarnwick_ml-stubs") / "__init__.pyi"
NAMES = [k for k in vars(tarnwick_ml) if not k.startswith("__")]


@pytest.fixture(scope="module")
def stub_defs():
    """The stub's function definitions by name, in the stub's order."""
    defs = {}
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef):
            defs.setdefault(node.name, []).append(node)
    return defs


def rendered(node):
    """A stub definition written as the module's docstring writes a signature."""
    assert not (node.args.args or node.args.kwonlyargs or node.args.vararg or node.args.kwarg)
    params = ", ".join(f"{a.arg}: {ast.unparse(a.annotation)}" for a in node.args.posonlyargs)
    return f"{node.name}({params}, /) -> {ast.unparse(node.returns)}"


def test_stub_declares_the_module_functions_in_order(stub_defs):
    assert list(stub_defs) == NAMES


@pytest.mark.parametrize("name", NAMES)
def test_stub_overloads_and_docstring_are_the_module_s(stub_defs, name):
    defs = stub_defs[name]
    signatures, doc = getattr(tarnwick_ml, name).__doc__.split("\n\n", 1)
    assert [rendered(d) for d in defs] == signatures.split("\n")
    assert all([ast.unparse(x) for x in d.decorator_list] == ["overload"] for d in defs)
    assert [ast.get_docstring(d) for d in defs] == [doc, None]
