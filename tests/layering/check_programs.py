#!/usr/bin/env python3
"""Checks that no program carries test-only code.

Test-only libraries are the CMake targets whose name ends in "_testing" (recorders,
fakes and fixtures that tests link). Two readings of a build folder:
  * program_links.txt (written at configure time): no program links such a target,
    directly or through another target;
  * the programs' symbol tables: none of them defines a strong symbol that a test-only
    library defines (inline functions and template copies are weak and not judged).

Usage: check_programs.py BUILD_DIR
Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import os
import subprocess
import sys

PROGRAMS = {"tarvik_desktop": "app/tarvik_desktop", "tarvik_windowed.so": "app/tarvik_windowed.so",
            "tarvik-hook": "hook/tarvik-hook", "morvenet": "cli/morvenet"}
STRONG = set("TDBR")


def strong_symbols(path):
    out = subprocess.run(["nm", "--defined-only", "-P", path], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] in STRONG and not parts[0].startswith((".", "_GLOBAL__", "__")):
            found.add(parts[0])
    return found


def testing_libraries(build):
    for dirpath, dirnames, filenames in os.walk(build):
        dirnames.sort()
        for name in sorted(filenames):
            if name.startswith("lib") and name.endswith("_testing.a"):
                yield os.path.join(dirpath, name)


def findings(build):
    found = []
    with open(os.path.join(build, "program_links.txt"), encoding="utf-8") as f:
        for line in f:
            prog, _, target = line.strip().partition(" ")
            if target.endswith("_testing"):
                found.append(f"{prog} links the test-only library {target}")
    libs = {lib: strong_symbols(lib) for lib in testing_libraries(build)}
    for prog, rel in PROGRAMS.items():
        path = os.path.join(build, rel)
        if not os.path.exists(path):
            found.append(f"{prog} is not built at {path}")
            continue
        symbols = strong_symbols(path)
        for lib, defined in libs.items():
            shared = sorted(symbols & defined)
            if shared:
                found.append(f"{prog} holds {len(shared)} symbols of {os.path.basename(lib)}, first {shared[0]}")
    return found, len(libs)


def main():
    if len(sys.argv) != 2:
        print("usage: check_programs.py BUILD_DIR", file=sys.stderr)
        return 2
    found, libs = findings(sys.argv[1])
    for v in found:
        print(v)
    if not found:
        print(f"programs: none links a test-only library or holds a symbol of the {libs} built")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
