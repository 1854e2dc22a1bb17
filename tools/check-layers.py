#!/usr/bin/env python3
"""Checks that app/ keeps its layers: every folder of app/ is one library,
declared in its CMakeLists.txt with

    vantler_layer(NAME DEPENDS FOLDER...)

and a source file of a folder includes headers ("folder/Header.h") only of
its own folder and of the folders it depends on, directly or through them.
The declared graph must have no cycle. Prints every include against the
layers and exits with 1 when there is one.

    check-layers.py [APP_FOLDER]
"""
import os
import re
import sys

app = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "app"))
declaration = re.compile(r"vantler_layer\(\s*(\w+)((?:\s+\w+)*)\s*\)", re.S)
include = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.M)

depends = {}
for folder in sorted(os.listdir(app)):
    lists = os.path.join(app, folder, "CMakeLists.txt")
    if not os.path.isfile(lists):
        continue
    text = open(lists).read()
    match = declaration.search(text)
    if not match:
        continue
    name, rest = match.group(1), match.group(2).split()
    if name != folder:
        sys.exit("%s declares the layer %s" % (lists, name))
    if rest and rest[0] != "DEPENDS":
        sys.exit("%s: vantler_layer(%s DEPENDS ...) expected" % (lists, name))
    depends[name] = set(rest[1:])

problems = []
# Every folder with code is a layer.
for folder in sorted(os.listdir(app)):
    path = os.path.join(app, folder)
    if os.path.isdir(path) and folder not in depends and any(
            file.endswith((".h", ".cpp")) for _, _, files in os.walk(path) for file in files):
        problems.append("app/%s has code but declares no layer" % folder)
for name, wanted in depends.items():
    for other in wanted - set(depends):
        problems.append("%s depends on %s, which is no layer" % (name, other))

# The declared graph has no cycle; each layer may use what it reaches.
reach = {}


def reachable(name, path=()):
    if name in path:
        problems.append("cycle: " + " -> ".join(path + (name,)))
        return set()
    if name not in reach:
        seen = set()
        for other in depends.get(name, ()):
            seen |= {other} | reachable(other, path + (name,))
        reach[name] = seen
    return reach[name]


for name in depends:
    reachable(name)

for name in sorted(depends):
    allowed = {name} | reach.get(name, set())
    for root, _, files in os.walk(os.path.join(app, name)):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, file)
            text = open(path, encoding="utf-8").read()
            for match in include.finditer(text):
                target = match.group(1)
                if target in depends and target not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append("%s:%d: %s includes %s, against the layers (%s uses %s)" % (
                        os.path.relpath(path, os.path.dirname(app)), line, name, match.group(0).strip(), name,
                        ", ".join(sorted(allowed - {name})) or "nothing"))

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("layers: %d folders, no include against them" % len(depends))
