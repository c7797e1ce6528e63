#!/usr/bin/python3
"""Lists the engine sources the fuzz targets need, for the libFuzzer build.

The normal build has compiled every engine source and, as the seed runs, every fuzz target. This
follows the targets' undefined symbols through the engine library's objects the way the linker
pulls members out of an archive, and prints the source of each object pulled, one per line. So
the libFuzzer build compiles exactly what the targets link, and a new reader needs no list.

  reader_sources.py BUILD_DIR SOURCE_DIR > list
"""
import pathlib
import subprocess
import sys

STRONG = set("TDBRCGSAIi")
WEAK = set("WVwvu")


def symbol_tables(objects):
    """Per object: the symbols it defines (strong, weak) and those it leaves undefined."""
    tables = {str(o): (set(), set(), set()) for o in objects}
    names = [str(o) for o in objects]
    for start in range(0, len(names), 200):
        out = subprocess.run(["nm", "-P", "-A", *names[start:start + 200]], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            head, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2 or head not in tables:
                continue
            symbol, kind = fields[0], fields[1]
            strong, weak, undefined = tables[head]
            if kind == "U":
                undefined.add(symbol)
            elif kind in STRONG:
                strong.add(symbol)
            elif kind in WEAK:
                weak.add(symbol)
    return tables


def main():
    build, source = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    engine_dir = build / "engine/CMakeFiles/corvane_engine.dir/src"
    engine_objects = sorted(engine_dir.rglob("*.o"))
    target_objects = sorted(p for d in build.glob("CMakeFiles/fuzz_seeds_*.dir/fuzz") for p in d.rglob("*.o"))
    if not engine_objects or not target_objects:
        sys.exit(f"reader_sources: no engine or seed-run objects under {build}; build it first")
    tables = symbol_tables(engine_objects + target_objects)

    strong_home, weak_home = {}, {}
    for obj in engine_objects:
        strong, weak, _ = tables[str(obj)]
        for symbol in strong:
            strong_home.setdefault(symbol, obj)
        for symbol in weak:
            weak_home.setdefault(symbol, obj)

    defined, pending, pulled = set(), [], []
    for obj in target_objects:
        strong, weak, undefined = tables[str(obj)]
        defined |= strong | weak
        pending.extend(undefined)
    chosen = set()
    while pending:
        symbol = pending.pop()
        if symbol in defined:
            continue
        home = strong_home.get(symbol) or weak_home.get(symbol)
        if home is None or home in chosen:
            continue  # from a library outside the engine
        chosen.add(home)
        pulled.append(home)
        strong, weak, undefined = tables[str(home)]
        defined |= strong | weak
        pending.extend(undefined)

    for obj in sorted(pulled):
        rel = obj.relative_to(engine_dir).with_suffix("")  # core/json.cpp.o -> core/json.cpp
        path = source / "engine/src" / rel
        if not path.exists():
            sys.exit(f"reader_sources: {obj} has no source at {path}; the build folder is stale")
        print(path)


if __name__ == "__main__":
    main()
