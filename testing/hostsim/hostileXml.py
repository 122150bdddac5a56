"""Answers of a simulated host that cost a reader memory beyond their bytes.

An XML parser keeps what a document declares and what one start tag holds
before any handler sees it: "doctype" is a document type declaration of
distinct attribute-list declarations (<!ATTLIST eN a ID #IMPLIED>),
"defaults" one attribute-list declaration of many defaulted attributes of
distinct names (an XML parser compares each with the earlier ones),
"attributes" one start tag of many empty attributes of distinct names.
Each is made as it is sent, N bytes of it in whole pieces.
"""

import itertools

KINDS = ("doctype", "defaults", "attributes")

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


def pieces(kind, size, document, tag_end):
    """(pieces, length) of document with size bytes of kind: its type
    declaration after the XML declaration, or attributes in the start tag
    whose ">" is at tag_end."""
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
