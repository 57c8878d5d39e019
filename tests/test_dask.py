"""Dask: the module's functions and the helpers of docs/dask.md on a cluster of
two worker processes. Aligned chunks give one call's bits, other chunk lengths move exactly the
elements whose block or tail place changes, and the chunked sum follows the
documented tree whatever runs it."""

import itertools
import os
import re
import types
from pathlib import Path

import numpy as np
import pytest
import tarnwick_ml as tw

from helpers import DTYPES, LANES, assert_same_bits, bits

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

TIMEOUT = 30  # seconds; a stuck cluster fails instead of hanging the suite


def _recipe():
    """The helper blocks of docs/dask.md (those that define functions) as
    written. Their module is not importable, so cloudpickle sends their functions
    to the workers by value, as from a user's script."""
    text = (Path(__file__).resolve().parents[1] / "docs" / "dask.md").read_text()
    module = types.ModuleType("dask_recipe")
    blocks = [b for b in re.findall(r"```python\n(.*?)```", text, re.S) if "\ndef " in b]
    assert len(blocks) == 2
    for block in blocks:
        exec(block, module.__dict__)
    return module


recipe = _recipe()

DOMAINS = {"exp": (-20, 20), "log": (1e-3, 1e3), "sqrt": (0, 1e3), "sin": (-100, 100), "cos": (-100, 100),
           "asin": (-1, 1), "acos": (-1, 1)}
LIBRARY_TAILS = [name for name in DOMAINS if name != "sqrt"]


@pytest.fixture(scope="module")
def client():
    # Its HTTP server on a free port: the default one may belong to another cluster on the machine. The sampling
    # profiler off: on free-threaded CPython 3.13 it crashes the processes of the cluster (docs/dask.md).
    with (dask.config.set({"distributed.worker.profile.enabled": False}),
          distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address="127.0.0.1:0") as cluster,
          distributed.Client(cluster) as client):
        client.wait_for_workers(2, timeout=TIMEOUT)
        yield client


def on(client, collection, **kwargs):
    return client.compute(collection, **kwargs).result(timeout=TIMEOUT)


def on_workers(client, collection, workers):
    """Computed on `workers` only, each of which the task stream shows at work."""
    with distributed.get_task_stream(client) as stream:
        result = on(client, collection, workers=workers)
    assert {task["worker"] for task in stream.data} == set(workers)
    return result


def values(name, dtype, n, seed=0):
    return np.random.default_rng(seed).uniform(*DOMAINS[name], n).astype(dtype)


def in_tail(chunks, L):
    """Per element: whether it falls in the tail of its chunk."""
    return np.concatenate([np.arange(c) >= c - c % L for c in chunks])


def test_the_module_runs_in_two_other_processes(client):
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()
    x = np.linspace(-1, 1, 9).astype(np.float32)
    for result in client.run(tw.exp, x).values():
        assert_same_bits(result, tw.exp(x))


@pytest.mark.parametrize("dtype, chunks, aligned", [
    (np.float64, (7, 300, 301, 393), (6, 300, 302, 393)),
    (np.float32, (7, 300, 301, 393), (4, 300, 304, 393)),
    (np.float32, (1, 1, 1, 1, 1, 2), (4, 3)),
    (np.float32, (3,), (3,)),
    (np.float32, (8, 8, 3), (8, 8, 3)),
])
def test_align_chunks_moves_each_boundary_down_to_a_block(dtype, chunks, aligned):
    x = da.zeros(sum(chunks), dtype=dtype, chunks=(chunks,))
    assert recipe.align_chunks(x).chunks == (aligned,)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", LIBRARY_TAILS)
def test_aligned_chunks_give_the_bits_of_one_call(client, name, dtype):
    x = values(name, dtype, 1001)
    chunks = recipe.align_chunks(da.from_array(x, chunks=((7, 300, 301, 393),))).chunks[0]
    L = LANES[dtype]
    assert all(c % L == 0 for c in chunks[:-1]) and chunks[-1] % L == x.size % L
    result = on(client, recipe.align_chunks(da.from_array(x, chunks=(chunks,))).map_blocks(getattr(tw, name)))
    assert_same_bits(result, getattr(tw, name)(x))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", ["add", "sub", "mul", "div", "sqrt"])
def test_arithmetic_and_sqrt_give_one_calls_bits_in_any_chunks(client, name, dtype):
    operands = [values("sqrt", dtype, 101, seed) for seed in range(1 + (name != "sqrt"))]
    arrays = [da.from_array(a, chunks=((5, 7, 9, 80),)) for a in operands]
    assert_same_bits(on(client, da.map_blocks(getattr(tw, name), *arrays)), getattr(tw, name)(*operands))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", LIBRARY_TAILS)
def test_other_chunk_lengths_change_exactly_the_elements_that_move(client, name, dtype):
    fn, L = getattr(tw, name), LANES[dtype]
    pool = values(name, dtype, 4000)
    # Values whose formula and library results differ, so every element that moves shows it.
    in_block = fn(pool)
    alone = np.concatenate([fn(pool[i:i + 1]) for i in range(pool.size)])
    x = pool[bits(in_block) != bits(alone)][:47]
    chunks = (5, 7, 9, 6, 13, 7)
    assert x.size == sum(chunks)
    result = on(client, da.from_array(x, chunks=(chunks,)).map_blocks(fn))
    moved = in_tail(chunks, L) != in_tail((x.size,), L)
    assert moved.any()
    np.testing.assert_array_equal(bits(result) != bits(fn(x)), moved)


@pytest.mark.parametrize("make", [
    pytest.param(lambda d: d.map_blocks(lambda c: c[::2], chunks=((16,) * 8,)), id="strided-view"),
    pytest.param(lambda d: da.broadcast_to(d[:1], d.shape, chunks=d.chunks), id="read-only-broadcast"),
])
def test_align_chunks_copies_chunks_the_module_would_not_read_in_place(make):
    # float64, whose strided chunks the module would compute in float32; the synchronous
    # scheduler hands over the chunks themselves, where a cluster would pickle them into fresh ones.
    array = make(da.from_array(values("exp", np.float64, 256), chunks=32))
    result = recipe.align_chunks(array).map_blocks(tw.exp).compute(scheduler="sync")
    assert_same_bits(result, tw.exp(array.compute(scheduler="sync")))


def documented_sum(x, chunks, split_every):
    """Steps 1-3 of docs/dask.md in one process."""
    pieces = np.split(x, list(itertools.accumulate(chunks))[:-1])
    level = [np.array(tw.reduce_sum(piece), x.dtype) for piece in pieces]
    while len(level) > 1:
        runs = [level[i:i + split_every] for i in range(0, len(level), split_every)]
        level = [np.array(tw.reduce_sum(np.array(run)), x.dtype) for run in runs]
    return level[0]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("chunks, split_every", [
    ((100,) * 10, 2),
    ((100,) * 10, 3),
    ((100,) * 10, 16),
    ((37, 64, 101, 5, 250, 3, 140, 200, 1, 199), 4),
])
def test_chunked_sum_follows_the_documented_tree_on_any_schedule(client, dtype, chunks, split_every):
    x = np.random.default_rng(6).uniform(-1, 1, sum(chunks)).astype(dtype)
    expected = documented_sum(x, chunks, split_every)
    # An input whose sum shows the tree: another tree gives other bits.
    assert bits(expected) != bits(documented_sum(x, chunks, 2 if split_every == 3 else 3))
    total = recipe.reduce_sum(da.from_array(x, chunks=(chunks,)), split_every)
    both = list(client.scheduler_info()["workers"])
    for result in (total.compute(scheduler="sync"), on_workers(client, total, both),
                   on_workers(client, total, both[:1])):
        assert_same_bits(result, expected)
    assert bits(expected) != bits(np.array(tw.reduce_sum(x), dtype))


def test_chunked_sum_of_the_documented_example(client):
    x = np.array([1e8, 1, 1, 1, -1e8, 1, 1, 1], np.float32)
    assert tw.reduce_sum(x) == 6.0
    assert on(client, recipe.reduce_sum(da.from_array(x, chunks=4), 2)) == 0.0
