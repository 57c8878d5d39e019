"""The type stubs installed beside the module against the module itself: the
same functions in the same order, each overload the module's signature with
its array types translated through the one table of the stub build
(tools/typed_stubs.py), then the generic overload, and the docstring. Whether
mypy and pyright read them as intended is .ci/check-stubs' part."""

import ast
import importlib.util
from pathlib import Path

import pytest
import tarnwick_ml

STUB = Path(tarnwick_ml.__file__).with_name("tarnwick_ml-stubs") / "__init__.pyi"
NAMES = [k for k in vars(tarnwick_ml) if not k.startswith("__")]

_TOOL = Path(__file__).resolve().parents[1] / "tools" / "typed_stubs.py"
_spec = importlib.util.spec_from_file_location("typed_stubs", _TOOL)
typed_stubs = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(typed_stubs)


@pytest.fixture(scope="module")
def stub():
    return ast.parse(STUB.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def stub_defs(stub):
    """The stub's function definitions by name, in the stub's order."""
    defs = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            defs.setdefault(node.name, []).append(node)
    return defs


def rendered(node):
    """A stub definition written as the module's docstring writes a signature."""
    assert not (node.args.args or node.args.kwonlyargs or node.args.vararg or node.args.kwarg)
    params = ", ".join(f"{a.arg}: {ast.unparse(a.annotation)}" for a in node.args.posonlyargs)
    return f"{node.name}({params}, /) -> {ast.unparse(node.returns)}"


def runtime_signatures(name):
    signatures, doc = getattr(tarnwick_ml, name).__doc__.split("\n\n", 1)
    return signatures.split("\n"), doc


def test_stub_declares_the_module_functions_in_order(stub_defs):
    assert list(stub_defs) == NAMES


def test_stub_declares_the_type_variable_of_the_generic_overloads(stub):
    assigns = [ast.unparse(node) for node in stub.body if isinstance(node, ast.Assign)]
    assert assigns == [f"{typed_stubs.FLOAT} = TypeVar('{typed_stubs.FLOAT}', numpy.float32, numpy.float64)"]


@pytest.mark.parametrize("name", NAMES)
def test_stub_overloads_are_the_module_s_through_the_table(stub_defs, name):
    defs = stub_defs[name]
    (float32, float64), doc = runtime_signatures(name)
    assert [rendered(d) for d in defs] == [typed_stubs.typed(float32), typed_stubs.typed(float64),
                                           typed_stubs.generic(float32, float64)]
    assert all([ast.unparse(x) for x in d.decorator_list] == ["overload"] for d in defs)
    assert [ast.get_docstring(d) for d in defs] == [doc, None, None]


def test_the_table_holds_exactly_the_array_types_the_module_renders():
    rendered_types = {t for name in NAMES for t in typed_stubs.rendered_arrays(getattr(tarnwick_ml, name).__doc__)}
    assert rendered_types == set(typed_stubs.ARRAY_TYPES)


@pytest.mark.parametrize("signature", [
    "f(arg: ndarray[dtype=int32, order='C'], /) -> float",
    "f(arg: ndarray[dtype=float32, order='C'], /) -> numpy.ndarray[dtype=float32, shape=(*, *, *)]",
    "f(arg: ndarray[dtype=float32, writable=False, order='C'], /) -> float",
])
def test_a_rendered_array_type_without_a_row_stops_the_stub_build(signature):
    with pytest.raises(LookupError, match="no stub type for"):
        typed_stubs.typed(signature)


def test_overloads_that_differ_in_more_than_the_element_type_have_no_generic_form():
    float32 = "f(arg: ndarray[dtype=float32, order='C'], /) -> float"
    float64 = "f(arg: ndarray[dtype=float64, order='C'], /) -> int"
    with pytest.raises(ValueError, match="differ in more than the element type"):
        typed_stubs.generic(float32, float64)
