// PLACEHOLDER(Host file-copy client: Kopi_Init) stands for the Kopi
// library's set-up (log level, file-path callbacks, disk library, time-outs),
// which is not built yet.
#pragma once

#include <cstdint>

// The path localizer and a second text-duplicating callback; null fields
// duplicate the text.
struct KopiFilePathCallbacks {
   char* (*localizePath)(const char* path);
   char* (*duplicate)(const char* text);
};

// timeouts holds seven values; a negative one keeps the library's default
// and the seventh is taken only when above 0. With loadDiskLibrary false the
// result is always true.
bool Kopi_Init(int32_t logLevel, const KopiFilePathCallbacks* callbacks, bool loadDiskLibrary,
               const char* diskLibraryPath, const int32_t timeouts[7]);
