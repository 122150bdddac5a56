#!/usr/bin/env python3
"""The disk data blocks of Kopi disk transfers, read and written from the
wire rules alone (independent of the C++ code).

Each block (the payload of one file-data block) is an 8-byte header
{u32 0x87654321, u8 metadata flag, 3 bytes} and a body:
  metadata: entries {u32 0xdeadbeef, u32 name length, u32 value length,
            name, value} (lengths count a terminating zero), ended by an
            entry whose lengths are both 0;
  whole disks (types 2, 4, 6): runs {u32 0x12345678, u16 count, u16}; bit
            0x8000 of the count marks a data run followed by count sectors
            of 512 bytes, otherwise a zero run of at most 64 sectors;
  delta disks (types 3, 5): chunk records {u32 0x24681357, u32, u64 first
            sector, u64 sectors} followed by the sectors.

  diskBlocks.py decode STORED [IMAGE]
      reads a disk the Kopi server stored (kopiServer.py) and prints JSON:
      the put's announced values, each block taken apart, and the sectors
      described; with IMAGE, writes the disk's bytes (capacity from the
      announced size) there. A block that breaks a rule is an error (exit 1).
  diskBlocks.py summary STORED [IMAGE]
      the same as lines of text: "put TYPE SIZE PARENT", then per block
      "metadata NAME=VALUE ...", "runs Z64*32 D1 ..." (zero and data runs,
      repeats counted) or "chunks FIRST+COUNT ...", then "sectors N".
  diskBlocks.py store STORED LAYOUT
      writes a stored disk that the Kopi server replays on a get, from a
      JSON LAYOUT: {"type", "flags", "size", "used", "blocks": [...]} where a
      block is {"metadata": [[name, value], ...]}, {"runs": [[count, byte or
      null], ...]} (null: a zero run; a byte: a data run of sectors filled
      with it), {"chunks": [[first, count, byte], ...]} or {"raw": hex}.
"""

import hashlib
import json
import struct
import sys

from kopiServer import DISK_STORE_MAGIC

BLOCK_MAGIC, META_MAGIC, RUN_MAGIC, CHUNK_MAGIC = 0x87654321, 0xDEADBEEF, 0x12345678, 0x24681357
SECTOR = 512
ZERO_RUN_MAX = 64
DELTA_TYPES = (3, 5)


class BlockError(Exception):
    pass


def read_stored(path):
    """The put's announced values and its blocks, as the Kopi server keeps
    them."""
    with open(path, "rb") as handle:
        content = handle.read()
    if not content.startswith(DISK_STORE_MAGIC):
        raise BlockError("not a stored disk: %s" % path)
    rest = content[len(DISK_STORE_MAGIC):]
    meta_line, _, rest = rest.partition(b"\n")
    meta = json.loads(meta_line)
    blocks = []
    while rest:
        (length,) = struct.unpack_from("<I", rest, 0)
        blocks.append(rest[4:4 + length])
        rest = rest[4 + length:]
    return meta, blocks


def text(raw, what):
    if not raw or raw[-1] != 0 or 0 in raw[:-1]:
        raise BlockError("%s does not end in its only zero" % what)
    return raw[:-1].decode("utf-8", "replace")


def decode_metadata(body):
    entries, at = [], 0
    while True:
        if len(body) - at < 12:
            raise BlockError("metadata ends without its end entry")
        magic, name_length, value_length = struct.unpack_from("<III", body, at)
        if magic != META_MAGIC:
            raise BlockError("metadata entry magic 0x%x" % magic)
        at += 12
        if name_length == 0 and value_length == 0:
            break
        if at + name_length + value_length > len(body):
            raise BlockError("metadata entry runs past the block")
        name = text(body[at:at + name_length], "a metadata name")
        value = text(body[at + name_length:at + name_length + value_length], "a metadata value")
        entries.append([name, value])
        at += name_length + value_length
    if at != len(body):
        raise BlockError("%d bytes after the metadata's end entry" % (len(body) - at))
    return entries


def decode_runs(body, image, sector):
    runs, at = [], 0
    while at < len(body):
        if len(body) - at < 8:
            raise BlockError("a cut run header")
        magic, count, _ = struct.unpack_from("<IHH", body, at)
        if magic != RUN_MAGIC:
            raise BlockError("run magic 0x%x" % magic)
        at += 8
        sectors = count & 0x7FFF
        if count & 0x8000:
            data = body[at:at + sectors * SECTOR]
            if len(data) != sectors * SECTOR:
                raise BlockError("a data run runs past the block")
            image[sector * SECTOR:(sector + sectors) * SECTOR] = data
            runs.append({"data": True, "count": sectors,
                         "sha1": hashlib.sha1(data).hexdigest()})
            at += len(data)
        else:
            if sectors > ZERO_RUN_MAX:
                raise BlockError("a zero run of %d sectors" % sectors)
            runs.append({"data": False, "count": sectors})
        sector += sectors
    return runs, sector


def decode_chunks(body, image):
    records, at = [], 0
    while at < len(body):
        if len(body) - at < 24:
            raise BlockError("a cut chunk record header")
        magic, _, first, sectors = struct.unpack_from("<IIQQ", body, at)
        if magic != CHUNK_MAGIC:
            raise BlockError("chunk record magic 0x%x" % magic)
        at += 24
        data = body[at:at + sectors * SECTOR]
        if len(data) != sectors * SECTOR:
            raise BlockError("a chunk record runs past the block")
        if (first + sectors) * SECTOR > len(image):
            raise BlockError("a chunk record past the disk's end")
        image[first * SECTOR:(first + sectors) * SECTOR] = data
        records.append({"first": first, "count": sectors})
        at += len(data)
    return records


def decode(meta, blocks):
    image = bytearray(meta["size"])
    delta = meta["type"] in DELTA_TYPES
    decoded, sector = [], 0
    for index, block in enumerate(blocks):
        if len(block) < 8:
            raise BlockError("block %d is shorter than its header" % index)
        magic, flag = struct.unpack_from("<IB", block, 0)
        if magic != BLOCK_MAGIC:
            raise BlockError("block %d magic 0x%x" % (index, magic))
        if (flag == 1) != (index == 0):
            raise BlockError("block %d has metadata flag %d" % (index, flag))
        body = block[8:]
        if flag == 1:
            decoded.append({"kind": "metadata", "entries": decode_metadata(body)})
        elif delta:
            decoded.append({"kind": "chunks", "records": decode_chunks(body, image)})
        else:
            runs, sector = decode_runs(body, image, sector)
            decoded.append({"kind": "runs", "runs": runs})
    if not delta and sector * SECTOR > len(image):
        raise BlockError("runs describe %d sectors of a disk of %d" % (sector, len(image) // SECTOR))
    return {"put": meta, "blocks": decoded, "sectors": sector}, image


def block(metadata, body):
    return struct.pack("<IB3x", BLOCK_MAGIC, 1 if metadata else 0) + body


def encode_blocks(layout):
    """The blocks a LAYOUT describes (see store)."""
    blocks = []
    for item in layout["blocks"]:
        if "raw" in item:
            blocks.append(bytes.fromhex(item["raw"]))
        elif "metadata" in item:
            body = b""
            for name, value in item["metadata"]:
                name_bytes, value_bytes = name.encode() + b"\0", value.encode() + b"\0"
                body += struct.pack("<III", META_MAGIC, len(name_bytes), len(value_bytes))
                body += name_bytes + value_bytes
            blocks.append(block(True, body + struct.pack("<III", META_MAGIC, 0, 0)))
        elif "runs" in item:
            body = b""
            for count, fill in item["runs"]:
                if fill is None:
                    body += struct.pack("<IHH", RUN_MAGIC, count, 0)
                else:
                    body += struct.pack("<IHH", RUN_MAGIC, count | 0x8000, 0)
                    body += bytes([fill]) * (count * SECTOR)
            blocks.append(block(False, body))
        else:
            body = b""
            for first, count, fill in item["chunks"]:
                body += struct.pack("<IIQQ", CHUNK_MAGIC, 0, first, count)
                body += bytes([fill]) * (count * SECTOR)
            blocks.append(block(False, body))
    return blocks


def encode(layout):
    blocks = encode_blocks(layout)
    meta = {"type": layout.get("type", 2), "flags": layout.get("flags", 0),
            "size": layout["size"], "used": layout.get("used", layout["size"]), "parent": "",
            "device": "", "policy": "", "grain": None, "rawDevice": 0}
    out = DISK_STORE_MAGIC + json.dumps(meta).encode() + b"\n"
    for data in blocks:
        out += struct.pack("<I", len(data)) + data
    return out


def summary(result):
    lines = ["put %d %d %s" % (result["put"]["type"], result["put"]["size"],
                               result["put"]["parent"] or "-")]
    for item in result["blocks"]:
        if item["kind"] == "metadata":
            lines.append(" ".join(["metadata"] + ["%s=%s" % tuple(e) for e in item["entries"]]))
        elif item["kind"] == "chunks":
            lines.append(" ".join(["chunks"] + ["%d+%d" % (r["first"], r["count"])
                                                for r in item["records"]]))
        else:
            tokens = []
            for run in item["runs"]:
                token = ("D" if run["data"] else "Z") + str(run["count"])
                if tokens and tokens[-1][0] == token:
                    tokens[-1][1] += 1
                else:
                    tokens.append([token, 1])
            lines.append(" ".join(["runs"] + [t if n == 1 else "%s*%d" % (t, n)
                                              for t, n in tokens]))
    lines.append("sectors %d" % result["sectors"])
    return "\n".join(lines)


def main(argv):
    if len(argv) >= 3 and argv[1] in ("decode", "summary"):
        try:
            result, image = decode(*read_stored(argv[2]))
        except BlockError as error:
            print(json.dumps({"error": str(error)}) if argv[1] == "decode" else "error: %s" % error)
            return 1
        if len(argv) > 3:
            with open(argv[3], "wb") as handle:
                handle.write(image)
        print(json.dumps(result) if argv[1] == "decode" else summary(result))
        return 0
    if len(argv) == 4 and argv[1] == "store":
        with open(argv[3]) as handle:
            layout = json.load(handle)
        with open(argv[2], "wb") as handle:
            handle.write(encode(layout))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
