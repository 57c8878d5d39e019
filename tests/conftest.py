"""TARNWICK_SHARD=K/N keeps every N-th collected test from the K-th on (K
counted from 0), so CI can split a run on an emulated CPU into one emulator
per core: pytest-xdist's worker processes would run outside the emulator."""

import os


def pytest_collection_modifyitems(config, items):
    shard = os.environ.get("TARNWICK_SHARD")
    if not shard:
        return
    k, n = (int(part) for part in shard.split("/"))
    if not 0 <= k < n:
        raise ValueError(f"TARNWICK_SHARD={shard}: want K/N with 0 <= K < N")
    config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k])
    items[:] = items[k::n]
