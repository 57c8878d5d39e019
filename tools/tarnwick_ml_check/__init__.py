"""The reference-bits check of tarnwick_ml, installed with it: run
`tarnwick-check-bits` (or `python -m tarnwick_ml_check`) and attach its output
to a bug report."""
