#!/usr/bin/env python3
"""Fails when the tier table of the top README and the tier table of the layout check disagree:
an area the README's table lacks, one it places in another tier, or one it names that the layout
check does not know.

Usage: check_readme_tiers.py TIER_TABLE README
The README's table has rows "| tier | `area/`, `other/` | what they hold |"; every area in
backticks in the second column of a row whose first column is a number is read.
"""
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*(\d+)\s*\|([^|]*)\|", re.MULTILINE)
AREA = re.compile(r"`([a-z_]+)/`")


def read_tiers(path):
    tiers = {}
    for line in path.read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) == 2 and fields[1].isdigit():
            tiers[fields[0]] = int(fields[1])
    return tiers


def readme_tiers(path):
    tiers = {}
    for tier, areas in ROW.findall(path.read_text()):
        for area in AREA.findall(areas):
            tiers[area] = int(tier)
    return tiers


def faults(table, readme):
    found = []
    for area, tier in sorted(table.items()):
        if area not in readme:
            found.append(f"the README's tier table lacks `{area}/` (tier {tier})")
        elif readme[area] != tier:
            found.append(f"the README's tier table puts `{area}/` in tier {readme[area]}, the layout check in tier {tier}")
    for area in sorted(set(readme) - set(table)):
        found.append(f"the README's tier table names `{area}/`, which the layout check does not know")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = faults(read_tiers(pathlib.Path(argv[1])), readme_tiers(pathlib.Path(argv[2])))
    for fault in found:
        print(fault)
    if not found:
        print("the README's tier table places every area as the layout check does")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
