// Fuzzes the dictionary line reader: Dictionary_LoadFromBuffer of the
// fuzzer's text (the first byte picks the default encoding), then, when it
// loads, the writer and a second read of what was written, which must load
// too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/dict/dictionaryFile.h"
#include "lib/log/log.h"
#include "lib/misc/msg.h"
#include "lib/unicode/unicode.h"

namespace {

void Discard(int, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size == 0) {
      return 0;
   }
   static const int encodings[] = {STRING_ENCODING_UTF8, STRING_ENCODING_US_ASCII,
                                   UnicodeIANALookup("ISO-8859-1"),
                                   UnicodeIANALookup("Shift_JIS")};
   int encoding = encodings[data[0] % 4];
   std::string text((const char*)data + 1, size - 1);
   Dictionary* dict = Dictionary_Create();
   if (Dictionary_LoadFromBuffer(dict, text.c_str(), false, encoding)) {
      char* written = nullptr;
      size_t length = 0;
      if (!Dictionary_WriteToBuffer(dict, false, &written, &length)) {
         abort();
      }
      Dictionary* again = Dictionary_Create();
      if (!Dictionary_LoadFromBuffer(again, written, false, encoding)) {
         abort();
      }
      Dictionary_Free(again);
      free(written);
   }
   Dictionary_Free(dict);
   Msg_Reset(false);
   return 0;
}
