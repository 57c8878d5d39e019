"""Pickling: every function is stored by reference to its module attribute, as
pickle stores builtin functions, and loads as that same object, here and in a
fresh interpreter; a function of another nanobind extension in the same
process pickles, copies and calls exactly as before."""

import copy
import pickle
import shutil
import subprocess
import sys
import sysconfig
from concurrent.futures import ProcessPoolExecutor
from multiprocessing import get_context
from pathlib import Path

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import assert_same_bits

NAMES = sorted(name for name in dir(tw) if not name.startswith("_"))
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
ROOT = Path(__file__).resolve().parent.parent
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")


def test_there_are_28_functions():
    assert len(NAMES) == 28


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_every_function_loads_as_itself(protocol):
    for name in NAMES:
        f = getattr(tw, name)
        assert pickle.loads(pickle.dumps(f, protocol)) is f, name
        # By reference, as a builtin function: the module and the name, nothing else.
        assert f.__reduce_ex__(protocol) == name


def test_every_function_copies_as_itself():
    for name in NAMES:
        f = getattr(tw, name)
        assert copy.copy(f) is f and copy.deepcopy(f) is f, name


def test_a_fresh_interpreter_loads_every_function_from_its_own_module():
    program = ("import pickle, sys; functions = pickle.load(sys.stdin.buffer);"
               " print(' '.join(f'{f.__module__}.{f.__name__}' for f in functions));"
               " print(functions[0] is sys.modules['tarnwick_ml'].__dict__[functions[0].__name__])")
    data = pickle.dumps([getattr(tw, name) for name in NAMES])
    out = subprocess.run([sys.executable, "-c", program], input=data, capture_output=True, check=True).stdout
    assert out.decode().split("\n") == [" ".join(f"tarnwick_ml.{name}" for name in NAMES), "True", ""]


def test_a_process_pool_runs_the_functions():
    x = np.linspace(-3, 3, 1001)
    with ProcessPoolExecutor(1, mp_context=get_context("spawn")) as pool:
        results = list(pool.map(tw.exp, [x, x.astype(np.float32)]))
    assert_same_bits(results[0], tw.exp(x))
    assert_same_bits(results[1], tw.exp(x.astype(np.float32)))


@pytest.fixture(scope="module")
def other_extension(tmp_path_factory):
    """Builds tests/native/other_extension.cpp with the pinned nanobind's sources."""
    nanobind = pytest.importorskip("nanobind")
    if COMPILER is None:
        pytest.skip("no C++ compiler")
    src = Path(nanobind.source_dir())
    out = tmp_path_factory.mktemp("other_extension")
    defines = ["-DNB_FREE_THREADED"] if sysconfig.get_config_var("Py_GIL_DISABLED") else []
    # -O0: the build is about what type the functions get, and takes a few seconds this way.
    subprocess.run([COMPILER, "-std=c++17", "-O0", "-shared", "-fPIC", "-fvisibility=hidden", *defines,
                    f"-I{nanobind.include_dir()}", f"-I{src.parent / 'ext' / 'robin_map' / 'include'}",
                    f"-I{sysconfig.get_paths()['include']}", str(src / "nb_combined.cpp"),
                    str(ROOT / "tests/native/other_extension.cpp"),
                    "-o", str(out / ("other_extension" + sysconfig.get_config_var("EXT_SUFFIX")))], check=True)
    return out


# What pickling a function gives under every protocol, and copying it; run here
# and in an interpreter that never imported tarnwick_ml.
OUTCOMES = """
import copy, pickle

def outcomes(f):
    found = []
    for attempt in [*(lambda f, p=p: pickle.dumps(f, p) for p in range(pickle.HIGHEST_PROTOCOL + 1)),
                    copy.copy, copy.deepcopy]:
        try:
            found.append(f"ok {attempt(f)!r}")
        except Exception as e:
            found.append(f"{type(e).__name__}: {e}")
    return found
"""


def test_another_nanobind_extension_pickles_as_before(other_extension, monkeypatch):
    program = (f"import sys; sys.path.insert(0, {str(other_extension)!r}); import other_extension\n{OUTCOMES}\n"
               "print(repr(outcomes(other_extension.twice))); print('tarnwick_ml' in sys.modules)")
    before = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=True).stdout
    assert before.endswith("\nFalse\n")
    monkeypatch.syspath_prepend(str(other_extension))
    import other_extension as other

    namespace = {}
    exec(OUTCOMES, namespace)
    assert type(other.twice) is type(tw.exp)
    assert other.twice(21) == 42 and other.twice.__module__ == "other_extension"
    assert repr(namespace["outcomes"](other.twice)) == before.split("\n")[0]
    assert not any(outcome.startswith("ok") for outcome in namespace["outcomes"](other.twice))
