// Reversible scrambling of short texts (passwords) with a key whose bytes
// are used in turn: the text, zero-filled to a multiple of 3 bytes, is
// combined byte by byte with (key byte - 128) and written in standard
// Base64 ("+" and "/"), which then never needs "=" fill. It hides a text from
// casual reading; it is not encryption.
#pragma once

// A new NUL-terminated text (free it), or null when memory runs out or the
// text or key is null or the key empty.
char* Munge_Scramble(const char* text, const char* key);
// A new NUL-terminated text (free it), or null when the scrambled text's
// length is not a multiple of 4, it holds a character outside the Base64
// alphabet ("=" included), the key is null or empty, or memory runs out.
char* Munge_Unscramble(const char* scrambled, const char* key);

// The key of the authd login's XPAS command: the preference "authd.xpasKey",
// by default the key the authentication daemon has always used. A new text
// (free it).
char* Munge_GetXpasKey(void);
