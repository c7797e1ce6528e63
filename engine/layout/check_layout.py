#!/usr/bin/env python3
"""Fails when an engine source includes an area of a higher tier, or an area the tier table lacks,
or when an area or one of its sub-folders has no front page.

Usage: check_layout.py TIER_TABLE SOURCE_ROOT
Every #include "area/..." under SOURCE_ROOT, sub-folders included, is held against the table;
system includes (<...>) and includes of files that are not under an area folder (generated code)
pass. Every area folder, and every folder inside an area that holds sources, opens with a README.md
whose "Start at" line names, in backticks, files of that folder that exist, so a newcomer's first
step cannot point at a file that has moved.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
START_AT = re.compile(r"^Start at (.+)$", re.MULTILINE)
NAMED_FILE = re.compile(r"`([^`]+)`")
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_tiers(path):
    tiers = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) != 2 or not fields[1].isdigit():
            raise SystemExit(f"{path}:{number}: expected 'area tier', got {line!r}")
        tiers[fields[0]] = int(fields[1])
    return tiers


def check(tiers, root):
    faults = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
            continue
        relative = source.relative_to(root)
        own_area = relative.parts[0]
        if own_area not in tiers:
            faults.append(f"{relative}: area '{own_area}' is not in the tier table")
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if "/" not in target:
                continue
            area = target.split("/", 1)[0]
            if not (root / area).is_dir():
                continue  # generated or third-party headers live outside the area folders
            if area not in tiers:
                faults.append(f"{relative}:{number}: includes \"{target}\" of area '{area}', "
                              f"which is not in the tier table")
            elif tiers[area] > tiers[own_area]:
                faults.append(f"{relative}:{number}: includes \"{target}\": area '{own_area}' "
                              f"(tier {tiers[own_area]}) may not include area '{area}' "
                              f"(tier {tiers[area]})")
    return faults


def front_page_faults(root, folder):
    name = folder.relative_to(root).as_posix()
    page = folder / "README.md"
    if not page.is_file():
        return [f"{name}/: no front page (README.md)"]
    start = START_AT.search(page.read_text(errors="replace"))
    named = NAMED_FILE.findall(start.group(1)) if start else []
    if not named:
        return [f"{name}/README.md: no \"Start at `file`\" line"]
    return [f"{name}/README.md: starts at `{file}`, which is not in {name}/"
            for file in named if not (folder / file).is_file()]


def holds_sources(folder):
    return any(entry.suffix in SOURCE_SUFFIXES and entry.is_file() for entry in folder.iterdir())


def check_front_pages(tiers, root):
    faults = []
    for area in sorted(tiers):
        folder = root / area
        if not folder.is_dir():
            continue
        faults += front_page_faults(root, folder)
        for sub in sorted(path for path in folder.rglob("*") if path.is_dir()):
            if holds_sources(sub):
                faults += front_page_faults(root, sub)
    return faults


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tiers = read_tiers(pathlib.Path(argv[1]))
    root = pathlib.Path(argv[2])
    faults = check(tiers, root) + check_front_pages(tiers, root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layout: {len(faults)} fault(s) in includes or front pages")
        return 1
    print("layout: every include keeps to its tier and every area and sub-folder has its front page")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
