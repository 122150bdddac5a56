// Base64 with the standard alphabet and "=" as pad character.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes into dst (NUL-terminated); false (and *length 0) when the text and
// its NUL do not fit.
bool Base64_Encode(const void* src, size_t srcLength, char* dst, size_t dstCapacity,
                   size_t* length);
// Decodes up to textLength bytes of text, skipping white space and stopping
// at a NUL or "="; false for an invalid byte or when the output does not fit.
bool Base64_ChunkDecode(const char* text, size_t textLength, uint8_t* dst, size_t dstCapacity,
                        size_t* length);
bool Base64_Decode(const char* text, uint8_t* dst, size_t dstCapacity, size_t* length);
// Size of the encoded text including its NUL.
size_t Base64_EncodedLength(const void* src, size_t srcLength);
// Bytes the text decodes to (white space not accounted for).
size_t Base64_DecodedLength(const char* text, size_t textLength);
bool Base64_EasyEncode(const void* src, size_t srcLength, char** text);
bool Base64_EasyDecode(const char* text, uint8_t** block, size_t* length);
bool Base64_ValidEncoding(const char* text, size_t length);
