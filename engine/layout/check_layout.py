#!/usr/bin/env python3
"""Fails when an engine source includes an area of a higher tier, or an area the tier table lacks,
when areas include each other in a cycle, when a file includes a sub-folder of its own area that
sits above its own in the area's order of layers, or when an area or one of its sub-folders has no
front page.

Usage: check_layout.py TIER_TABLE SOURCE_ROOT
Every #include "area/..." under SOURCE_ROOT, sub-folders included, is held against the table;
system includes (<...>) and includes of files that are not under an area folder (generated code)
pass. Every area folder, and every folder inside an area that holds sources, opens with a README.md
whose "Start at" line names, in backticks, files of that folder that exist, so a newcomer's first
step cannot point at a file that has moved.

Areas of one tier may include each other, but never in a cycle: of two areas, at most one reaches
the other through includes.
Inside an area the same rule holds between its sub-folders: an area with sub-folders writes their
order in its front page, on one line
    Layers, lowest first: `records`, `gates`, `.`, `run`
where `.` stands for the area's own top-level files, and every sub-folder (and `.` when the area has
files of its own) appears exactly once. A file in a sub-folder (or in a folder below it) may include
its own layer and those listed before it, never one listed after it.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
START_AT = re.compile(r"^Start at (.+)$", re.MULTILINE)
NAMED_FILE = re.compile(r"`([^`]+)`")
LAYERS = re.compile(r"^Layers, lowest first: (.+)$", re.MULTILINE)
OWN_FILES = "."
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


def engine_includes(tiers, root):
    """(source, line number, target, target area) of every include of an area folder, and the
    faults of sources outside the tier table."""
    includes, faults = [], []
    for source in sorted(root.rglob("*")):
        if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
            continue
        relative = source.relative_to(root)
        if relative.parts[0] not in tiers:
            faults.append(f"{relative}: area '{relative.parts[0]}' is not in the tier table")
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
            includes.append((relative, number, target, area))
    return includes, faults


def check(tiers, root):
    includes, faults = engine_includes(tiers, root)
    for relative, number, target, area in includes:
        own_area = relative.parts[0]
        if area not in tiers:
            faults.append(f"{relative}:{number}: includes \"{target}\" of area '{area}', "
                          f"which is not in the tier table")
        elif tiers[area] > tiers[own_area]:
            faults.append(f"{relative}:{number}: includes \"{target}\": area '{own_area}' "
                          f"(tier {tiers[own_area]}) may not include area '{area}' "
                          f"(tier {tiers[area]})")
    return faults + area_cycle_faults(includes) + layer_faults(tiers, root, includes)


def area_cycle_faults(includes):
    """One fault for each group of areas that include each other, naming one include per step of
    a cycle through the group."""
    first_include = {}  # (area, area it includes) -> the first such include, as text
    for relative, number, target, area in includes:
        own_area = relative.parts[0]
        if area != own_area:
            first_include.setdefault((own_area, area), f"{relative}:{number} includes \"{target}\"")
    edges = {}
    for own_area, area in first_include:
        edges.setdefault(own_area, set()).add(area)
    faults = []
    for group in strongly_connected(edges):
        cycle = cycle_through(group, edges)
        steps = [first_include[(cycle[i], cycle[i + 1])] for i in range(len(cycle) - 1)]
        path = " -> ".join(f"'{area}'" for area in cycle)
        faults.append(f"areas {path} include each other in a cycle: " + "; ".join(steps))
    return faults


def strongly_connected(edges):
    """The groups of two or more nodes that reach each other, each sorted, in order of their
    first node."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    nodes = sorted(set(edges) | {other for targets in edges.values() for other in targets})
    for node in nodes:
        if node not in index:
            visit(node)
    return sorted(groups)


def cycle_through(group, edges):
    """A shortest cycle from the group's first node back to it, inside the group."""
    start, members = group[0], set(group)
    came_from, frontier = {start: None}, [start]
    while frontier:
        following = []
        for node in frontier:
            for other in sorted(edges.get(node, ())):
                if other == start:
                    path = [node]
                    while came_from[path[-1]] is not None:
                        path.append(came_from[path[-1]])
                    return list(reversed(path)) + [start]
                if other in members and other not in came_from:
                    came_from[other] = node
                    following.append(other)
        frontier = following
    return group + [start]  # not reached: the group is strongly connected


def layer_of(path_parts):
    """The layer a path inside an area belongs to: its first sub-folder, or the area's own files."""
    return path_parts[1] if len(path_parts) > 2 else OWN_FILES


def area_layers(folder):
    """The layers an area has: its sub-folders that hold sources (at any depth), and `.` when it
    has files of its own."""
    layers = {sub.name for sub in folder.iterdir()
              if sub.is_dir() and any(path.suffix in SOURCE_SUFFIXES for path in sub.rglob("*"))}
    if layers and holds_sources(folder):
        layers.add(OWN_FILES)
    return layers


def read_layer_order(root, area, faults):
    """The area's order of layers from its front page (lowest first); none when it has no
    sub-folders, or when the order is missing or wrong (the faults say why)."""
    folder = root / area
    layers = area_layers(folder)
    if not layers:
        return None
    page = folder / "README.md"
    found = LAYERS.search(page.read_text(errors="replace")) if page.is_file() else None
    if not found:
        faults.append(f"{area}/README.md: no \"Layers, lowest first: `...`\" line, though {area}/ has sub-folders")
        return None
    order = NAMED_FILE.findall(found.group(1))
    problems = [f"names `{name}` twice" for name in sorted({n for n in order if order.count(n) > 1})]
    problems += [f"names `{name}`, which is not a sub-folder of {area}/ with sources"
                 for name in order if name not in layers]
    problems += [f"leaves out `{name}`" for name in sorted(layers - set(order))]
    for problem in problems:
        faults.append(f"{area}/README.md: the order of layers {problem}")
    return None if problems else {name: position for position, name in enumerate(order, 1)}


def layer_faults(tiers, root, includes):
    faults, orders = [], {}
    for area in sorted(tiers):
        if (root / area).is_dir():
            orders[area] = read_layer_order(root, area, faults)
    for relative, number, target, area in includes:
        order = orders.get(area)
        if area != relative.parts[0] or not order:
            continue
        own, other = layer_of(relative.parts), layer_of(target.split("/"))
        if other not in order or order[other] <= order[own]:
            continue  # a target outside the known layers is a file that does not exist
        faults.append(f"{relative}:{number}: includes \"{target}\": layer '{area}/{own}' "
                      f"(layer {order[own]}) may not include layer '{area}/{other}' (layer {order[other]})")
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
        print(f"layout: {len(faults)} fault(s) in includes, layers or front pages")
        return 1
    print("layout: every include keeps to its tier and its layer, no areas include each other in a cycle, "
          "and every area and sub-folder has its front page")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
