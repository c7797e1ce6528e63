#!/usr/bin/env python3
"""Fails when the top README's "Where things go" names a file or folder that does not exist, so a
road a newcomer follows cannot send them to a file that has moved or been renamed.

Usage: check_readme_roads.py README SOURCE_ROOT
Every name in backticks in that section that has a slash in it (`flow/turn_flow.cpp`,
`invocation/gateway/gateway.h`, `tools/daemon_side/`) is looked up under SOURCE_ROOT, or beside the
README when it names a path of the repository (`engine/src/`).
"""
import pathlib
import re
import sys

SECTION = re.compile(r"^## Where things go\n(.*?)(?=^## |\Z)", re.MULTILINE | re.DOTALL)
NAMED_PATH = re.compile(r"`([A-Za-z0-9_./-]+/[A-Za-z0-9_./-]*)`")


def faults(readme, root):
    section = SECTION.search(readme.read_text())
    if not section:
        return [f"{readme}: no \"## Where things go\" section"]
    found = []
    for name in dict.fromkeys(NAMED_PATH.findall(section.group(1))):
        if not (root / name).exists() and not (readme.parent / name).exists():
            found.append(f"{readme.name}: \"Where things go\" names `{name}`, which is not under {root.name}/")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = faults(pathlib.Path(argv[1]), pathlib.Path(argv[2]))
    for fault in found:
        print(fault)
    if not found:
        print("every file the roads name exists")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
