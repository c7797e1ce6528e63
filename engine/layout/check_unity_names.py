#!/usr/bin/python3
"""Checks that no two source files of one compile batch group define the same file-scope name.

The build compiles the files of a group (an engine area, a test binary's folder, a benchmark) in
batches of several files each, one translation unit per batch. A name in an anonymous namespace
or a static function is then shared with the other files of the batch: a second definition of
the same name is a compile error at best, and at worst an overload that silently wins the calls
of the other file. Which files share a batch changes as files come and go, so every file-scope
name must be unique within its whole group. Type aliases are left out: two aliases of the same
name must name the same type, or the batch does not compile.

  check_unity_names.py ROOT     (ROOT: the checkout)
"""
import collections
import pathlib
import re
import sys

RAW_STRING = re.compile(r'R"(\w*)\(.*?\)\1"', re.S)
NAME_PATTERNS = [
    re.compile(r"^(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)"),
    re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+[\w:<>,\s*&]*?\b(\w+)\s*(?:=|\{|\[)"),
    re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:constexpr\s+)?[\w:<>,\s*&\[\]]*?[\s*&>](\w+)\s*\((?!\*)"),
]
ENUM_BODY = re.compile(r"^enum\s+\w+\s*(?::\s*[\w:]+)?\s*\{([^}]*)\}")
NOT_NAMES = {"operator", "if", "for", "while", "switch", "return", "TEST", "TEST_F", "TEST_P", "BENCHMARK"}


def group_of(rel):
    """The batch group of a source path relative to the checkout, as the build forms them."""
    parts = rel.parts
    if parts[:2] == ("engine", "src") and len(parts) > 3:
        return "engine/src/" + parts[2]
    if parts[:2] == ("engine", "tests") and len(parts) > 3:
        return "engine/tests/" + "/".join(parts[2:4 if len(parts) > 4 else 3])
    if parts[0] == "bench" and len(parts) > 2:
        return "bench/" + parts[1]
    return None


def file_scope_names(text):
    """Names defined at file scope inside an anonymous namespace, and static functions."""
    lines = RAW_STRING.sub('""', text).split("\n")
    names = set()
    anonymous = False
    for index, line in enumerate(lines):
        if re.match(r"^namespace\s*\{", line):
            anonymous = True
            continue
        if re.match(r"^\}\s*//\s*namespace\s*$", line):
            anonymous = False
            continue
        if not line or line[0] in " \t/#}" or not (anonymous or line.startswith("static ")):
            continue
        for pattern in NAME_PATTERNS:
            found = pattern.match(line)
            if found and found.group(1) not in NOT_NAMES:
                names.add(found.group(1))
                break
        if line.startswith("enum ") and "class" not in line.split("{")[0]:
            body = " ".join(lines[index:index + 40])
            enum = ENUM_BODY.match(body)
            if enum:  # an unscoped enum's values are file-scope names too
                names.update(v.split("=")[0].strip() for v in enum.group(1).split(",") if v.strip())
    return names


def main():
    root = pathlib.Path(sys.argv[1])
    owners = collections.defaultdict(lambda: collections.defaultdict(list))
    for pattern in ("engine/src/**/*.cpp", "engine/tests/**/*.cpp", "bench/**/*.cpp"):
        for path in sorted(root.glob(pattern)):
            rel = path.relative_to(root)
            group = group_of(rel)
            if group is None or "/fixtures/" in str(rel) or rel.name.endswith("_main.cpp"):
                continue
            for name in file_scope_names(path.read_text(errors="replace")):
                owners[group][name].append(str(rel))
    clashes = [(group, name, files) for group, names in sorted(owners.items())
               for name, files in sorted(names.items()) if len(files) > 1]
    for group, name, files in clashes:
        print(f"{group}: '{name}' is defined at file scope in {', '.join(files)}; give each its own name")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
