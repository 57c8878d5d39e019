"""Writes the type stubs of the built module (run by the build, CMakeLists.txt).

nanobind renders an array as its declaration reads, for example
``ndarray[dtype=float32, order='C']``: the text callers see in ``__doc__`` and
in the TypeError of a call that no overload accepts. nanobind's stub generator
would write it as ``Annotated[ArrayLike, ...]``, which accepts any array-like
and gives every array result the same type, so the stubs are nanobind's
generator with one change: each rendered array type is written as the
``numpy.typing.NDArray`` that ARRAY_TYPES gives for it. A rendered array type
that has no row there fails the build instead of giving an untyped stub.

Each function keeps its two overloads, float32 then float64, and gets a third
over the type variable FLOAT, so that generic code over the two element types
(``def f(x: NDArray[F]) -> NDArray[F]: return tw.exp(x)``) type-checks under
pyright, which does not try a constrained type variable's constraints against
overloads one by one as mypy does.

Usage: python typed_stubs.py NANOBIND_DIR MODULE_DIR OUTPUT
"""

import importlib
import re
import sys
from pathlib import Path

MODULE = "tarnwick_ml"

# Every array type the module's signatures render, and its type in the stubs.
ARRAY_TYPES = {
    "ndarray[dtype=float32, order='C']": "numpy.typing.NDArray[numpy.float32]",
    "ndarray[dtype=float64, order='C']": "numpy.typing.NDArray[numpy.float64]",
    "ndarray[dtype=float32, shape=(*, *), order='C']": "numpy.typing.NDArray[numpy.float32]",
    "ndarray[dtype=float64, shape=(*, *), order='C']": "numpy.typing.NDArray[numpy.float64]",
    "numpy.ndarray[dtype=float32, shape=(*)]": "numpy.typing.NDArray[numpy.float32]",
    "numpy.ndarray[dtype=float64, shape=(*)]": "numpy.typing.NDArray[numpy.float64]",
    "numpy.ndarray[dtype=float32, shape=(*, *)]": "numpy.typing.NDArray[numpy.float32]",
    "numpy.ndarray[dtype=float64, shape=(*, *)]": "numpy.typing.NDArray[numpy.float64]",
}

# The third overload's type variable, constrained to the element types of the
# first two.
FLOAT = "_Float"
ELEMENT_TYPES = ("numpy.float32", "numpy.float64")

# An array type as nanobind renders it: what its stub generator would rewrite.
RENDERED_ARRAY = re.compile(r"(?<![\w.])(?:numpy\.)?ndarray\[[^\]]*\]")


def rendered_arrays(signature):
    """The rendered array types in a signature, in order."""
    return RENDERED_ARRAY.findall(signature)


def typed(signature):
    """A rendered signature with each array type written as the stubs write it."""

    def stub_type(match):
        if match.group() not in ARRAY_TYPES:
            raise LookupError(f"no stub type for {match.group()!r} in {signature!r}: add a row to "
                              "ARRAY_TYPES in tools/typed_stubs.py")
        return ARRAY_TYPES[match.group()]

    return RENDERED_ARRAY.sub(stub_type, signature)


def generic(float32_signature, float64_signature):
    """The overload over FLOAT that the float32 and float64 ones are instances of."""
    over = typed(float32_signature).replace(ELEMENT_TYPES[0], FLOAT)
    if typed(float64_signature).replace(ELEMENT_TYPES[1], FLOAT) != over:
        raise ValueError(f"the overloads differ in more than the element type: {float32_signature!r}, "
                         f"{float64_signature!r}")
    return over


def main(nanobind_dir, module_dir, output):
    sys.path[:0] = [module_dir, str(Path(nanobind_dir).parent)]
    from nanobind.stubgen import StubGen

    class TypedStubGen(StubGen):
        def simplify_types(self, s):
            return super().simplify_types(typed(s))

        def put_nb_func(self, fn, name=None):
            super().put_nb_func(fn, name)
            (float32_signature, *_), (float64_signature, *_) = fn.__nb_signature__
            self.write_ln(f"@{self.import_object('typing', 'overload')}")
            self.put_nb_overload(fn, (generic(float32_signature, float64_signature), None, None), name)

    stubs = TypedStubGen(importlib.import_module(MODULE), output_file=Path(output))
    stubs.put(stubs.module)
    type_var = stubs.import_object("typing", "TypeVar")
    stubs.import_object("numpy", None)
    stubs.output = f'{FLOAT} = {type_var}("{FLOAT}", {", ".join(ELEMENT_TYPES)})\n\n\n' + stubs.output
    Path(output).parent.mkdir(parents=True, exist_ok=True)
    Path(output).write_text(stubs.get(), encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
