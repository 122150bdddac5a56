// Dictionary files: the line format read from open files and buffers, and
// written back. Failures answer false and leave user messages on the
// calling thread.
#pragma once

#include <cstddef>

#include "lib/dict/dictionary.h"

struct FileIODescriptor;

// From an open file (read from its start; its position is restored).
bool Dictionary_LoadFile(Dictionary* dict, FileIODescriptor* file, int defaultEncoding);
bool Dictionary_LoadFileDefault(Dictionary* dict, FileIODescriptor* file);
bool Dictionary_AppendFile(Dictionary* dict, FileIODescriptor* file);
// From a NUL-terminated text; "\r" before "\n" is ignored.
bool Dictionary_LoadFromBuffer(Dictionary* dict, const char* text, bool append,
                               int defaultEncoding);

// The file text, NUL-terminated (*size counts the NUL); with encrypt and a
// key safe, all but the sticky and plain entries go encrypted. A value that
// does not fit the file's encoding moves the dictionary to UTF-8.
bool Dictionary_WriteToBuffer(Dictionary* dict, bool encrypt, char** out, size_t* size);
// Writes through a temporary file beside it (temp, or one made here) and
// an atomic rename; a file that cannot be renamed over is written in place.
bool Dictionary_WriteFile(Dictionary* dict, FileIODescriptor* file, FileIODescriptor* temp);
// Opens or creates path (new files 0600, existing ones keep their mode).
bool Dictionary_Write(Dictionary* dict, const char* path);

// Puts "#!interpreter" first unless the first line begins with "#!".
bool Dictionary_SetExecutableHeader(Dictionary* dict, const char* interpreter);
// Adds execute permission wherever read permission is set.
bool Dictionary_MakeExecutable(const char* path);
// A path beside basePath named by the entry "key.extension" (or "key");
// null when it is unset or empty.
char* Dictionary_DeriveFileName(Dictionary* dict, const char* basePath, const char* key,
                                const char* extension);
