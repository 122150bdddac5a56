// Encrypted configuration dictionaries: all but the sticky and plain
// entries of a dictionary file are kept in the entry "encryption.data",
// encrypted under the key of the key safe in "encryption.keySafe". Unlocking
// opens the key safe with a user key ring and reads the encrypted lines
// into the dictionary; writing encrypts them again (Dictionary_WriteFile).
#pragma once

#include "lib/dict/dictionary.h"

struct FileIODescriptor;
struct KeyLocatorState;
struct KeySafeUserRing;

// True when the dictionary is usable: not encrypted, already unlocked, or
// unlocked now with the ring (keySource caches resolved keys; may be null).
bool Dictionary_Unlock(Dictionary* dict, const KeySafeUserRing* ring, KeyLocatorState* keySource);
bool Dictionary_LoadAndUnlock(Dictionary* dict, const char* path, const KeySafeUserRing* ring,
                              KeyLocatorState* keySource);
bool Dictionary_LoadFileAndUnlock(Dictionary* dict, FileIODescriptor* file,
                                  const KeySafeUserRing* ring, KeyLocatorState* keySource);
// A new key and key safe for the ring; no ring: the dictionary is written
// without encryption from now on.
bool Dictionary_Rekey(Dictionary* dict, const KeySafeUserRing* ring);
// dest drops its key safe and key and takes a clone of source's key safe
// and a new reference to its key; false when the clone fails.
bool Dictionary_CopyCryptoState(Dictionary* dest, const Dictionary* source);
