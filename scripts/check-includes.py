#!/usr/bin/python3
"""Checks the include structure of src/ (and main.cpp) against the rules in
docs/architecture.md; exits 1 with one line per fault.

- One header per source file: x.cpp starts with #include "x.h" (a system's
  implementation x_posix.cpp or x_windows.cpp starts with "x.h"), every
  .cpp has its header, and no header is implemented by two .cpp files of
  one system.
- No include cycle between modules (a module is x.h with its .cpp files).
- Layers: the table under "## Layers" names, per layer, its folders
  (`yaml/`) and single modules (`config`). Every module lies in exactly one
  layer, and includes only modules of its own layer or of the layers its
  row names under "May include". Those must all be rows below it: the table
  is an order, top to bottom.
- Libraries: the table under "## Libraries" says where each library's
  headers may be included, and every folder and module it names exists;
  system headers (<unistd.h>, <sys/...>, <windows.h>, ...) and the standard
  headers that reach the system on their own (<filesystem>, <fstream>,
  <iostream>, <csignal>, <thread>) only in a platform module's system
  implementation; any other angle-bracket include must be the C++ standard
  library.
- Every file and name in the table under "## Where each behaviour lives"
  exists: a file named in a cell, and each name after it in that cell,
  found in that file.

Includes are read with comments and the contents of string literals taken
out, so a commented-out include is not one, and nothing in a string is; a
comment before a directive on its line is white space, as the compiler
sees it. The names of the behaviour table are looked for in the code of
their file, not in its comments.

Usage: check-includes.py [repository root]
"""
import re
import sys
from pathlib import Path

SYSTEMS = ("posix", "windows")
DIRECTIVE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)

# Headers of the operating system, and the standard headers that reach it
# on their own (files, streams, signals, threads): only a platform module's
# system file.
SYSTEM_HEADERS = re.compile(
    r"^(filesystem|fstream|iostream|csignal|thread|sys/.*|unistd\.h|fcntl\.h|spawn\.h|dirent\.h|pwd\.h|grp\.h|poll\.h|signal\.h|"
    r"termios\.h|dlfcn\.h|netdb\.h|netinet/.*|arpa/.*|linux/.*|windows\.h|winsock2\.h|"
    r"ws2tcpip\.h|io\.h|direct\.h|process\.h|time\.h|errno\.h|limits\.h|stdio\.h)$")
# The C++ standard library: a bare name, or a C compatibility header.
STANDARD = re.compile(r"^[a-z_]+$")


def strip_comments_and_strings(text):
    """The text with comments blanked out and string/char literal contents
    emptied, line breaks kept so line numbers stay right. An include's own
    "name" is a string literal too: its name is kept when the line is a
    directive."""
    out = []
    i, n = 0, len(text)
    line_start = True
    directive = False
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            i += 1
            line_start, directive = True, False
            continue
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            directive = re.match(r"#[ \t]*include\b", text[i:]) is not None
        at_start = line_start
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            # A comment is white space: "/* x */ #include ..." is a directive.
            line_start = at_start
            i = j
            continue
        m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            body = text[i + 1:j]
            out.append(c + (body if directive and c == '"' else "") + c)
            i = j + 1
            continue
        if c == "<" and directive:
            j = text.find(">", i)
            j = n if j < 0 else j
            out.append(text[i:j + 1])
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def includes(path):
    """[(kind, name)] with kind '"' or '<', in file order."""
    return DIRECTIVE.findall(strip_comments_and_strings(path.read_text(encoding="utf-8")))


def quoted(path):
    return [name for kind, name in includes(path) if kind == '"']


def module_of(src, path):
    """'crypto/der' for src/crypto/der.cpp; a system's file counts as its module."""
    name = path.relative_to(src).with_suffix("").as_posix()
    for system in SYSTEMS:
        if name.endswith("_" + system):
            return name[: -len(system) - 1], system
    return name, None


def section(text, title):
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return m.group(1) if m else None


def table_rows(body):
    """The cells of each body row of the first markdown table in `body`."""
    rows = []
    for line in body.splitlines():
        if not line.lstrip().startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if all(re.fullmatch(r":?-+:?", c) for c in cells):
            continue
        rows.append(cells)
    return rows[1:]  # the header row


def read_layers(text, faults):
    """[(layer, [folders and modules], [layers it may include])], top first."""
    body = section(text, "Layers")
    if body is None:
        raise SystemExit("docs/architecture.md: no '## Layers' section")
    rows = []
    for cells in table_rows(body):
        if len(cells) < 3:
            continue
        members = re.findall(r"`([^`]+)`", cells[1])
        allowed = [w for w in re.split(r"[,\s]+", cells[2]) if w and w != "-"]
        rows.append((cells[0].strip("* "), members, allowed))
    index = {layer: i for i, (layer, _, _) in enumerate(rows)}
    for i, (layer, _, allowed) in enumerate(rows):
        for other in allowed:
            if other not in index:
                faults.append(f"docs/architecture.md: layer {layer} may include {other}, "
                              "which is no layer of the table")
            elif index[other] <= i:
                faults.append(f"docs/architecture.md: layer {layer} may include {other}, "
                              "which is not below it in the table")
    return rows


def layer_lookup(rows):
    """A function from module to its layer (or None), and the faults of the
    table itself (a module or folder in two layers)."""
    folders, singles, faults = {}, {}, []
    for layer, members, _ in rows:
        for m in members:
            target = folders if m.endswith("/") else singles
            if m in target and target[m] != layer:
                faults.append(f"docs/architecture.md: {m} is in layers {target[m]} and {layer}")
            target[m] = layer

    def lookup(module):
        if module in singles:
            return singles[module]
        parts = module.split("/")
        for k in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:k]) + "/"
            if folder in folders:
                return folders[folder]
        return None

    return lookup, folders, singles, faults


def read_libraries(text):
    """[(header prefixes, [folders and modules where it may appear])]."""
    body = section(text, "Libraries")
    if body is None:
        raise SystemExit("docs/architecture.md: no '## Libraries' section")
    rules = []
    for cells in table_rows(body):
        if len(cells) < 3:
            continue
        headers = re.findall(r"`<([^>`]+)>?`", cells[1])
        where = re.findall(r"`([^`]+)`", cells[2])
        rules.append((headers, where))
    return rules


def placed(module, where):
    return any(module == w or (w.endswith("/") and module.startswith(w)) for w in where)


def check_angle(rel, module, system, name, rules, faults):
    for headers, where in rules:
        for h in headers:
            if name == h or (h.endswith("/") and name.startswith(h)):
                if not placed(module, where):
                    faults.append(f"{rel}: includes <{name}>, allowed only in " + ", ".join(where))
                return
    if SYSTEM_HEADERS.match(name):
        if not (module.startswith("platform/") and system):
            faults.append(f"{rel}: includes <{name}>, a system header: only in a platform "
                          "module's system file (src/platform/x_posix.cpp)")
        return
    if not STANDARD.match(name):
        faults.append(f"{rel}: includes <{name}>, which is neither the standard library nor "
                      "a library of the table under '## Libraries'")


def check_behaviour_table(root, text, faults):
    body = section(text, "Where each behaviour lives")
    if body is None:
        faults.append("docs/architecture.md: no '## Where each behaviour lives' section")
        return
    for cells in table_rows(body):
        for cell in cells[1:]:
            current = None
            for name in re.findall(r"`([^`]+)`", cell):
                if re.search(r"\.(cpp|h|py|md|sh)$", name):
                    path = root / name if "/" in name and not name.startswith("src/") else None
                    for candidate in (root / "src" / name, root / name):
                        if candidate.exists():
                            path = candidate
                            break
                    if path is None or not path.exists():
                        faults.append(f"docs/architecture.md: behaviour table names {name}, "
                                      "which does not exist")
                        current = None
                    elif path.suffix in (".cpp", ".h"):
                        current = strip_comments_and_strings(path.read_text(encoding="utf-8"))
                    else:
                        current = path.read_text(encoding="utf-8")
                elif current is not None and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*", name):
                    if not re.search(r"\b" + re.escape(name.split("::")[-1]) + r"\b", current):
                        faults.append(f"docs/architecture.md: behaviour table names {name}, "
                                      "which its file does not hold")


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
        first = (includes(cpp) or [(None, None)])[0]
        if first != ('"', module + ".h"):
            faults.append(f"{rel}: must start with #include \"{module}.h\", not {first[1]!r}")
        implemented.setdefault((module, system), []).append(rel)
    for (module, _), files in sorted(implemented.items()):
        if len(files) > 1:
            faults.append(f"src/{module}.h: implemented by {len(files)} files: "
                          + ", ".join(map(str, files)))

    doc = (root / "docs" / "architecture.md").read_text(encoding="utf-8")
    rows = read_layers(doc, faults)
    layer_of, folders, singles, table_faults = layer_lookup(rows)
    faults += table_faults
    rules = read_libraries(doc)
    for _, where in rules:
        for w in where:
            if not ((src / w).is_dir() if w.endswith("/") else w in headers or w == "main"):
                faults.append(f"docs/architecture.md: library table names {w}, which does not exist")

    # The module graph, main.cpp included; angle-bracket includes checked.
    graph = {m: set() for m in headers}
    files = [(p, *module_of(src, p)) for p in sorted(src.rglob("*.h")) + sources]
    if (root / "main.cpp").exists():
        files.append((root / "main.cpp", "main", None))
        graph["main"] = set()
    for path, module, system in files:
        rel = path.relative_to(root)
        for kind, inc in includes(path):
            if kind == "<":
                check_angle(rel, module, system, inc, rules, faults)
                continue
            target = inc[:-2] if inc.endswith(".h") else inc
            if target not in headers:
                faults.append(f"{rel}: includes \"{inc}\", which is not in src/")
            elif target != module:
                graph[module].add(target)
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle: " + " -> ".join(cycle))

    # Layers.
    may = {layer: set(allowed) | {layer} for layer, _, allowed in rows}
    for module in sorted(graph):
        if layer_of(module) is None:
            faults.append(f"{module}: in no layer of the table in docs/architecture.md")
    for module, targets in sorted(graph.items()):
        mine = layer_of(module)
        if mine is None:
            continue
        for target in sorted(targets):
            theirs = layer_of(target)
            if theirs is not None and theirs not in may[mine]:
                faults.append(f"{module} ({mine}) may not include {target} ({theirs})")
    for m in sorted(singles):
        if m not in graph:
            faults.append(f"docs/architecture.md: layer table names {m}, which does not exist")
    for f in sorted(folders):
        if not (src / f).is_dir():
            faults.append(f"docs/architecture.md: layer table names {f}, which does not exist")

    check_behaviour_table(root, doc, faults)

    for f in faults:
        print(f)
    if faults:
        return 1
    print(f"include structure ok: {len(graph)} modules, {len(sources)} source files")
    return 0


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


if __name__ == "__main__":
    sys.exit(main())
