#!/usr/bin/env python3
"""Fails when a source file includes a header of a library declared after
its own in cmake/Modules.cmake, the file whose order is the layering.

Usage: checkLayering.py <top of the repository>

Each trevalo_library(<target> FOLDERS <folder>...) call declares a library;
the order of the calls is the order of the layers, bottom first. A file
belongs to the library of its folder, or of the nearest folder above it
that a library declares (headers below a module's folder). Quoted includes
written from the top of the repository ("fundix/main/object.h") name the
library of the header the same way. Files and headers of folders that no
library declares (testing/, bench/, fuzz/) are not checked.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".c", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r"trevalo_library\s*\(\s*(\w+)(.*?)\)", re.DOTALL)
KEYWORDS = {"FOLDERS", "DEPS", "SYSTEM_DEPS", "TEST_DEPS", "EXCLUDE_IN_SANITIZER", "IDLEX"}


def read_layers(modules_path):
    """[(target, [folder, ...])] in declaration order."""
    with open(modules_path, encoding="utf-8") as f:
        text = "\n".join(line.split("#", 1)[0] for line in f)
    layers = []
    for match in LIBRARY.finditer(text):
        words = match.group(2).split()
        folders = []
        section = None
        for word in words:
            if word in KEYWORDS:
                section = word
            elif section == "FOLDERS":
                folders.append(word)
        layers.append((match.group(1), folders))
    return layers


def owner_of(path, folder_owner):
    """The (rank, target) of the nearest declared folder holding path."""
    folder = os.path.dirname(path)
    while folder:
        if folder in folder_owner:
            return folder_owner[folder]
        folder = os.path.dirname(folder)
    return None


def violations(top, layers):
    folder_owner = {}
    for rank, (target, folders) in enumerate(layers):
        for folder in folders:
            folder_owner[folder] = (rank, target)
    found = []
    for rank, (target, folders) in enumerate(layers):
        for folder in folders:
            directory = os.path.join(top, folder)
            for root, _, names in os.walk(directory):
                relative_root = os.path.relpath(root, top)
                # A sub-folder that a library of its own declares is checked as that library.
                if relative_root != folder and owner_of(os.path.join(relative_root, "x"), folder_owner) != (rank, target):
                    continue
                for name in sorted(names):
                    if not name.endswith(SOURCE_SUFFIXES):
                        continue
                    source = os.path.join(relative_root, name)
                    with open(os.path.join(top, source), encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for included in INCLUDE.findall(text):
                        header_owner = owner_of(included, folder_owner)
                        if header_owner is not None and header_owner[0] > rank:
                            found.append(f"{source}: includes {included} of {header_owner[1]}, "
                                         f"declared after {target}")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = sys.argv[1]
    layers = read_layers(os.path.join(top, "cmake", "Modules.cmake"))
    if not layers:
        print("checkLayering: no library found in cmake/Modules.cmake", file=sys.stderr)
        return 2
    found = violations(top, layers)
    for line in found:
        print(line)
    print(f"checkLayering: {len(layers)} libraries, {len(found)} includes against the layering")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
