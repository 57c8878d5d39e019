"""The element count is the first extent, whatever the rank: one table over
every operation that takes vectors, on both overloads. A (3, 4) array is read
as its first three elements, a 0-d array as one, a (0, 3) array as empty;
matmul and trace take matrices only. The shapes that are refused (a first
extent beyond the elements held, a negative extent) are in test_arguments.py."""

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, operations

VECTOR_OPS = [(name, arity) for name, arity, matrix, _ in operations() if not matrix]
MATRIX_OPS = [(name, arity) for name, arity, matrix, _ in operations() if matrix]

# The first elements, then what lies beyond them: extra elements read would
# change every result (a larger, a smaller, a zero and a non-zero among them).
FIRST, BEYOND = [0.5, 2.0, 0.75], [0.0, -8.0, 16.0, 3.0]
FIRST_OF = {"reduce_any": [0.0, 0.0, 0.0]}
SECOND_FIRST, SECOND_BEYOND = [4.0, 0.5, -1.0], [1.0, 9.0]

# (first argument's shape, second argument's shape), each read as n elements.
SHAPES = {
    "(3, 4)": ((3, 4), (3, 2)),
    "(3, 1, 2)": ((3, 1, 2), (3,)),
    "0-d": ((), ()),
    "0-d with (1,)": ((1,), ()),
    "(0, 3)": ((0, 3), (0, 5)),
}


def filled(shape, first, beyond, dtype):
    size = int(np.prod(shape))
    return np.resize(np.array(first + beyond, dtype), size).reshape(shape)


def outcome(name, args):
    """What a call gives: the result's type and bits, or the error and its message."""
    try:
        r = getattr(tw, name)(*args)
    except (RuntimeError, ValueError) as e:
        return type(e), str(e)
    if isinstance(r, np.ndarray):
        return np.ndarray, r.dtype, r.shape, r.tobytes()
    return type(r), r.hex() if isinstance(r, float) else r


CASES = [pytest.param(name, arity, shapes, id=f"{name}-{kind}")
         for name, arity in VECTOR_OPS for kind, shapes in SHAPES.items()
         if arity == 2 or len(shapes[0]) != 1]  # a 1-D first argument is itself


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(("name", "arity", "shapes"), CASES)
def test_the_first_extent_is_the_element_count(name, arity, shapes, dtype):
    data = [(FIRST_OF.get(name, FIRST), BEYOND), (SECOND_FIRST, SECOND_BEYOND)]
    args = [filled(shape, *d, dtype) for shape, d in zip(shapes, data, strict=False)][:arity]
    n = 1 if not shapes[0] else shapes[0][0]
    read = [a.reshape(-1)[:n].copy() for a in args]
    before = [a.copy() for a in args]
    assert outcome(name, args) == outcome(name, read)
    if n == 3 and arity == 1:  # the data shows it: reading every element gives another answer
        assert outcome(name, args) != outcome(name, [args[0].reshape(-1)])
    for a, b in zip(args, before, strict=True):
        assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("shape", [(), (4,), (2, 2, 1)], ids=str)
@pytest.mark.parametrize(("name", "arity"), MATRIX_OPS)
def test_matrix_operations_take_two_dimensions_only(name, arity, shape):
    for position in range(arity):
        args = [np.ones((2, 2))] * arity
        args[position] = np.ones(shape)
        with pytest.raises(TypeError, match=f"^{name}\\(\\): incompatible function arguments"):
            getattr(tw, name)(*args)
