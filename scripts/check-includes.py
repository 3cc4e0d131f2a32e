#!/usr/bin/python3
"""Checks the include structure of src/ (and main.cpp) against the rules in
docs/architecture.md; exits 1 with one line per fault.

- One header per source file: x.cpp starts with #include "x.h" (a system's
  implementation x_posix.cpp or x_windows.cpp starts with "x.h"), every
  .cpp has its header, and no header is implemented by two .cpp files of
  one system.
- No include cycle between modules (a module is x.h with its .cpp files).
- Every module sits in one layer of the table under "## Layers" in
  docs/architecture.md, and includes only modules of its own layer or of
  the layers its row names under "May include".

Usage: check-includes.py [repository root]
"""
import re
import sys
from pathlib import Path

SYSTEMS = ("posix", "windows")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def module_of(src, path):
    """'crypto/der' for src/crypto/der.cpp; a system's file counts as its module."""
    name = path.relative_to(src).with_suffix("").as_posix()
    for system in SYSTEMS:
        if name.endswith("_" + system):
            return name[: -len(system) - 1], system
    return name, None


def read_layers(doc):
    """[(layer, [modules], [layers it may include])] from the Layers table."""
    text = doc.read_text(encoding="utf-8")
    section = re.search(r"^## Layers\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        raise SystemExit(f"{doc}: no '## Layers' section")
    rows = []
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not line.lstrip().startswith("|"):
            continue
        modules = re.findall(r"`([^`]+)`", cells[1])
        if not modules:
            continue  # the header row and the rule below it
        allowed = [w for w in re.split(r"[,\s]+", cells[2]) if w and w != "-"]
        rows.append((cells[0].strip("* "), modules, allowed))
    return rows


def find_cycle(graph):
    """One include cycle as a list of modules, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[1])
    src = root / "src"
    faults = []
    headers = {p.relative_to(src).with_suffix("").as_posix(): p for p in src.rglob("*.h")}
    sources = sorted(src.rglob("*.cpp"))

    # One header per source file.
    implemented = {}
    for cpp in sources:
        module, system = module_of(src, cpp)
        rel = cpp.relative_to(root)
        if module not in headers:
            faults.append(f"{rel}: no header {module}.h for it")
            continue
        first = (includes(cpp) or [None])[0]
        if first != module + ".h":
            faults.append(f"{rel}: must start with #include \"{module}.h\", not {first!r}")
        implemented.setdefault((module, system), []).append(rel)
    for (module, _), files in sorted(implemented.items()):
        if len(files) > 1:
            faults.append(f"src/{module}.h: implemented by {len(files)} files: "
                          + ", ".join(map(str, files)))

    # The module graph, main.cpp included.
    graph = {m: set() for m in headers}
    files = [(p, module_of(src, p)[0]) for p in list(src.rglob("*.h")) + sources]
    if (root / "main.cpp").exists():
        files.append((root / "main.cpp", "main"))
        graph["main"] = set()
    for path, module in files:
        for inc in includes(path):
            target = inc[:-2] if inc.endswith(".h") else inc
            if target not in headers:
                faults.append(f"{path.relative_to(root)}: includes \"{inc}\", which is not in src/")
            elif target != module:
                graph[module].add(target)
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle: " + " -> ".join(cycle))

    # Layers.
    rows = read_layers(root / "docs" / "architecture.md")
    layer_of = {}
    for layer, modules, _ in rows:
        for m in modules:
            layer_of[m] = layer
    may = {layer: set(allowed) | {layer} for layer, _, allowed in rows}
    for module in sorted(graph):
        if module not in layer_of:
            faults.append(f"{module}: in no layer of the table in docs/architecture.md")
    for module, targets in sorted(graph.items()):
        if module not in layer_of:
            continue
        for target in sorted(targets):
            if target in layer_of and layer_of[target] not in may[layer_of[module]]:
                faults.append(f"{module} ({layer_of[module]}) may not include {target} "
                              f"({layer_of[target]})")
    for m in sorted(set(layer_of) - set(graph)):
        faults.append(f"docs/architecture.md: layer table names {m}, which does not exist")

    for f in faults:
        print(f)
    if faults:
        return 1
    print(f"include structure ok: {len(graph)} modules, {len(sources)} source files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
