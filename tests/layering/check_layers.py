#!/usr/bin/env python3
"""Checks that includes run one way through the layers of the tree.

Bottom to top: base/ <- platform/ <- core/ <- app/, hook/, cli/ <- tools/, bench/, fuzz/, tests/.
A file may include its own layer and those below it; app/, hook/ and cli/ never include
each other. Only quoted includes that name a top-level folder are judged: system headers,
generated headers beside a file and relative includes are not part of the layering.
Tests and their helpers (`*_test.cpp`, `*_test.h`, `*_testing.h`, `*_testing.cpp`) stand
with tools/: they may use the stand-in control plane and everything else. The sources of
base/, platform/, core/, app/, hook/ and cli/ that are not tests never include a test
helper (`*_testing.h`): what a program is built from holds no test code.

Usage: check_layers.py [ROOT]   (ROOT defaults to the tree this script lives in)
Prints one line per upward include and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import sys

RANK = {"base": 0, "platform": 1, "core": 2, "app": 3, "hook": 3, "cli": 3,
        "tools": 4, "bench": 4, "fuzz": 4, "tests": 4}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
TEST_SUFFIXES = ("_test.cpp", "_test.h", "_testing.h", "_testing.cpp")
PRODUCT_TOPS = ("base", "platform", "core", "app", "hook", "cli")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def violations(root):
    found = []
    for top in sorted(RANK):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                except OSError as e:
                    found.append(f"{rel}: cannot be read ({e.strerror})")
                    continue
                layer = top
                if name.endswith(TEST_SUFFIXES):
                    layer = "tests"
                for m in INCLUDE.finditer(text):
                    if layer != "tests" and top in PRODUCT_TOPS and m.group(1).endswith("_testing.h"):
                        line = text.count("\n", 0, m.start()) + 1
                        found.append(f"{rel}:{line}: {top}/ includes the test helper \"{m.group(1)}\"")
                        continue
                    target = m.group(1).split("/", 1)[0]
                    if "/" not in m.group(1) or target not in RANK or target == top or RANK[layer] == 4:
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    if RANK[target] > RANK[layer]:
                        found.append(f"{rel}:{line}: {top}/ includes \"{m.group(1)}\" from the layer above it")
                    elif RANK[target] == RANK[layer]:
                        found.append(f"{rel}:{line}: {top}/ includes \"{m.group(1)}\" from its sibling {target}/")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    found = violations(root)
    for v in found:
        print(v)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
