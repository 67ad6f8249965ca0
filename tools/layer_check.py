#!/usr/bin/env python3
"""Layer check of the source tree: the floors' include order and the libraries' link graph.

Reads every `#include "..."` line of platform/, firmware/ and controller/ and the
instr_library / target_link_libraries calls of the CMakeLists under platform/ and firmware/, and
fails (exit 1) on
  - an include from a lower floor into a higher one (FLOORS, bottom first),
  - a device model (platform/devices) that includes firmware or controller code, or firmware
    that includes a device model (the firmware reaches the models only through the board); a
    model's wire contract (WIRE_CONTRACT_SUFFIX) is the one header of a model that firmware may
    include, and it includes no header of the tree itself,
  - a loadable module beside the firmware (MODULES) that includes or links firmware or a device
    model (it reaches the firmware only through the names its load binds), or firmware that
    includes such a module,
  - an include between the PC side (platform/host) and the rest,
  - a source folder that has no floor (a new library must be placed before it is used),
  - a library that links one on a higher floor, and a cycle among the libraries,
naming each offending include with its file and line, and each cycle with its libraries.
Tests, benchmarks and tools may include anything and are not read.

Usage: layer_check.py [--root DIR] [--count]
  --root   the tree to check (default: the tree this script is in)
  --count  print only the number of upward includes, known exceptions counted too
"""

import argparse
import os
import re
import sys

# The floors, bottom first. A file may include its own floor and the floors below it.
FLOORS = [
    "platform/crypto",
    "platform/kernel",
    "platform/board",
    "platform/shell",
    "platform/web",
    "firmware/services",
    "firmware/parser",
    "firmware/access",
    "firmware/buses",
    "firmware/core",
    "firmware/engine",
    "firmware/control",
    "firmware/procedures",
    "firmware/run",
    "firmware/models",
    "firmware/commands",
    "firmware/module",
    "controller",
]

# The device models: they include only the platform floors below them, and only the controller
# (besides tests and benchmarks) includes them, but for their wire contracts (below).
DEVICES = "platform/devices"
DEVICE_MAY_INCLUDE = {"platform/crypto", "platform/kernel", "platform/board", "platform/shell",
                      DEVICES}

# The loadable modules beside the firmware: each links no firmware library and reaches the firmware
# only through the names its load binds, so it includes only the platform floors below the
# firmware, and only the controller (which carries their descriptors) includes them.
MODULES = ("frontpanel", "trellam", "romtorch")
MODULE_MAY_INCLUDE = {"platform/crypto", "platform/kernel", "platform/board", "platform/shell",
                      "platform/web"}

# The PC side's platform (the data system's stand-ins, Win32 code of the Winelib sub-build): it
# runs in another process on another machine, so it includes nothing of the controller's tree and
# nothing there includes it.
HOST = "platform/host"

# A device model's wire contract: the header that names what crosses the board between the model
# and the firmware (register offsets and bits, command ids), so both sides spell it from one
# place. Firmware may include it; it holds constants only, so it includes no header of the tree.
WIRE_CONTRACT_SUFFIX = "_wire.h"

# Known upward includes that the tree still has, as (including file, included file). Any other
# upward include fails, and so does a new one between the same two floors. An entry the tree no
# longer needs is reported so it can go. None is left: a new entry is a debt to pay back by moving
# the code up (or its call through a hook), not a way around the floors.
KNOWN_UPWARD_INCLUDES = set()

# Known library cycles, each as the set of its libraries. A library that links upward inside a
# known cycle is allowed too. None is left.
KNOWN_LIBRARY_CYCLES = []

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".tbl")
SCANNED_TOPS = ("platform", "firmware", "controller") + MODULES
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def floor_of(path):
    """The floor (or DEVICES) a tree path belongs to, None for a path outside the floors, or the
    folder itself when it is a source folder that has no floor."""
    parts = path.split("/")
    if parts[0] == "controller" or parts[0] in MODULES:
        return parts[0]
    if parts[0] in ("platform", "firmware") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return None


def source_files(root):
    for top in SCANNED_TOPS:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The tree path an include names: a path from the tree's top as the build's include path has
    it, else one relative to the including file. None for a header outside the tree."""
    if floor_of(target) is not None:
        return target
    local = os.path.normpath(os.path.join(os.path.dirname(including), target)).replace(os.sep, "/")
    if os.path.exists(os.path.join(root, local)):
        return local
    return None


def check_includes(root):
    """(problems, upward): problem texts, and every upward include as (file, line, target)."""
    rank = {floor: i for i, floor in enumerate(FLOORS)}
    problems = []
    upward = []
    unplaced = set()
    for path in source_files(root):
        floor = floor_of(path)
        if floor is None:
            continue
        if floor != DEVICES and floor != HOST and floor not in MODULES and floor not in rank:
            unplaced.add(floor)
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            target = resolve(root, path, m.group(1))
            if target is None:
                continue
            to = floor_of(target)
            if to is None:
                continue
            where = f"{path}:{number}: includes {target}"
            if floor == DEVICES and path.endswith(WIRE_CONTRACT_SUFFIX):
                problems.append(f"{where}: a wire contract includes no header of the tree")
                continue
            if to == floor:
                continue
            if floor == HOST or to == HOST:
                problems.append(f"{where}: the PC side and the controller's tree are apart")
                continue
            if floor in MODULES:
                if to not in MODULE_MAY_INCLUDE:
                    problems.append(f"{where}: the module {floor} includes {to}")
                continue
            if to in MODULES:
                if floor != "controller":
                    problems.append(f"{where}: only the controller includes the module {to}")
                continue
            if floor == DEVICES:
                if to not in DEVICE_MAY_INCLUDE:
                    problems.append(f"{where}: a device model includes {to}")
                continue
            if to == DEVICES:
                if floor != "controller" and not (floor.startswith("firmware/") and
                                                  target.endswith(WIRE_CONTRACT_SUFFIX)):
                    problems.append(f"{where}: only the controller reaches a device model")
                continue
            if to not in rank:
                continue  # reported as an unplaced folder from its own files
            if rank[to] > rank[floor]:
                upward.append((path, number, target))
                if (path, target) not in KNOWN_UPWARD_INCLUDES:
                    problems.append(f"{where}: upward, {floor} is below {to}")
    for folder in sorted(unplaced):
        problems.append(f"{folder}: source folder without a floor (add it to FLOORS)")
    return problems, upward


def strip_cmake_comments(text):
    out = []
    for line in text.splitlines():
        quoted = False
        for i, c in enumerate(line):
            if c == '"':
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def cmake_calls(text, command):
    """The argument lists of each call of `command` in a CMake text (comments removed)."""
    calls = []
    for m in re.finditer(r"\b" + command + r"\s*\(", text):
        depth = 1
        i = m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        calls.append(text[m.end():i - 1].split())
    return calls


def library_graph(root):
    """{library: (floor, set of the libraries it links)} for the libraries the CMakeLists under
    platform/ and firmware/ define."""
    defined = {}
    links = {}
    for top in ("platform", "firmware") + MODULES:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "CMakeLists.txt" not in files:
                continue
            rel = os.path.relpath(os.path.join(folder, "CMakeLists.txt"), root).replace(os.sep, "/")
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = strip_cmake_comments(f.read())
            floor = floor_of(rel)
            for args in cmake_calls(text, "instr_library"):
                if not args:
                    continue
                defined[args[0]] = floor
                deps = args[args.index("DEPS") + 1:] if "DEPS" in args else []
                links.setdefault(args[0], set()).update(deps)
            for args in cmake_calls(text, "add_library"):
                if args:
                    defined.setdefault(args[0], floor)
            for args in cmake_calls(text, "target_link_libraries"):
                if args:
                    deps = [a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE")]
                    links.setdefault(args[0], set()).update(deps)
    return {lib: (floor, {d for d in links.get(lib, set()) if d in defined})
            for lib, floor in defined.items()}


def cycles(graph):
    """The strongly connected components with more than one library (or a self link), each as a
    sorted list, by Tarjan's algorithm."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v][1]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in graph[v][1]:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def check_libraries(root):
    rank = {floor: i for i, floor in enumerate(FLOORS)}
    graph = library_graph(root)
    problems = []
    known = [frozenset(c) for c in KNOWN_LIBRARY_CYCLES]
    for component in cycles(graph):
        if frozenset(component) not in known:
            problems.append("library cycle: " + " <-> ".join(component))
    for lib in sorted(graph):
        floor, deps = graph[lib]
        for dep in sorted(deps):
            to = graph[dep][0]
            if floor in rank and to in rank and rank[to] > rank[floor]:
                if not any({lib, dep} <= c for c in known):
                    problems.append(f"library {lib} ({floor}) links {dep} of the higher floor {to}")
            if floor != DEVICES and floor != "controller" and to == DEVICES:
                problems.append(f"library {lib} ({floor}) links the device model {dep}")
            if floor in MODULES and to not in MODULE_MAY_INCLUDE and to != floor:
                problems.append(f"library {lib} of the module {floor} links {dep} ({to})")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--count", action="store_true")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)

    include_problems, upward = check_includes(root)
    if args.count:
        print(len(upward))
        return 0
    problems = include_problems + check_libraries(root)
    seen = {(path, target) for path, _, target in upward}
    for path, target in sorted(KNOWN_UPWARD_INCLUDES - seen):
        print(f"note: known exception no longer needed: {path} -> {target}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    print(f"layer check: clean ({len(upward)} known upward include(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
