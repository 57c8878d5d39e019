"""The benchmark's chart: per operation family, tarnwick_ml's time over
NumPy's against n, float32 solid and float64 dashed, one colour per row."""

import numpy as np


def numpy_simd():
    """NumPy's widest SIMD level in use on this CPU, as NumPy names it."""
    try:
        simd = np.show_config(mode="dicts")["SIMD Extensions"]
    except (TypeError, KeyError):  # NumPy before 1.25 has no dict form
        return "unknown"
    found = simd.get("found") or simd.get("baseline") or ["unknown"]
    return found[-1]


def draw(path, families, title):
    """families: (family title, rows) pairs, rows as bench.py builds them."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cols = min(2, len(families))
    rows_of_plots = -(-len(families) // cols)
    fig, axes = plt.subplots(rows_of_plots, cols, figsize=(5.2 * cols, 4.0 * rows_of_plots + 0.6),
                             sharey=True, squeeze=False)
    for ax in axes.flat[len(families):]:
        ax.set_visible(False)
    for ax, (family, rows) in zip(axes.flat, families, strict=False):
        ops = list(dict.fromkeys(r["op"] for r in rows))
        colours = plt.get_cmap("tab10" if len(ops) <= 10 else "tab20")
        for k, op in enumerate(ops):
            for dtype, style in (("float32", "-"), ("float64", "--")):
                points = sorted((r["n"], r["ratio"]) for r in rows if r["op"] == op and r["dtype"] == dtype)
                if points:
                    n, ratio = zip(*points, strict=True)
                    ax.plot(n, ratio, style, marker="o", markersize=3, color=colours(k),
                            label=op if dtype == "float32" else None)
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(family, fontsize=10)
        ax.set_xlabel("n (matmul: side of the square)" if any(r["op"] == "matmul" for r in rows) else "n")
        ax.grid(True, which="major", linewidth=0.3)
        ax.legend(fontsize=6.5, loc="best", ncol=2 if len(ops) > 6 else 1)
    for ax in axes[:, 0]:
        ax.set_ylabel("time / NumPy's time (below 1: faster)\nfloat32 solid, float64 dashed")
    fig.suptitle(title, fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=80, pil_kwargs={"optimize": True})
    plt.close(fig)
