// Conversion helpers of the printf engine, shared with the message
// formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

// One piece of pending output.
struct BsdFmtIov {
   const char* base;
   size_t length;
};

enum { BSDFMT_PENDING_MAX = 8 };

// Output collected before it is copied into the sink.
struct BsdFmtPending {
   BsdFmtIov iov[BSDFMT_PENDING_MAX];
   int count;
   size_t total;
};

// Where the engine writes: a caller buffer (grows false) or its own block.
struct BsdFmtSink {
   char* buffer;
   size_t used;
   size_t capacity;
   bool grows;
   bool error;
};

// Moves the pending pieces into the sink; 0, or -1 when growing failed.
int BsdFmt_Flush(BsdFmtSink* sink, BsdFmtPending* pending);

// Digits of value: mode 2 gives ndigits significant digits, mode 3 ndigits
// digits after the point; trailing zeros are trimmed (one digit is kept).
// *decpt is the position of the decimal point, *sign 1 for a negative value,
// *end the end of the digits. Infinity and NaN give "inf" or "nan" and
// *decpt 9999. The caller frees the result (BsdFmt_FreeDigits); null when
// memory runs out.
char* BsdFmt_Dtoa(int mode, int ndigits, int* decpt, int* sign, char** end, double value);
void BsdFmt_FreeDigits(char* digits);

// As BsdFmt_Dtoa, into buffer (size bytes) instead of a new block: the first
// digit (somewhere in buffer, the digits NUL-terminated at *end), or null
// when they do not fit.
char* BsdFmt_DigitsInto(char* buffer, size_t size, int mode, int ndigits, int* decpt, int* sign,
                        char** end, double value);

// Writes expChar, the exponent's sign and at least two digits; the length.
int BsdFmt_Exponent(char* buffer, int exponent, int expChar);

// Writes the digits of value backwards, ending before end; the first digit.
char* BsdFmt_Ultoa(uint64_t value, char* end, int base, bool alternate, const char* digits,
                   bool grouping, char separator, const char* groups);

// The wide string as UTF-8 of at most byteLimit bytes (whole characters);
// a new block, or null when memory runs out.
char* BsdFmt_WcsToUtf8(const wchar_t* text, int byteLimit);

struct MsgFmtArg;

// The engine over a captured argument array instead of a variable argument
// list (see MsgFmt_Asprintf): the full output length and a new text in
// *output, or -1.
int BsdFmt_FormatMessage(char** output, const char* format, const MsgFmtArg* args,
                         int numArgs);
