#!/usr/bin/env python3
"""An independent peer of the Ardb message framing, for the pipe-buffer tests.

A message is a sequence of strings followed by one zero byte; each string is
its length in lower-case hexadecimal, one space, and that many bytes. With
--zlib the whole byte stream is one zlib stream: the encoder deflates with
level 1, a 512-byte window (window bits 9) and memory level 1, and ends every
message with a sync flush; the decoder inflates with window bits 11.

Messages travel to and from the tests as text, one line per message, each
string written as the hexadecimal form of its bytes and the strings separated
by commas (a message of no strings is an empty line).

  pipeFraming.py encode [--zlib] < lines > bytes
  pipeFraming.py decode [--zlib] < bytes > lines
"""
import sys
import zlib


def encode(lines, compressed):
    out = bytearray()
    deflater = zlib.compressobj(1, zlib.DEFLATED, 9, 1) if compressed else None
    for line in lines:
        message = bytearray()
        if line:
            for field in line.split(","):
                text = bytes.fromhex(field)
                message += b"%x " % len(text) + text
        message += b"\0"
        if deflater is None:
            out += message
        else:
            out += deflater.compress(bytes(message)) + deflater.flush(zlib.Z_SYNC_FLUSH)
    return bytes(out)


def decode(data, compressed):
    if compressed:
        data = zlib.decompressobj(11).decompress(data)
    messages = []
    strings = []
    at = 0
    while at < len(data):
        if data[at] == 0:
            messages.append(",".join(s.hex() for s in strings))
            strings = []
            at += 1
            continue
        space = data.index(b" ", at)
        digits = data[at:space]
        if not digits or any(c not in b"0123456789abcdef" for c in digits):
            raise ValueError("bad string header at %d" % at)
        length = int(digits, 16)
        start = space + 1
        if start + length > len(data):
            raise ValueError("string past the end at %d" % at)
        strings.append(data[start:start + length])
        at = start + length
    if strings:
        raise ValueError("unterminated message")
    return messages


def main():
    mode = sys.argv[1]
    compressed = "--zlib" in sys.argv[2:]
    if mode == "encode":
        lines = sys.stdin.read().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        sys.stdout.buffer.write(encode(lines, compressed))
    elif mode == "decode":
        for message in decode(sys.stdin.buffer.read(), compressed):
            sys.stdout.write(message + "\n")
    else:
        raise SystemExit("usage: pipeFraming.py encode|decode [--zlib]")


if __name__ == "__main__":
    main()
