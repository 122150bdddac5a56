// Captured printf arguments: a format is parsed, every argument position
// gets a kind, and the values are copied out of the variable argument list,
// so a message can be localised and formatted after its call has returned.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum MsgFmtArgKind : int32_t {
   MFA_NONE = 0,
   MFA_INT32 = 1,
   MFA_INT64 = 2,
   MFA_POINTER32 = 3,  // accepted by %p, never produced by the parser
   MFA_POINTER = 4,
   MFA_DOUBLE = 5,
   MFA_STRING = 6,        // 8-bit text
   MFA_STRING16 = 7,      // never produced by the parser
   MFA_WSTRING = 8,       // text of 32-bit characters
   MFA_ERRNO_STRING = 9,  // 8-bit text that is an errno description
};

enum { MSGFMT_ERROR_POSIX = 1 };

struct MsgFmtArg {
   int32_t type;
   union {
      int32_t signed32;
      int64_t signed64;
      uint32_t unsigned32;
      uint64_t unsigned64;
      double float64;
      void* ptr;
      char* string8char;
      int32_t* string32;
   } v;
   struct {
      int32_t type;
      int32_t number;
   } e;
   // A localised replacement text set by the message subsystem; while a
   // format is parsed it holds the precision of a string conversion.
   union {
      char* localString;
      intptr_t precision;
   } p;
};

static_assert(sizeof(MsgFmtArg) == 32, "argument record layout");

// Callbacks of MsgFmt_Parse: a negative result ends the parse with it.
typedef int MsgFmt_LitFunc(void* clientData, const char* text, int length);
typedef int MsgFmt_SpecFunc(void* clientData, const char* pos, unsigned int posLength,
                            const char* type, unsigned int typeLength);

// 0, or the first negative status (-2 for a malformed format).
int MsgFmt_Parse(MsgFmt_LitFunc* litFunc, MsgFmt_SpecFunc* specFunc, void* clientData,
                 const char* format);
// 0, or -2 for a bad conversion. lengthMod is one character ('\0' none).
int MsgFmt_ParseSpec(const char* pos, unsigned int posLength, const char* type,
                     unsigned int typeLength, int* position, int* flags, int* width,
                     int* precision, char* lengthMod, char* conversion);

// Captures the arguments of format. On failure *error is a new text the
// caller frees and the result is false.
bool MsgFmt_GetArgs(const char* format, va_list va, MsgFmtArg** args, int* numArgs,
                    char** error);
void MsgFmt_FreeArgs(MsgFmtArg* args, int numArgs);
// A deep copy, or null when memory runs out.
MsgFmtArg* MsgFmt_CopyArgs(const MsgFmtArg* args, int numArgs);
// New text of format filled from args, or null when formatting fails.
char* MsgFmt_Asprintf(size_t* length, const char* format, const MsgFmtArg* args, int numArgs);

// Parser state of MsgFmt_GetArgs.
struct MsgFmtParseState {
   MsgFmtArg* args;
   int numArgs;
   int maxArgs;
   char* error;
};

int MsgFmtGetArg1(void* clientData, const char* pos, unsigned int posLength, const char* type,
                  unsigned int typeLength);
void MsgFmtError(MsgFmtParseState* state, const char* format, ...)
   __attribute__((format(printf, 2, 3)));
