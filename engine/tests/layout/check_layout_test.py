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
    ("layers", 1, "low/base/piece.h:2: includes \"low/top/deep/piece.h\": layer 'low/base' (layer 1) may not include layer 'low/top' (layer 3)"),
    ("layers", 1, "low/base/piece.h:3: includes \"low/value.h\": layer 'low/base' (layer 1) may not include layer 'low/.' (layer 2)"),
    ("layers", 1, "high/README.md: no \"Layers, lowest first: `...`\" line, though high/ has sub-folders"),
    ("layers", 1, "side/README.md: the order of layers names `part` twice"),
    ("layers", 1, "side/README.md: the order of layers names `gone`, which is not a sub-folder of side/ with sources"),
    ("layers", 1, "side/README.md: the order of layers leaves out `.`"),
    ("cycle", 1, "areas 'high' -> 'side' -> 'high' include each other in a cycle: high/value.h:3 includes \"side/value.h\"; side/value.h:4 includes \"high/value.h\""),
]
failed = 0
for tree, code, text in cases:
    run = subprocess.run([sys.executable, checker, tiers, str(fixtures / tree)], capture_output=True, text=True)
    if run.returncode != code or text not in run.stdout:
        failed += 1
        print(f"{tree}: exit {run.returncode} (wanted {code}), output:\n{run.stdout}{run.stderr}")
print(f"{len(cases) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
