"""The reference-bits check from a source checkout: tarnwick_ml_check/check.py
beside this file, with --regenerate, which rewrites the checkout's reference.

    python tools/check_bits.py [--targets T] [--regenerate]"""

import sys

from tarnwick_ml_check.check import main

if __name__ == "__main__":
    sys.exit(main(source_checkout=True))
