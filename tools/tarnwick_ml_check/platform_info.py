"""What a bug report needs besides the bits: the SIMD target the module runs and
the BLAS it loaded, found without asking the module, which holds only its
operations."""

import ctypes
import os
import struct

from . import targets

_DT_NEEDED, _DT_SONAME, _DT_STRTAB = 1, 14, 5
_PT_DYNAMIC, _PT_LOAD = 2, 1


def dynamic_entries(path):
    """(NEEDED names, SONAME or None) of a 64-bit ELF shared object; ([], None)
    for anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return [], None
    e = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(e + "Q", data, 32)
    phentsize, phnum = struct.unpack_from(e + "HH", data, 54)
    headers = [struct.unpack_from(e + "IIQQQQQQ", data, phoff + i * phentsize) for i in range(phnum)]
    loads = [h for h in headers if h[0] == _PT_LOAD]
    dynamic = next((h for h in headers if h[0] == _PT_DYNAMIC), None)
    if dynamic is None:
        return [], None
    entries = [struct.unpack_from(e + "qQ", data, dynamic[2] + k) for k in range(0, dynamic[5], 16)]
    strtab = next(v for tag, v in entries if tag == _DT_STRTAB)
    # DT_STRTAB is a virtual address: the file offset of the segment holding it.
    strtab += next(h[2] - h[3] for h in loads if h[3] <= strtab < h[3] + h[5])

    def string(offset):
        return data[strtab + offset:data.index(b"\0", strtab + offset)].decode()

    needed = [string(v) for tag, v in entries if tag == _DT_NEEDED]
    soname = next((string(v) for tag, v in entries if tag == _DT_SONAME), None)
    return needed, soname


def mapped_libraries():
    """The files of the shared objects mapped into this process, by address."""
    try:
        with open("/proc/self/maps") as f:
            paths = [line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6]
    except OSError:
        return []
    return list(dict.fromkeys(p for p in paths if p.startswith("/") and ".so" in os.path.basename(p)))


def _call(library, names, restype):
    for name in names:
        fn = getattr(library, name, None)
        if fn is not None:
            fn.restype, fn.argtypes = restype, []
            return fn()
    return None


def blas(module):
    """The BLAS the module loaded: the mapped library whose SONAME the module
    needs, with OpenBLAS's own account of its build, core and threads."""
    needed, _ = dynamic_entries(module.__file__)
    for path in mapped_libraries():
        try:
            _, soname = dynamic_entries(path)
        except (OSError, StopIteration, struct.error):
            continue
        if soname not in needed or "blas" not in soname:
            continue
        library = ctypes.CDLL(path)
        # scipy-openblas32 prefixes every symbol with scipy_.
        config = _call(library, ("scipy_openblas_get_config", "openblas_get_config"), ctypes.c_char_p)
        core = _call(library, ("scipy_openblas_get_corename", "openblas_get_corename"), ctypes.c_char_p)
        threads = _call(library, ("scipy_openblas_get_num_threads", "openblas_get_num_threads"), ctypes.c_int)
        if config is None:
            return f"{path} (not OpenBLAS: no build configuration to show)"
        return f"{path} ({config.decode()}; core {core.decode() if core else '?'}; {threads} threads)"
    return f"not found among the mapped libraries (the module needs {', '.join(needed) or 'nothing'})"


def describe(module, held=""):
    """Lines naming the SIMD target and the BLAS; `held` as in TARNWICK_TARGETS
    for a build with fewer targets than the platform's."""
    held = targets.parse_held(held) if held else targets.platform_targets()
    return [f"SIMD target: {targets.running(held)} (the widest of the build's targets {', '.join(held)} that this"
            " CPU runs, by NumPy's feature detection, the rule the module's dispatch follows)",
            f"BLAS: {blas(module)}"]
