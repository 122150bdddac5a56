// The one way secrets (passwords, keys, tickets, session ids, their stored
// and decrypted forms) leave memory: overwritten with zeros by a write the
// compiler may not drop, before the memory is freed or reused.
#pragma once

#include <cstddef>
#include <string>

// Zeros length bytes from bytes; null or length 0 does nothing.
void Wipe_Bytes(void* bytes, size_t length);

// Zeros a string's whole buffer, its capacity and not only its size (a
// shorter text assigned later, or a clear, leaves the earlier bytes behind
// the terminator), then empties the string. Its buffer stays allocated.
template <class Char, class Traits, class Allocator>
void Wipe_String(std::basic_string<Char, Traits, Allocator>* text) {
   Wipe_Bytes(text->data(), text->capacity() * sizeof(Char));
   text->clear();
}

// Zeros a malloc'd NUL-terminated text up to its terminator and frees it;
// null is ignored.
void Wipe_FreeText(char* text);

// Zeros length bytes of a malloc'd block and frees it; null is ignored.
// For a text whose length is known, so bytes after an early NUL go too.
void Wipe_FreeBytes(void* bytes, size_t length);
