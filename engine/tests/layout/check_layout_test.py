#!/usr/bin/env python3
"""Runs the layout checker over small fixture trees and checks its verdicts and messages."""
import pathlib
import subprocess
import sys

checker = sys.argv[1]
fixtures = pathlib.Path(__file__).parent / "fixtures"
tiers = str(fixtures / "tiers.txt")
cases = [
    # tree, expected exit code, text the output must hold
    ("allowed", 0, "every include keeps to its tier"),
    ("upward", 1, "low/value.cpp:3: includes \"high/value.h\": area 'low' (tier 1) may not include area 'high' (tier 2)"),
    ("unknown", 1, "stray/value.cpp: area 'stray' is not in the tier table"),
    ("front_pages", 1, "high/: no front page (README.md)"),
    ("front_pages", 1, "low/README.md: starts at `moved.h`, which is not in low/"),
    ("front_pages", 1, "low/part/: no front page (README.md)"),
    ("front_pages", 1, "high/part/README.md: no \"Start at `file`\" line"),
]
failed = 0
for tree, code, text in cases:
    run = subprocess.run([sys.executable, checker, tiers, str(fixtures / tree)], capture_output=True, text=True)
    if run.returncode != code or text not in run.stdout:
        failed += 1
        print(f"{tree}: exit {run.returncode} (wanted {code}), output:\n{run.stdout}{run.stderr}")
print(f"{len(cases) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
