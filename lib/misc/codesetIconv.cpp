// Conversions between named code sets through the C library's iconv.
#include <cerrno>
#include <cstdlib>
#include <iconv.h>

#include "lib/log/panic.h"
#include "lib/misc/codeset.h"
#include "lib/string/str.h"

namespace {

const iconv_t noConverter = (iconv_t)-1;

// The lenient mode first asks for a converter that transliterates and falls back to the plain one
// if iconv refuses that. An unknown code set fails both times and gives noConverter.
iconv_t OpenConverter(const char* codeIn, const char* codeOut, unsigned int mode) {
   iconv_t converter = noConverter;
   if (mode != CSGTG_NORMAL) {
      char* translit = Str_Asprintf(nullptr, "%s//TRANSLIT", codeOut);
      if (translit != nullptr) {
         converter = iconv_open(translit, codeIn);
         free(translit);
      }
   }
   if (converter == noConverter) {
      converter = iconv_open(codeOut, codeIn);
   }
   return converter;
}

// Writes the sequence that returns a stateful target (ISO-2022-JP, UTF-7)
// to its initial state; without it the output ends in the middle of a
// shifted run.
bool FlushShiftState(iconv_t converter, DynBuf* db) {
   for (;;) {
      if (!DynBufRealloc(db, db->size + 4)) {
         return false;
      }
      char* out = (char*)db->data + db->size;
      size_t room = db->allocated - db->size;
      // With a null input iconv converts nothing and only writes the reset sequence, which is
      // empty for stateless targets.
      size_t result = iconv(converter, nullptr, nullptr, &out, &room);
      db->size = (uint64_t)(out - (char*)db->data);
      if (result != (size_t)-1) {
         return true;
      }
      if (errno != E2BIG) {
         return false;
      }
   }
}

}  // namespace

// Progress is judged by the input left and the bytes produced in each round, not by iconv's result
// alone. The converter is closed on every way out.
bool CodeSetIconvTranscode(const char* codeIn, const char* bufIn, size_t sizeIn,
                           const char* codeOut, unsigned int mode, DynBuf* db) {
   iconv_t converter = OpenConverter(codeIn, codeOut, mode);
   if (converter == noConverter) {
      return false;
   }
   char* in = (char*)bufIn;
   size_t inLeft = sizeIn;
   for (;;) {
      if (!DynBufRealloc(db, db->size + 4)) {
         iconv_close(converter);
         return false;
      }
      char* out = (char*)db->data + db->size;
      size_t room = db->allocated - db->size;
      size_t result = iconv(converter, &in, &inLeft, &out, &room);
      // Saved at once, because later calls may change errno.
      int error = errno;
      size_t produced = (size_t)(out - ((char*)db->data + db->size));
      // Counted before any error is looked at, so output made ahead of a failure stays in db.
      db->size += produced;
      // Empty input also ends here, after one round. In the return below iconv_close stands first
      // so that it runs even when the flush failed.
      if (inLeft == 0) {
         bool flushed = FlushShiftState(converter, db);
         return iconv_close(converter) == 0 && flushed;
      }
      // An error after some output is not judged yet. For "ab" followed by a bad byte, one round
      // writes "ab", and the next writes nothing and meets the same error again.
      if (produced > 0) {
         continue;
      }
      // No output, no error and input still left means no progress, so give up rather than loop
      // forever.
      if (result != (size_t)-1) {
         break;
      }
      // Lenient modes end at the first invalid sequence, and a sequence cut
      // off by the end of the input is one too.
      if (mode != CSGTG_NORMAL && (error == EILSEQ || error == EINVAL)) {
         bool flushed = FlushShiftState(converter, db);
         return iconv_close(converter) == 0 && flushed;
      }
      if (error != E2BIG) {
         break;
      }
   }
   iconv_close(converter);
   return false;
}

bool CodeSet_GenericToGenericDb(const char* codeIn, const char* bufIn, size_t sizeIn,
                                const char* codeOut, unsigned int mode, DynBuf* db) {
   return CodeSetIconvTranscode(codeIn, bufIn, sizeIn, codeOut, mode, db);
}

bool CodeSet_GenericToGeneric(const char* codeIn, const char* bufIn, size_t sizeIn,
                              const char* codeOut, unsigned int mode, char** bufOut,
                              size_t* sizeOut) {
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSet_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut, mode, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

// Even when the current code set is UTF-8 the bytes pass through iconv, so invalid input is
// refused and not just copied.
bool CodeSet_CurrentToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn, "UTF-8",
                                   CSGTG_NORMAL, bufOut, sizeOut);
}

bool CodeSet_Utf8ToCurrent(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn, CodeSet_GetCurrentCodeSet(),
                                   CSGTG_NORMAL, bufOut, sizeOut);
}

// Converts strictly to UTF-8 and throws the result away: valid means that iconv accepts every
// byte.
bool CodeSet_Validate(const char* buf, size_t size, const char* code) {
   if (size > 0x7FFFFFFF) {
      BASE_NOT_IMPLEMENTED();
   }
   // Returns before the name is looked up, so an empty buffer passes even for an unknown code set.
   if (size == 0) {
      return true;
   }
   DynBuf scratch;
   DynBuf_Init(&scratch);
   bool ok = CodeSetIconvTranscode(code, buf, size, "UTF-8", CSGTG_NORMAL, &scratch);
   DynBuf_Destroy(&scratch);
   return ok;
}
