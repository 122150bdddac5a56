#!/usr/bin/env python3
"""A second opinion on a directory tree, as a reference for the C++ file objects.

Usage:
  fileTree.py prepare ROOT
      Makes ROOT/py with data.bin (bytes 0..255 three times) and an empty file.
  fileTree.py inspect ROOT [FLAGS PATTERN[|PATTERN...]]...
      Prints one line per entry below ROOT, sorted by path:
        "<kind> <relative path> <size> <mode octal> <content hex or ->"
      kind d (directory), f (regular file) or l (symbolic link; size -1);
      then, for each FLAGS/PATTERNS pair, "find <n>" and the relative paths the
      file objects' Find is expected to give, in order, and "end".

The search follows the file objects' rules: entries in the order the system
lists them, the first matching pattern wins, brace groups are alternatives,
case is ignored without bit 4, bit 16 keeps directories only, bit 2 descends
(by lstat, so links to directories are not entered), and bit 8 puts
directories first, then the files that exist.
"""
import fnmatch
import os
import stat
import sys


def expand_braces(pattern):
    start = pattern.find("{")
    if start < 0:
        return [pattern]
    end = pattern.find("}", start)
    head, body, tail = pattern[:start], pattern[start + 1:end], pattern[end + 1:]
    out = []
    for alternative in body.split(","):
        out.extend(expand_braces(head + alternative + tail))
    return out


def matches(name, pattern, flags):
    for p in expand_braces(pattern):
        if flags & 4:
            if fnmatch.fnmatchcase(name, p):
                return True
        elif fnmatch.fnmatchcase(name.lower(), p.lower()):
            return True
    return False


def search(directory, patterns, flags, out):
    names = os.listdir(directory)
    for name in names:
        path = os.path.join(directory, name)
        for pattern in patterns:
            if matches(name, pattern, flags):
                if not (flags & 16) or os.path.isdir(path):
                    out.append(path)
                break
    if flags & 2:
        for name in names:
            path = os.path.join(directory, name)
            try:
                if stat.S_ISDIR(os.lstat(path).st_mode):
                    search(path, patterns, flags, out)
            except OSError:
                pass


def find(root, patterns, flags):
    out = []
    search(root, patterns, flags, out)
    if flags & 8:
        out = [p for p in out if os.path.isdir(p)] + \
              [p for p in out if not os.path.isdir(p) and os.path.exists(p)]
    return out


def inspect(root, queries):
    lines = []
    for directory, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, root)
            info = os.lstat(path)
            mode = "%o" % stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                lines.append("l %s -1 %s -" % (rel, mode))
            elif stat.S_ISDIR(info.st_mode):
                lines.append("d %s -1 %s -" % (rel, mode))
            else:
                with open(path, "rb") as f:
                    data = f.read()
                lines.append("f %s %d %s %s" % (rel, len(data), mode, data.hex() or "-"))
    for line in sorted(lines, key=lambda l: l.split(" ")[1]):
        print(line)
    for i in range(0, len(queries), 2):
        flags, patterns = int(queries[i]), queries[i + 1].split("|")
        results = find(root, patterns, flags)
        print("find %d" % len(results))
        for path in results:
            print(os.path.relpath(path, root))
        print("end")


def main():
    command, root = sys.argv[1], sys.argv[2]
    if command == "prepare":
        os.mkdir(os.path.join(root, "py"))
        with open(os.path.join(root, "py", "data.bin"), "wb") as f:
            f.write(bytes(range(256)) * 3)
        open(os.path.join(root, "py", "empty"), "wb").close()
    else:
        inspect(root, sys.argv[3:])


main()
