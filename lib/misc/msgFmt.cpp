// Capture of printf arguments into typed argument arrays, and formatting
// from them.
#include "lib/misc/msgFmt.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/err/err.h"
#include "lib/log/panic.h"
#include "lib/string/bsdFmt.h"
#include "lib/string/str.h"

namespace {

const char conversionChars[] = "ACEFGSXacdefginopsux";
const char continuationChars[] = " #'+-.0123456789ILZhjlqtz";
// A number may not pass this before its next digit.
const int numberLimit = 214748364;

bool IsConversion(char c) {
   return c != '\0' && strchr(conversionChars, c) != nullptr;
}

bool IsContinuation(char c) {
   return c != '\0' && strchr(continuationChars, c) != nullptr;
}

// Reads digits from [*p, end); false on overflow.
bool ReadDecimal(const char** p, const char* end, int* value) {
   int64_t n = 0;
   while (*p < end && **p >= '0' && **p <= '9') {
      if (n > numberLimit) {
         return false;
      }
      n = n * 10 + (**p - '0');
      (*p)++;
   }
   if (n > INT32_MAX) {
      return false;  // 214748364 followed by 8 or 9
   }
   *value = (int)n;
   return true;
}

}  // namespace

int MsgFmt_Parse(MsgFmt_LitFunc* litFunc, MsgFmt_SpecFunc* specFunc, void* clientData,
                 const char* format) {
   enum { TEXT, PERCENT, POSITION, TYPE } state = TEXT;
   const char* pending = format;  // start of the literal text not yet passed on
   const char* percent = nullptr;
   const char* posStart = nullptr;
   const char* posEnd = nullptr;
   const char* typeStart = nullptr;
   int usesPositions = -1;  // undecided
   int running = 0;
   int status;

   for (const char* p = format;; p++) {
      char c = *p;
      switch (state) {
      case TEXT:
         if (c == '\0') {
            if (litFunc != nullptr && p > pending) {
               status = litFunc(clientData, pending, (int)(p - pending));
               if (status < 0) {
                  return status;
               }
            }
            return 0;
         }
         if (c == '%') {
            percent = p;
            state = PERCENT;
         }
         continue;
      case PERCENT:
         if (c == '%') {
            // "%%" is one "%": the text restarts at the second one.
            if (litFunc != nullptr && percent > pending) {
               status = litFunc(clientData, pending, (int)(percent - pending));
               if (status < 0) {
                  return status;
               }
            }
            pending = p;
            state = TEXT;
            continue;
         }
         if (c >= '1' && c <= '9') {
            posStart = p;
            state = POSITION;
            continue;
         }
         posStart = posEnd = nullptr;
         typeStart = p;
         state = TYPE;
         break;  // handled as a type character below
      case POSITION:
         if (c >= '0' && c <= '9') {
            continue;
         }
         if (c == '$') {
            posEnd = p;
            typeStart = p + 1;
            state = TYPE;
            continue;
         }
         // The digits were the width of a conversion without a position.
         typeStart = posStart;
         posStart = posEnd = nullptr;
         state = TYPE;
         break;
      case TYPE:
         break;
      }

      // state == TYPE, c not yet consumed.
      if (c == '\0') {
         return -2;
      }
      if (IsContinuation(c)) {
         continue;
      }
      if (!IsConversion(c)) {
         return -2;
      }
      bool positioned = posStart != nullptr;
      if (usesPositions == -1) {
         usesPositions = positioned;
      } else if (usesPositions != (int)positioned) {
         return -2;
      }
      char number[16];
      const char* pos;
      unsigned int posLength;
      if (positioned) {
         pos = posStart;
         posLength = (unsigned int)(posEnd - posStart);
      } else {
         posLength = (unsigned int)Str_Snprintf(number, sizeof number, "%d", ++running);
         pos = number;
      }
      if (litFunc != nullptr && percent > pending) {
         status = litFunc(clientData, pending, (int)(percent - pending));
         if (status < 0) {
            return status;
         }
      }
      status = specFunc(clientData, pos, posLength, typeStart,
                        (unsigned int)(p + 1 - typeStart));
      if (status < 0) {
         return status;
      }
      pending = p + 1;
      state = TEXT;
   }
}

int MsgFmt_ParseSpec(const char* pos, unsigned int posLength, const char* type,
                     unsigned int typeLength, int* position, int* flags, int* width,
                     int* precision, char* lengthMod, char* conversion) {
   const char* p = pos;
   const char* end = pos + posLength;
   if (!ReadDecimal(&p, end, position) || p != end || *position == 0) {
      return -2;
   }

   p = type;
   end = type + typeLength;
   *flags = 0;
   for (; p < end; p++) {
      int bit;
      switch (*p) {
      case '#': bit = 0x1; break;
      case '0': bit = 0x2; break;
      case '-': bit = 0x4; break;
      case ' ': bit = 0x8; break;
      case '+': bit = 0x10; break;
      case '\'': bit = 0x20; break;
      default: bit = 0; break;
      }
      if (bit == 0) {
         break;
      }
      *flags |= bit;
   }

   *width = -1;
   if (p < end && *p >= '1' && *p <= '9' && !ReadDecimal(&p, end, width)) {
      return -2;
   }
   *precision = -1;
   if (p < end && *p == '.') {
      p++;
      if (!ReadDecimal(&p, end, precision)) {
         return -2;
      }
   }

   *lengthMod = '\0';
   if (p < end) {
      switch (*p) {
      case 'h':
         if (p + 1 < end && p[1] == 'h') {
            *lengthMod = 'H';
            p++;
         } else {
            *lengthMod = 'h';
         }
         p++;
         break;
      case 'l':
         if (p + 1 < end && p[1] == 'l') {
            *lengthMod = 'L';
            p++;
         } else {
            *lengthMod = 'l';
         }
         p++;
         break;
      case 'q':
      case 'L':
         *lengthMod = 'L';
         p++;
         break;
      case 'j':
      case 't':
      case 'z':
         *lengthMod = *p;
         p++;
         break;
      case 'Z':
         *lengthMod = 'z';
         p++;
         break;
      case 'I':
         if (p + 2 < end && p[1] == '6' && p[2] == '4') {
            *lengthMod = 'L';
            p += 3;
         } else if (p + 2 < end && p[1] == '3' && p[2] == '2') {
            p += 3;
         } else {
            *lengthMod = 'z';
            p++;
         }
         break;
      default:
         break;
      }
   }

   if (p + 1 != end || !IsConversion(*p)) {
      return -2;
   }
   *conversion = *p;
   return 0;
}

void MsgFmtError(MsgFmtParseState* state, const char* format, ...) {
   MsgFmt_FreeArgs(state->args, state->numArgs);
   state->args = nullptr;
   state->numArgs = 0;
   state->maxArgs = 0;
   free(state->error);
   va_list args;
   va_start(args, format);
   state->error = Str_Vasprintf(nullptr, format, args);
   va_end(args);
   if (state->error == nullptr) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
}

int MsgFmtGetArg1(void* clientData, const char* pos, unsigned int posLength, const char* type,
                  unsigned int typeLength) {
   MsgFmtParseState* state = (MsgFmtParseState*)clientData;
   int position;
   int flags;
   int width;
   int precision;
   char lengthMod;
   char conversion;
   int status = MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width,
                                 &precision, &lengthMod, &conversion);
   if (status < 0) {
      MsgFmtError(state, "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"",
                  status, (int)posLength, pos, (int)typeLength, type);
      return status;
   }

   if (position > state->numArgs) {
      if (position > state->maxArgs) {
         int capacity = position + state->maxArgs;
         if (capacity < 4) {
            capacity = 4;
         }
         MsgFmtArg* grown =
            (MsgFmtArg*)realloc(state->args, sizeof(MsgFmtArg) * (size_t)capacity);
         if (grown == nullptr) {
            MsgFmtError(state, "MsgFmtGetArg1: out of memory at arg %d", position);
            return -1;
         }
         memset(grown + state->maxArgs, 0,
                sizeof(MsgFmtArg) * (size_t)(capacity - state->maxArgs));
         state->args = grown;
         state->maxArgs = capacity;
      }
      state->numArgs = position;
   }

   int32_t kind = MFA_NONE;
   bool wide64 = lengthMod == 'l' || lengthMod == 'L' || lengthMod == 'j' ||
                 lengthMod == 't' || lengthMod == 'z';
   switch (conversion) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      kind = wide64 ? MFA_INT64 : MFA_INT32;
      break;
   case 'c': case 'C':
      kind = MFA_INT32;
      break;
   case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      if (lengthMod == 'L' || lengthMod == 'j') {
         MsgFmtError(state, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                     lengthMod, conversion, (int)posLength, pos, (int)typeLength, type);
         return -2;
      }
      kind = MFA_DOUBLE;
      break;
   case 'p':
      kind = MFA_POINTER;
      break;
   case 's':
      kind = lengthMod == 'l' || lengthMod == 'L' || lengthMod == 'j' ? MFA_WSTRING : MFA_STRING;
      break;
   case 'S':
      kind = MFA_WSTRING;
      break;
   case 'n':
      MsgFmtError(state, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                  (int)posLength, pos, (int)typeLength, type);
      return -2;
   default:
      return -2;  // the parser hands on conversion characters only
   }

   MsgFmtArg* arg = &state->args[position - 1];
   if (arg->type != MFA_NONE && arg->type != kind) {
      int oldKind = arg->type;
      MsgFmtError(state,
                  "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, new "
                  "type %d, pos \"%.*s\", type \"%.*s\"",
                  position, oldKind, kind, (int)posLength, pos, (int)typeLength, type);
      return -2;
   }
   arg->type = kind;
   if (kind == MFA_STRING || kind == MFA_WSTRING) {
      arg->p.precision = precision;
   }
   return 0;
}

bool MsgFmt_GetArgs(const char* format, va_list va, MsgFmtArg** args, int* numArgs,
                    char** error) {
   MsgFmtParseState state = {nullptr, 0, 0, nullptr};
   int status = MsgFmt_Parse(nullptr, MsgFmtGetArg1, &state, format);
   if (status < 0) {
      if (state.error == nullptr) {
         if (status == -2) {
            MsgFmtError(&state, "MsgFmt_GetArgs: error in format string");
         } else if (status == -1) {
            MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
         } else {
            MsgFmtError(&state, "MsgFmt_GetArgs: error %d", status);
         }
      }
      goto failed;
   }

   for (int i = 0; i < state.numArgs; i++) {
      MsgFmtArg* arg = &state.args[i];
      switch (arg->type) {
      case MFA_NONE:
         MsgFmtError(&state, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
         goto failed;
      case MFA_INT32:
         arg->v.signed32 = va_arg(va, int32_t);
         break;
      case MFA_INT64:
         arg->v.signed64 = va_arg(va, int64_t);
         break;
      case MFA_POINTER:
         arg->v.ptr = va_arg(va, void*);
         break;
      case MFA_DOUBLE:
         arg->v.float64 = va_arg(va, double);
         break;
      case MFA_STRING: {
         const char* text = va_arg(va, const char*);
         arg->v.string8char = nullptr;
         if (text != nullptr) {
            intptr_t precision = arg->p.precision;
            size_t length = precision >= 0 ? strnlen(text, (size_t)precision) : strlen(text);
            char* copy = (char*)malloc(length + 1);
            if (copy == nullptr) {
               MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
               goto failed;
            }
            memcpy(copy, text, length);
            copy[length] = '\0';
            arg->v.string8char = copy;
            int errorNumber = Err_String2Errno(text);
            if (errorNumber != -1) {
               arg->type = MFA_ERRNO_STRING;
               arg->e.type = MSGFMT_ERROR_POSIX;
               arg->e.number = errorNumber;
            }
         }
         break;
      }
      case MFA_WSTRING: {
         const int32_t* text = va_arg(va, const int32_t*);
         arg->v.string32 = nullptr;
         if (text != nullptr) {
            intptr_t precision = arg->p.precision;
            size_t length = 0;
            while ((precision < 0 || (intptr_t)length < precision) && text[length] != 0) {
               length++;
            }
            int32_t* copy = (int32_t*)malloc((length + 1) * sizeof(int32_t));
            if (copy == nullptr) {
               MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
               goto failed;
            }
            memcpy(copy, text, length * sizeof(int32_t));
            copy[length] = 0;
            arg->v.string32 = copy;
         }
         break;
      }
      default:
         BASE_NOT_REACHED();
      }
      arg->p.localString = nullptr;
   }

   if (args != nullptr) {
      *args = state.args;
   } else {
      MsgFmt_FreeArgs(state.args, state.numArgs);
      state.numArgs = 0;
   }
   *numArgs = state.numArgs;
   if (error != nullptr) {
      *error = nullptr;
   }
   return true;

failed:
   MsgFmt_FreeArgs(state.args, state.numArgs);
   if (error != nullptr) {
      *error = state.error;
   } else {
      free(state.error);
   }
   return false;
}

void MsgFmt_FreeArgs(MsgFmtArg* args, int numArgs) {
   if (args == nullptr) {
      return;
   }
   for (int i = 0; i < numArgs; i++) {
      switch (args[i].type) {
      case MFA_STRING:
      case MFA_ERRNO_STRING:
         free(args[i].v.string8char);
         break;
      case MFA_STRING16:
      case MFA_WSTRING:
         free(args[i].v.ptr);
         break;
      default:
         break;
      }
   }
   free(args);
}

MsgFmtArg* MsgFmt_CopyArgs(const MsgFmtArg* args, int numArgs) {
   if (numArgs <= 0) {
      return nullptr;
   }
   MsgFmtArg* copy = (MsgFmtArg*)malloc(sizeof(MsgFmtArg) * (size_t)numArgs);
   if (copy == nullptr) {
      return nullptr;
   }
   memcpy(copy, args, sizeof(MsgFmtArg) * (size_t)numArgs);
   for (int i = 0; i < numArgs; i++) {
      switch (copy[i].type) {
      case MFA_STRING:
      case MFA_ERRNO_STRING:
         if (args[i].v.string8char != nullptr) {
            copy[i].v.string8char = strdup(args[i].v.string8char);
            if (copy[i].v.string8char == nullptr) {
               // Only the records before i own their copies.
               MsgFmt_FreeArgs(copy, i);
               return nullptr;
            }
         }
         break;
      case MFA_STRING16:
      case MFA_WSTRING:
         BASE_NOT_IMPLEMENTED();
      default:
         break;
      }
   }
   return copy;
}

char* MsgFmt_Asprintf(size_t* length, const char* format, const MsgFmtArg* args,
                      int numArgs) {
   char* text = nullptr;
   int written = BsdFmt_FormatMessage(&text, format, args, numArgs);
   if (written < 0) {
      return nullptr;
   }
   if (length != nullptr) {
      *length = (size_t)written;
   }
   return text;
}
