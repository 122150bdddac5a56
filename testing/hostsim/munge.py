"""The password scrambler authd's XPAS command uses: the text, zero-filled to
a multiple of 3 bytes, each byte combined with (key byte - 128) and written
in standard Base64 (which then needs no "=" fill)."""

import base64
import binascii


def _combine(data, key):
    key_bytes = key.encode("utf-8")
    return bytes(b ^ ((key_bytes[i % len(key_bytes)] - 128) & 0xFF) for i, b in enumerate(data))


def scramble(text, key):
    data = text.encode("utf-8")
    data += b"\0" * (-len(data) % 3)
    return base64.b64encode(_combine(data, key)).decode("ascii")


def unscramble(scrambled, key):
    """The text, or None when the input is no scrambled form."""
    if len(scrambled) % 4 != 0 or "=" in scrambled:
        return None
    try:
        data = base64.b64decode(scrambled.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError):
        return None
    plain = _combine(data, key).rstrip(b"\0")
    return plain.decode("utf-8", errors="replace")
