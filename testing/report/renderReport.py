#!/usr/bin/env python3
"""Renders report pages as a browser shows them and reads them back.

Usage: renderReport.py OUT PAGE[=TEXT[|TEXT...]] ...

For each PAGE, headless Chromium writes a screenshot OUT/<page stem>.png and
its DOM after loading OUT/<page stem>.dom.html. The screenshot must not be
blank (a PNG of one colour, or nearly so), and the DOM's text must hold each
TEXT given for the page (host names, say). Prints one line per problem and
exits 1 when there is any; 2 when Chromium is missing or does not run.
As root Chromium runs with --no-sandbox, the only way it runs as root.
"""

import html
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The share of pixels that must differ from the most common colour.
MIN_INK = 0.001


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(program, profile, url, *options):
    command = [program, "--headless", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + profile, "--window-size=800,600",
               "--allow-file-access-from-files"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return subprocess.run(command + list(options) + [url], capture_output=True, timeout=120,
                          check=False)


def png_pixels(path):
    """(width, height, rows of bytes per pixel) of an 8-bit, non-interlaced
    PNG, from the format's own rules."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("unsupported PNG form: depth %d, colour %d" % (depth, colour))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                best = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + best) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def ink(path):
    """The share of pixels that differ from the most common colour."""
    width, height, channels, rows = png_pixels(path)
    counts = {}
    for row in rows:
        for x in range(0, width * channels, channels):
            pixel = row[x:x + channels]
            counts[pixel] = counts.get(pixel, 0) + 1
    total = width * height
    return (total - max(counts.values())) / total if total else 0.0


class TextOf:
    """The DOM dump's text, tags dropped and entities decoded."""

    def __init__(self, dom):
        import html.parser

        class Collect(html.parser.HTMLParser):
            def __init__(self):
                super().__init__(convert_charrefs=True)
                self.parts = []

            def handle_data(self, data):
                self.parts.append(data)

        collect = Collect()
        collect.feed(dom)
        self.text = " ".join(collect.parts)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    program = chromium()
    if program is None:
        print("chromium is not installed")
        return 2
    os.makedirs(out, exist_ok=True)
    problems = []
    with tempfile.TemporaryDirectory(prefix="render-profile.") as profile:
        for item in argv[2:]:
            page, _, wanted = item.partition("=")
            stem = os.path.splitext(os.path.basename(page))[0]
            url = "file://" + os.path.abspath(page)
            png = os.path.join(out, stem + ".png")
            shot = run_chromium(program, profile, url, "--screenshot=" + png)
            if shot.returncode != 0 or not os.path.exists(png):
                print("chromium wrote no screenshot of %s: %s" % (page, shot.stderr.decode(
                    errors="replace")[-400:]))
                return 2
            share = ink(png)
            if share < MIN_INK:
                problems.append("%s looks blank (%.5f of its pixels inked)" % (png, share))
            dump = run_chromium(program, profile, url, "--dump-dom")
            dom = dump.stdout.decode("utf-8", errors="replace")
            with open(os.path.join(out, stem + ".dom.html"), "w", encoding="utf-8") as handle:
                handle.write(dom)
            text = TextOf(dom).text
            for name in filter(None, wanted.split("|")):
                if name not in text and html.escape(name) not in dom:
                    problems.append("%s: %r is not in the rendered page" % (page, name))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
