"""Which instruction-set target a build runs: the widest it holds that the
CPU (and its OS) runs, the CPU's features taken from NumPy's own detection.
The module shows none of this, so the bits check, the tests and the benchmark
derive it; tests/test_native_dispatch.py checks the rule against the dispatch.
NPY_DISABLE_CPU_FEATURES (as in "X86_V4 AVX512_ICL") holds back NumPy's own
kernel groups but leaves these single features reported as detected."""

import platform

TARGETS = ("baseline", "avx2", "avx512")  # narrowest first
AVX512 = ("AVX512F", "AVX512CD", "AVX512VL", "AVX512DQ", "AVX512BW")


def platform_targets():
    """The targets a default build holds on this platform."""
    return TARGETS if platform.machine() in ("x86_64", "AMD64") else ("baseline",)


def cpu_runs():
    """The targets this CPU runs, by NumPy's own detection."""
    try:
        from numpy._core._multiarray_umath import __cpu_features__ as features
    except ImportError:
        from numpy.core._multiarray_umath import __cpu_features__ as features
    runs = {"baseline"}
    if features.get("AVX2") and features.get("FMA3"):
        runs.add("avx2")
        if all(features.get(f) for f in AVX512):
            runs.add("avx512")
    return runs


def running(held):
    """The target a build holding `held` runs here."""
    return [t for t in TARGETS if t in held and t in cpu_runs()][-1]


def parse_held(text):
    """Targets written as in CMake's TARNWICK_TARGETS ("baseline;avx2", commas
    also accepted); unknown names raise ValueError."""
    held = tuple(t for t in text.replace(",", ";").split(";") if t)
    unknown = [t for t in held if t not in TARGETS]
    if unknown or "baseline" not in held:
        raise ValueError(f"targets {text!r}: known are {', '.join(TARGETS)}, baseline among them")
    return held


def parse_build(entry):
    """(targets held, interpreter) from "TARGETS=PYTHON", or from a bare
    PYTHON whose build holds every target of the platform."""
    held, sep, python = entry.partition("=")
    if not sep:
        held, python = "", entry
    if not python:
        raise ValueError(f"build {entry!r}: no interpreter after the targets")
    return (parse_held(held) if held else platform_targets()), python
