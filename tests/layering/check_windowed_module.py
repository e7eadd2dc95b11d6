#!/usr/bin/env python3
"""Checks how the windowed shell's module and the program fit together.

The program (app/tarvik_desktop) loads app/tarvik_windowed.so only in a desktop session,
and the module takes everything but GTK, WebKitGTK and their libraries from the program.
Three readings of a build folder:
  * the program needs none of the windowed shell's libraries (ldd);
  * every reference of the module that no library it loads defines is defined and
    exported by the program (else the load fails and a desktop session runs headless);
  * the module defines no strong symbol the program defines: no second copy of the
    program's code, so no second logger, settings store or event pipeline (inline
    functions and template copies are weak and bind to the program's).

Usage: check_windowed_module.py BUILD_DIR
Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import subprocess
import sys

WINDOWED_LIBRARIES = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|soup|dbusmenu|ayatana|appindicator)")
STRONG = set("TDBR")
LINKER_MARKS = {"__bss_start", "_edata", "_end", "_init", "_fini"}


def dynamic_symbols(path, which):
    out = subprocess.run(["nm", "-D", which, "-P", path], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            found[parts[0].split("@")[0]] = parts[1]
    return found


def libraries(path):
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    return [m.group(1) for m in re.finditer(r"(?:=> )?(/\S+) \(", out)]


def demangle(name):
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name


def findings(build):
    program = os.path.join(build, "app", "tarvik_desktop")
    module = os.path.join(build, "app", "tarvik_windowed.so")
    found = []
    for path in (program, module):
        if not os.path.exists(path):
            return [f"{path} is not built"]
    for lib in libraries(program):
        if WINDOWED_LIBRARIES.search(os.path.basename(lib)):
            found.append(f"tarvik_desktop needs {lib}")
    exported = dynamic_symbols(program, "--defined-only")
    defined = set(exported)
    for lib in set(libraries(program)) | set(libraries(module)):
        defined |= set(dynamic_symbols(lib, "--defined-only"))
    for name, kind in sorted(dynamic_symbols(module, "--undefined-only").items()):
        if kind == "U" and name not in defined:
            found.append(f"tarvik_windowed.so needs {demangle(name)}, which neither the program nor a library defines")
    for name, kind in sorted(dynamic_symbols(module, "--defined-only").items()):
        if kind in STRONG and name not in LINKER_MARKS and name in exported:
            found.append(f"tarvik_windowed.so defines {demangle(name)} a second time")
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: check_windowed_module.py BUILD_DIR", file=sys.stderr)
        return 2
    found = findings(sys.argv[1])
    for v in found:
        print(v)
    if not found:
        print("windowed module: the program needs none of its libraries, holds all it needs, and none of it twice")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
