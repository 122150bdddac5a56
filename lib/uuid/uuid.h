// UUIDs of the procedural libraries: the host's UUID (SMBIOS, else the host
// id, else the machine identity), random UUIDs, and the module's spaced
// text "xx xx xx xx xx xx xx xx-xx xx xx xx xx xx xx xx" and its conversion
// to the usual 8-4-4-4-12 form.
#pragma once

#include <cstddef>
#include <cstdint>

enum { UUID_BYTES = 16 };

// New spaced text of 16 bytes.
char* UUID_ToText(const uint8_t bytes[UUID_BYTES]);
// True when the text reads as 16 hexadecimal numbers, each at most 0xff.
bool UUID_ParseText(uint8_t bytes[UUID_BYTES], const char* text);
// The canonical form of a spaced text in buffer (which may hold the text
// itself), or null when the text does not parse or the buffer is too small.
char* UUID_ToCanonicalText(const char* text, char* buffer, size_t size);

// New spaced text of the stamped SHA-1 of the machine identity.
char* UUID_GetHostUUID(void);
// New copy of the host's UUID text.
char* UUID_GetRealHostUUID(void);
// New spaced text of a stamped random hash.
char* UUID_CreateRandom(void);
// Fills 20 bytes with the SHA-1 of the host UUID, the time and 16 random
// bytes; a length below 20 panics.
void CreateRandomUnstylizedString(uint8_t* buffer, int length);
