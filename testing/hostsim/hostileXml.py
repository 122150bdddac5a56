"""Answers of a simulated host that cost a reader memory beyond their bytes.

An XML parser keeps what a document declares and what one start tag holds
before any handler sees it: "doctype" is a document type declaration of
distinct attribute-list declarations (<!ATTLIST eN a ID #IMPLIED>),
"defaults" one attribute-list declaration of many defaulted attributes of
distinct names (an XML parser compares each with the earlier ones),
"attributes" one start tag of many empty attributes of distinct names.
Each is made as it is sent, N bytes of it in whole pieces.
"commentAttributes" is a comment of N bytes right ahead of a start tag of
a given count of empty attributes: the comment fills the parser's buffer,
which the tag's attributes then find full.
"""

import itertools

KINDS = ("doctype", "defaults", "attributes", "commentAttributes")

PIECE = 64 * 1024


def numbered_count(template, size):
    """(count, length): the fewest pieces template % n, n = 0, 1, ..., that
    take size bytes or more, and their bytes."""
    base = len(template % 0) - 1
    count, length, digits = 0, 0, 1
    while True:
        group = 10 if digits == 1 else 9 * 10 ** (digits - 1)
        each = base + digits
        if length + group * each >= size:
            need = max(0, -(-(size - length) // each))
            return count + need, length + need * each
        count, length, digits = count + group, length + group * each, digits + 1


def numbered(template, count):
    """The pieces template % n for n below count, in chunks of about PIECE
    bytes."""
    chunk, length = [], 0
    for number in range(count):
        piece = template % number
        chunk.append(piece)
        length += len(piece)
        if length >= PIECE:
            yield "".join(chunk).encode()
            chunk, length = [], 0
    if chunk:
        yield "".join(chunk).encode()


def comment(size):
    """A comment of size bytes (7 at the least), in pieces of about PIECE."""
    yield b"<!--"
    left = max(0, size - 7)
    while left > 0:
        yield b"x" * min(left, PIECE)
        left -= PIECE
    yield b"-->"


def pieces(kind, size, document, tag_end, attributes=0):
    """(pieces, length) of document with size bytes of kind: its type
    declaration after the XML declaration, or attributes in the start tag
    whose ">" is at tag_end; for commentAttributes a comment of size bytes
    ahead of that tag and attributes empty attributes in it."""
    if kind == "commentAttributes":
        tag_start = document.rindex("<", 0, tag_end)
        filler = ' a%d=""'
        length = sum(len(filler % n) for n in range(attributes))
        head, tag, tail = (document[:tag_start].encode(), document[tag_start:tag_end].encode(),
                           document[tag_end:].encode())
        size = max(size, 7)
        return (itertools.chain([head], comment(size), [tag], numbered(filler, attributes),
                                [tail]),
                len(head) + size + len(tag) + length + len(tail))
    if kind == "attributes":
        prefix, filler, suffix = document[:tag_end], ' a%d=""', document[tag_end:]
    else:
        declaration = document.index("?>") + 2
        root = document[document.index("<", declaration) + 1:]
        root = root[:min(root.index(c) for c in " >/" if c in root)]
        if kind == "doctype":
            prefix = document[:declaration] + "<!DOCTYPE %s [" % root
            filler, suffix = "<!ATTLIST e%d a ID #IMPLIED>", "]>"
        else:
            prefix = document[:declaration] + "<!DOCTYPE %s [<!ATTLIST %s" % (root, root)
            filler, suffix = ' a%d CDATA "x"', ">]>"
        suffix += document[declaration:]
    count, filled = numbered_count(filler, size)
    prefix, suffix = prefix.encode(), suffix.encode()
    length = len(prefix) + filled + len(suffix)
    return itertools.chain([prefix], numbered(filler, count), [suffix]), length
