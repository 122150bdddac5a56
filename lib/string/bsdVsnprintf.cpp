// The printf engine of the procedural libraries.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

#include "lib/misc/msgFmt.h"
#include "lib/string/bsdFmt.h"
#include "lib/string/hexDigits.h"
#include "lib/string/str.h"
#include "lib/string/utf8Cut.h"

namespace {

// Pad prints runs from this array in pieces of at most 16. It has static storage because queued
// output keeps pointers, not copies, until the next flush.
const char blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Besides padding, its first character serves as the single "0" before the decimal point of a
// number below one.
const char zeroes[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                         '0', '0', '0', '0', '0', '0', '0', '0'};
// A precision cuts this text like any other narrow string, so "%.3s" with a null pointer prints
// "(nu".
const char nullText[] = "(null)";

enum Flag {
   ALT = 0x1,
   LADJUST = 0x2,
   ZEROPAD = 0x4,
   GROUPING = 0x8,
};

enum Length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_J, LEN_T, LEN_Z };

// Kinds of arguments, recorded by position when a format uses positions.
enum ArgKind {
   // Must stay the zero value: the kinds table comes from calloc, and its untouched entries have
   // to read as unused.
   K_UNUSED,
   K_INT,
   K_UINT,
   K_LONG,
   K_ULONG,
   K_LLONG,
   K_ULLONG,
   K_SIZE,
   K_SSIZE,
   K_PTRDIFF,
   K_INTMAX,
   K_UINTMAX,
   K_DOUBLE,
   K_LONG_DOUBLE,
   K_WINT,
   K_STRING,
   K_WSTRING,
   K_VOIDP,
   K_P_SCHAR,
   K_P_SHORT,
   K_P_INT,
   K_P_LLONG,
};

// One argument value, wide enough for a long double.
union ArgValue {
   int i;
   unsigned int u;
   long l;
   unsigned long ul;
   long long ll;
   unsigned long long ull;
   size_t size;
   ssize_t ssize;
   ptrdiff_t ptrdiff;
   intmax_t intmax;
   uintmax_t uintmax;
   double d;
   long double ld;
   wint_t wint;
   const char* string;
   const wchar_t* wstring;
   void* pointer;
};

// One % conversion as written in the format.
struct Spec {
   int flags = 0;
   // '\0' means no sign character for non-negative numbers; a negative number gets '-' whatever is
   // stored here.
   char sign = '\0';
   int width = 0;
   int widthArg = 0;  // 0: none; -1: next argument; N: argument N
   // -1 means no precision was written, which differs from 0: "%d" prints the value 0 as "0",
   // while "%.0d" prints no digits for it.
   int prec = -1;
   int precArg = 0;
   // 1-based position from "N$", or 0 when the conversion takes the next argument.
   int argPos = 0;
   Length length = LEN_NONE;
   char conv = '\0';
};

// PARSE_END means the format ran out inside a conversion. PARSE_OVERFLOW means a width, precision
// or position was larger than an int.
enum ParseResult { PARSE_OK, PARSE_END, PARSE_OVERFLOW };

// Reads decimal digits; false when they overflow an int.
bool ReadNumber(const char*& p, int* value) {
   long long n = 0;
   while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p - '0');
      // The test runs after every digit, so n never exceeds INT_MAX * 10 + 9 and cannot overflow a
      // long long. 2147483647 passes, 2147483648 fails.
      if (n > INT_MAX) {
         return false;
      }
      p++;
   }
   *value = (int)n;
   return true;
}

// "N$" at p: its position, or 0 (p unchanged) when there is none.
int ReadPosition(const char*& p) {
   // Works on a copy so that a failed match consumes nothing. In "%*5d" the 5 is read, no '$'
   // follows, and the caller sees the 5 again.
   const char* q = p;
   int n = 0;
   if (*q < '1' || *q > '9' || !ReadNumber(q, &n) || *q != '$') {
      return 0;
   }
   p = q + 1;
   return n;
}

// Expects p just past the '%' and leaves it just past the conversion character. Flags, width,
// precision and length are accepted in any order and the loop ends at the first character that is
// none of them. Both the positional scan and Run parse through here, so they agree on where each
// conversion ends.
ParseResult ParseSpec(const char*& p, Spec* spec) {
   for (;;) {
      char ch = *p++;
      switch (ch) {
      case ' ':
         // '+' wins over a blank in either order: it overwrites the sign, while the blank is
         // stored only if nothing is there yet.
         if (spec->sign == '\0') {
            spec->sign = ' ';
         }
         break;
      case '#':
         spec->flags |= ALT;
         break;
      case '*': {
         int position = ReadPosition(p);
         spec->widthArg = position != 0 ? position : -1;
         break;
      }
      case '-':
         spec->flags |= LADJUST;
         break;
      case '+':
         spec->sign = '+';
         break;
      case '\'':
         spec->flags |= GROUPING;
         break;
      case '.':
         if (*p == '*') {
            p++;
            int position = ReadPosition(p);
            spec->precArg = position != 0 ? position : -1;
         } else if (!ReadNumber(p, &spec->prec)) {
            return PARSE_OVERFLOW;
         }
         break;
      // Reached only for a zero that does not continue a number. In "%05d" the 0 is the flag and 5
      // the width; in "%10d" the whole 10 is read by the next case.
      case '0':
         spec->flags |= ZEROPAD;
         break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
      case '9': {
         int n;
         // Steps back so that ReadNumber sees the first digit too. Only the character after the
         // number tells its role: "%2$8d" gives position 2, then width 8.
         p--;
         if (!ReadNumber(p, &n)) {
            return PARSE_OVERFLOW;
         }
         if (*p == '$') {
            p++;
            spec->argPos = n;
         } else {
            spec->width = n;
         }
         break;
      }
      case 'h':
         if (*p == 'h') {
            p++;
            spec->length = LEN_HH;
         } else {
            spec->length = LEN_H;
         }
         break;
      case 'l':
         if (*p == 'l') {
            p++;
            spec->length = LEN_LL;
         } else {
            spec->length = LEN_L;
         }
         break;
      case 'L':
      // Sharing LEN_LL lets one length serve both families: "%Ld" reads a long long and "%Lf" a
      // long double.
      case 'q':
         spec->length = LEN_LL;
         break;
      case 'j':
         spec->length = LEN_J;
         break;
      case 't':
         spec->length = LEN_T;
         break;
      case 'z':
      case 'Z':
         spec->length = LEN_Z;
         break;
      case 'I':
         // "I64" is a 64-bit length and "I32" the plain int; a lone 'I' is pointer-sized, like
         // 'z'. Reading p[1] is fine because p[0] was already found not to be the terminator.
         if (p[0] == '6' && p[1] == '4') {
            p += 2;
            spec->length = LEN_LL;
         } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
            spec->length = LEN_NONE;
         } else {
            spec->length = LEN_Z;
         }
         break;
      case '\0':
         // Puts p back on the terminator, so a caller that goes on from p cannot run past the end
         // of the format.
         p--;
         return PARSE_END;
      default:
         spec->conv = ch;
         return PARSE_OK;
      }
   }
}

ArgKind SignedKind(Length length) {
   switch (length) {
   case LEN_L: return K_LONG;
   case LEN_LL: return K_LLONG;
   case LEN_J: return K_INTMAX;
   case LEN_T: return K_PTRDIFF;
   case LEN_Z: return K_SSIZE;
   // char and short arguments are promoted to int when passed through "...", so hh and h are
   // fetched as int and narrowed later in Convert.
   default: return K_INT;
   }
}

ArgKind UnsignedKind(Length length) {
   switch (length) {
   case LEN_L: return K_ULONG;
   case LEN_LL: return K_ULLONG;
   case LEN_J: return K_UINTMAX;
   case LEN_T: return K_PTRDIFF;
   case LEN_Z: return K_SIZE;
   default: return K_UINT;
   }
}

// The kind of argument a conversion consumes (K_UNUSED for none).
ArgKind ConversionKind(const Spec& spec) {
   switch (spec.conv) {
   case 'd': case 'i': return SignedKind(spec.length);
   case 'D': return K_LONG;
   case 'o': case 'u': case 'x': case 'X': return UnsignedKind(spec.length);
   case 'O': case 'U': return K_ULONG;
   case 'c': return spec.length == LEN_L ? K_WINT : K_INT;
   case 'C': return K_WINT;
   case 's': return spec.length == LEN_L ? K_WSTRING : K_STRING;
   case 'S': return K_WSTRING;
   case 'p': return K_VOIDP;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      return spec.length == LEN_LL ? K_LONG_DOUBLE : K_DOUBLE;
   case 'n':
      switch (spec.length) {
      case LEN_HH: return K_P_SCHAR;
      case LEN_H: return K_P_SHORT;
      case LEN_NONE: return K_P_INT;
      default: return K_P_LLONG;
      }
   default: return K_UNUSED;
   }
}

// A piece of a formatted field: text, or a run of one padding character.
struct Segment {
   const char* text;
   size_t length;
   // For a run, text is unused and may be null; length is then the number of padding characters.
   char pad;  // '\0' for text, else the padding character
};

// Formats one string. Run queues the literal text and hands each parsed conversion to Convert,
// which gets its value through Get and lays it out with EmitField. That goes through Print and Pad
// into a list of pointers, which Flush passes to the sink. Since the list holds pointers, a
// conversion must flush before its local buffers or heap blocks go away. An instance is meant for
// one Run, as its counters and positions are not reset.
class Engine {
public:
   Engine(BsdFmtSink* sink, va_list args) : _sink(sink), _haveList(true) {
      // The engine reads from its own copy, which the destructor ends, so the caller's list stays
      // where it was.
      va_copy(_args, args);
      Init();
   }

   // Message mode: the values come from a captured argument array.
   Engine(BsdFmtSink* sink, const MsgFmtArg* msgArgs, int msgCount)
      : _sink(sink), _haveList(false), _msgArgs(msgArgs), _msgCount(msgCount) {
      Init();
   }

   void Init() {
      _pending.count = 0;
      _pending.total = 0;
   }

   // The current locale's decimal point, thousands separator and grouping,
   // read once per call, when the first conversion that uses them comes.
   void NeedLocale() {
      if (_haveLocale) {
         return;
      }
      _haveLocale = true;
      struct lconv* locale = localeconv();
      _decimalPoint = locale->decimal_point[0] != '\0' ? locale->decimal_point[0] : '.';
      _separator = locale->thousands_sep[0];
      _grouping = locale->grouping;
      // An empty grouping string is the single sign for "do not group", so later code tests only
      // its first character. Without a separator there is nothing to insert, even if the locale
      // gives group sizes.
      if (_separator == '\0' || _grouping == nullptr || _grouping[0] == '\0') {
         _grouping = "";
      }
   }

   ~Engine() {
      if (_haveList) {
         va_end(_args);
      }
      // The table is null, the embedded array or a heap block; only the last may be freed, and
      // free accepts null.
      if (_table != _smallTable) {
         free(_table);
      }
      free(_kinds);
   }

   // A copy would free the same blocks twice, and its _table could point into the other object's
   // _smallTable.
   Engine(const Engine&) = delete;
   Engine& operator=(const Engine&) = delete;

   // The full output length, or -1.
   int Run(const char* format);

private:
   void Print(const char* text, size_t length);
   void Pad(long long count, const char* run);
   void Flush() {
      if (BsdFmt_Flush(_sink, &_pending) != 0) {
         _failed = true;
      }
   }

   bool CollectPositionalArguments(const char* format);
   void RecordKind(int position, ArgKind kind);
   ArgValue Fetch(ArgKind kind, int position);
   ArgValue FetchFromList(ArgKind kind);
   // The value of a conversion or star (position 0: the running one); in
   // message mode false when the record is missing or does not fit.
   bool Get(const Spec& spec, ArgKind kind, int position, bool star, ArgValue* out);
   bool GetMessageArg(const Spec& spec, ArgKind kind, int position, bool star, ArgValue* out);

   bool Convert(Spec& spec);
   void EmitField(const Spec& spec, char sign, const char* prefix, int dprec,
                  const Segment* segments, int count);
   bool ConvertFloat(Spec& spec);

   BsdFmtSink* _sink;
   // Queued pieces of output: pointers and lengths only, so the text must stay alive and unchanged
   // until Flush.
   BsdFmtPending _pending;
   bool _haveList;
   va_list _args;
   // Characters produced so far, counted when queued, whether or not the sink has room for them.
   // This gives both the return value and what %n stores.
   long long _count = 0;
   bool _failed = false;
   bool _haveLocale = false;
   char _decimalPoint = '.';
   char _separator = '\0';
   const char* _grouping = "";

   ArgKind* _kinds = nullptr;
   int _kindsSize = 0;
   // Highest position recorded by the scan, and the last valid index of _table.
   int _highest = 0;
   // Positions start at 1, so slot 0 is idle and formats with up to seven arguments need no
   // allocation.
   ArgValue _smallTable[8];
   // Non-null only when the format uses positions on an argument list; Fetch takes this as its
   // mode switch.
   ArgValue* _table = nullptr;
   // The running 1-based position, used with the table or the message array. A plain argument list
   // keeps its own place and leaves this alone.
   int _next = 1;

   const MsgFmtArg* _msgArgs = nullptr;
   int _msgCount = 0;
};

void Engine::Print(const char* text, size_t length) {
   if (length == 0 || _failed) {
      return;
   }
   _pending.iov[_pending.count].base = text;
   _pending.iov[_pending.count].length = length;
   _pending.count++;
   _pending.total += length;
   _count += (long long)length;
   // Flushing as soon as the last slot fills means the store above needs no check for room.
   if (_pending.count == BSDFMT_PENDING_MAX) {
      Flush();
   }
}

void Engine::Pad(long long count, const char* run) {
   // A count of zero or less prints nothing, so callers can pass a difference without testing it.
   // 40 goes out as 16, 16 and 8.
   while (count > 0) {
      size_t n = count > 16 ? 16 : (size_t)count;
      Print(run, n);
      count -= (long long)n;
   }
}

void Engine::RecordKind(int position, ArgKind kind) {
   if (position >= _kindsSize) {
      // Doubles, or jumps straight to the needed size if that is larger: from 8 entries, position
      // 8 gives 16 and position 100 gives 101.
      int size = _kindsSize * 2 > position + 1 ? _kindsSize * 2 : position + 1;
      ArgKind* kinds = (ArgKind*)realloc(_kinds, sizeof(ArgKind) * (size_t)size);
      if (kinds == nullptr) {
         abort();
      }
      // realloc leaves the new part uninitialised, and gaps between named positions have to read
      // as unused.
      for (int i = _kindsSize; i < size; i++) {
         kinds[i] = K_UNUSED;
      }
      _kinds = kinds;
      _kindsSize = size;
   }
   // When a format names one position several times, the kind recorded last decides how it is
   // fetched.
   _kinds[position] = kind;
   if (position > _highest) {
      _highest = position;
   }
}

// Scans the whole format once, records the kind of every argument by
// position and fetches them all in position order. False when the format
// uses no positions (the arguments are then read as the format goes).
bool Engine::CollectPositionalArguments(const char* format) {
   _kindsSize = 8;
   _kinds = (ArgKind*)calloc((size_t)_kindsSize, sizeof(ArgKind));
   if (_kinds == nullptr) {
      abort();
   }
   bool positional = false;
   int next = 1;
   const char* p = format;
   for (;;) {
      p = strchr(p, '%');
      if (p == nullptr) {
         break;
      }
      p++;
      Spec spec;
      // Stops at the same point where Run will stop, so everything recorded is what the
      // conversions before it need.
      if (ParseSpec(p, &spec) != PARSE_OK) {
         break;
      }
      if (spec.argPos != 0 || spec.widthArg > 0 || spec.precArg > 0) {
         positional = true;
      }
      // Width, precision, then value: Convert consumes them in this order, and the running
      // position here must advance in step with it.
      if (spec.widthArg > 0) {
         RecordKind(spec.widthArg, K_INT);
      } else if (spec.widthArg < 0) {
         RecordKind(next++, K_INT);
      }
      if (spec.precArg > 0) {
         RecordKind(spec.precArg, K_INT);
      } else if (spec.precArg < 0) {
         RecordKind(next++, K_INT);
      }
      ArgKind kind = ConversionKind(spec);
      if (kind != K_UNUSED) {
         if (spec.argPos != 0) {
            RecordKind(spec.argPos, kind);
            // A positioned value moves the running position: in "%2$d %d" the second conversion
            // takes argument 3. Convert repeats this rule when it fetches.
            next = spec.argPos + 1;
         } else {
            RecordKind(next++, kind);
         }
      }
   }
   if (!positional) {
      free(_kinds);
      // Cleared so that the destructor does not free it again. No argument has been read yet, so
      // the list can still be read in sequence.
      _kinds = nullptr;
      return false;
   }
   if (_highest > 7) {
      _table = (ArgValue*)calloc((size_t)_highest + 1, sizeof(ArgValue));
      if (_table == nullptr) {
         abort();
      }
   } else {
      _table = _smallTable;
   }
   for (int i = 1; i <= _highest; i++) {
      // A list can only be stepped through in order, so a position the format never names must
      // still be read. Its type is unknown and it is taken as an int.
      _table[i] = FetchFromList(_kinds[i] == K_UNUSED ? K_INT : _kinds[i]);
   }
   return true;
}

ArgValue Engine::FetchFromList(ArgKind kind) {
   ArgValue v;
   // Clears the start of the union so that a narrow member does not leave the bytes after it
   // undefined.
   v.ull = 0;
   switch (kind) {
   case K_UNUSED:
   case K_INT: v.i = va_arg(_args, int); break;
   case K_UINT: v.u = va_arg(_args, unsigned int); break;
   case K_LONG: v.l = va_arg(_args, long); break;
   case K_ULONG: v.ul = va_arg(_args, unsigned long); break;
   case K_LLONG: v.ll = va_arg(_args, long long); break;
   case K_ULLONG: v.ull = va_arg(_args, unsigned long long); break;
   case K_SIZE: v.size = va_arg(_args, size_t); break;
   case K_SSIZE: v.ssize = va_arg(_args, ssize_t); break;
   case K_PTRDIFF: v.ptrdiff = va_arg(_args, ptrdiff_t); break;
   case K_INTMAX: v.intmax = va_arg(_args, intmax_t); break;
   case K_UINTMAX: v.uintmax = va_arg(_args, uintmax_t); break;
   case K_DOUBLE: v.d = va_arg(_args, double); break;
   case K_LONG_DOUBLE: v.ld = va_arg(_args, long double); break;
   case K_WINT: v.wint = va_arg(_args, wint_t); break;
   case K_STRING: v.string = va_arg(_args, const char*); break;
   case K_WSTRING: v.wstring = va_arg(_args, const wchar_t*); break;
   // Covers %p and the four pointer kinds of %n, all fetched as a void pointer.
   default: v.pointer = va_arg(_args, void*); break;
   }
   return v;
}

// position 0: the next argument.
ArgValue Engine::Fetch(ArgKind kind, int position) {
   // Without a table the format has no positions, so the position can be ignored and the list read
   // in sequence.
   if (_table == nullptr) {
      return FetchFromList(kind);
   }
   if (position == 0) {
      position = _next++;
   }
   // Positions beyond the table give a zero value rather than a read past its end.
   if (position > _highest) {
      ArgValue none;
      none.ull = 0;
      return none;
   }
   return _table[position];
}

bool Engine::Get(const Spec& spec, ArgKind kind, int position, bool star, ArgValue* out) {
   if (_haveList) {
      *out = Fetch(kind, position);
      return true;
   }
   return GetMessageArg(spec, kind, position, star, out);
}

// A conversion with a position sets the running position to it; a star with
// one leaves the running position alone; everything else takes the running
// position and advances it. The record's kind must fit the conversion.
bool Engine::GetMessageArg(const Spec& spec, ArgKind kind, int position, bool star,
                           ArgValue* out) {
   int index = position;
   if (position == 0) {
      index = _next++;
   } else if (!star) {
      _next = position + 1;
   }
   // Positions are 1-based and the array is 0-based. A format that asks for more records than were
   // captured fails here, and Run then returns -1.
   if (index < 1 || index > _msgCount) {
      return false;
   }
   const MsgFmtArg& arg = _msgArgs[index - 1];
   out->ull = 0;
   // A star takes only a 32-bit record, because Convert reads the width or precision back as an
   // int.
   if (star) {
      if (arg.type != MFA_INT32) {
         return false;
      }
      out->i = arg.v.signed32;
      return true;
   }
   switch (kind) {
   case K_INT:
   case K_UINT:
      if (arg.type != MFA_INT32) {
         return false;
      }
      out->i = arg.v.signed32;
      return true;
   case K_LONG:
   case K_ULONG:
   case K_PTRDIFF:
   case K_SSIZE:
   case K_SIZE:
      // l, t, z take either width; a 32-bit value keeps its signedness.
      if (arg.type == MFA_INT64) {
         out->ll = arg.v.signed64;
      } else if (arg.type == MFA_INT32) {
         bool isSigned = kind == K_LONG || kind == K_PTRDIFF || kind == K_SSIZE;
         // A 32-bit record holding -1 prints as -1 with "%ld" but as 4294967295 with "%lu".
         out->ll = isSigned ? (long long)arg.v.signed32 : (long long)arg.v.unsigned32;
      } else {
         return false;
      }
      return true;
   case K_LLONG:
   case K_ULLONG:
   case K_INTMAX:
   case K_UINTMAX:
      // Unlike l, t and z, these lengths accept no 32-bit record; "%lld" on one makes the whole
      // format fail.
      if (arg.type != MFA_INT64) {
         return false;
      }
      out->ll = arg.v.signed64;
      return true;
   case K_WINT:
      if (arg.type != MFA_INT32) {
         return false;
      }
      out->wint = (wint_t)arg.v.signed32;
      return true;
   case K_DOUBLE:
      if (arg.type != MFA_DOUBLE) {
         return false;
      }
      out->d = arg.v.float64;
      return true;
   case K_VOIDP:
      if (arg.type == MFA_POINTER) {
         out->pointer = arg.v.ptr;
      } else if (arg.type == MFA_POINTER32) {
         // Widened as an unsigned number, so a 32-bit pointer with its top bit set is not
         // sign-extended.
         out->pointer = (void*)(uintptr_t)arg.v.unsigned32;
      } else {
         return false;
      }
      return true;
   case K_STRING: {
      if (arg.type != MFA_STRING && arg.type != MFA_ERRNO_STRING) {
         return false;
      }
      // A localised text, when present, takes precedence over the captured string and is used as
      // it is, without the marker check below.
      if (arg.p.localString != nullptr) {
         out->string = arg.p.localString;
         return true;
      }
      const char* text = arg.v.string8char;
      // A text that carries a catalogue id prints its default text.
      static const char idMarker[] = "@&!*@*@(";
      // The text after the closing parenthesis is what prints: the marker, an id, ')' and then
      // "Disk full" gives "Disk full". If the parenthesis is missing the string is printed whole,
      // and a null stays null for Convert to replace.
      if (text != nullptr && strncmp(text, idMarker, sizeof idMarker - 1) == 0) {
         const char* close = strchr(text + sizeof idMarker - 1, ')');
         if (close != nullptr) {
            text = close + 1;
         }
      }
      out->string = text;
      return true;
   }
   case K_WSTRING:
      if (arg.type != MFA_WSTRING) {
         return false;
      }
      static_assert(sizeof(wchar_t) == sizeof(int32_t), "32-bit wide characters");
      out->wstring = (const wchar_t*)arg.v.string32;
      return true;
   default:
      (void)spec;
      return false;  // long double and %n have no captured form
   }
}

// Lays out a field as left blanks, sign, prefix, zero padding, precision zeros, segments, right
// blanks. dprec is the minimum number of digits; 0 or -1 asks for none. It only queues, so the
// caller must flush while the segments' text is still alive.
void Engine::EmitField(const Spec& spec, char sign, const char* prefix, int dprec,
                       const Segment* segments, int count) {
   long long size = 0;
   for (int i = 0; i < count; i++) {
      size += (long long)segments[i].length;
   }
   long long realSize = dprec > size ? dprec : size;
   if (sign != '\0') {
      realSize++;
   }
   size_t prefixLength = prefix != nullptr ? strlen(prefix) : 0;
   realSize += (long long)prefixLength;
   // Negative when the content is wider than the field, and Pad then prints nothing. For "%8.3d"
   // with 5 the content counts as 3, so 5 blanks come before "005".
   long long padding = spec.width - realSize;

   if ((spec.flags & (LADJUST | ZEROPAD)) == 0) {
      Pad(padding, blanks);
   }
   if (sign != '\0') {
      // Pending output keeps pointers until the caller flushes, after this
      // frame (and the parameter) is gone: point at static text instead.
      Print(sign == '-' ? "-" : (sign == '+' ? "+" : " "), 1);
   }
   Print(prefix, prefixLength);
   // Zeros go after the sign and prefix: "%+06d" with 42 prints "+00042". With both flags set
   // LADJUST wins, and the padding becomes blanks on the right.
   if ((spec.flags & (LADJUST | ZEROPAD)) == ZEROPAD) {
      Pad(padding, zeroes);
   }
   Pad(dprec - size, zeroes);
   for (int i = 0; i < count; i++) {
      if (segments[i].pad == '\0') {
         Print(segments[i].text, segments[i].length);
      } else {
         Pad((long long)segments[i].length, segments[i].pad == '0' ? zeroes : blanks);
      }
   }
   if ((spec.flags & LADJUST) != 0) {
      Pad(padding, blanks);
   }
}

bool Engine::ConvertFloat(Spec& spec) {
   ArgValue arg;
   if (!Get(spec, spec.length == LEN_LL ? K_LONG_DOUBLE : K_DOUBLE, spec.argPos, false, &arg)) {
      return false;
   }
   // A long double is narrowed to double here, so its extra precision and range do not reach the
   // output.
   double value = spec.length == LEN_LL ? (double)arg.ld : arg.d;
   bool upper = spec.conv == 'E' || spec.conv == 'F' || spec.conv == 'G';
   bool general = spec.conv == 'g' || spec.conv == 'G';
   char expChar = '\0';
   int mode;
   int prec = spec.prec;
   switch (spec.conv) {
   case 'e':
   case 'E':
      expChar = spec.conv;
      // In mode 2 the count is of significant digits, so the one before the point is added: six
      // decimals by default makes 7, and "%.2e" asks for 3.
      prec = prec < 0 ? 7 : prec + 1;
      mode = 2;
      break;
   case 'f':
   case 'F':
      // In mode 3 the count is of digits after the decimal point, so the precision is passed
      // unchanged.
      prec = prec < 0 ? 6 : prec;
      mode = 3;
      break;
   default:
      expChar = upper ? 'E' : 'e';
      prec = prec < 0 ? 6 : (prec == 0 ? 1 : prec);
      mode = 2;
      break;
   }

   int expt;
   int negative;
   char* end;
   // The digits of every usual precision fit on the stack; only a very long
   // fixed or exponent form needs a block of its own.
   char digitBuffer[400];
   char* ownDigits = nullptr;
   char* digits =
      BsdFmt_DigitsInto(digitBuffer, sizeof digitBuffer, mode, prec, &expt, &negative, &end, value);
   if (digits == nullptr) {
      // ownDigits is set only here, so the release calls below never receive the stack buffer.
      digits = ownDigits = BsdFmt_Dtoa(mode, prec, &expt, &negative, &end, value);
      if (digits == nullptr) {
         return false;
      }
   }
   NeedLocale();
   char sign = negative ? '-' : spec.sign;
   // Each layout below adds at most five segments.
   Segment segments[10];
   int count = 0;

   // 9999 in place of an exponent marks infinity or not-a-number, told apart by the first
   // character. Zero padding is dropped, so "%06f" of infinity is three blanks and "inf"; a sign
   // is still printed.
   if (expt == 9999) {
      const char* text = digits[0] == 'n' ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
      spec.flags &= ~ZEROPAD;
      segments[count++] = Segment{text, 3, '\0'};
      EmitField(spec, sign, nullptr, 0, segments, count);
      Flush();
      BsdFmt_FreeDigits(ownDigits);
      return !_failed;
   }

   // The digits carry no decimal point: expt says how many stand before it. 123.45 is "12345" with
   // expt 3, and 0.0012 is "12" with expt -2. Trailing zeros may be absent, so the layouts below
   // fill them in.
   int ndig = (int)(end - digits);
   bool alt = (spec.flags & ALT) != 0;
   if (general) {
      // Picks the fixed form for %g while the printed exponent, expt - 1, is at least -4 and below
      // the precision. 0.0001 has expt -3 and stays fixed; 1234567 has expt 7, above the default
      // 6, and becomes 1.23457e+06.
      if (expt > -4 && expt <= prec) {
         expChar = '\0';
         // From here prec counts decimals. 0.0001 has one digit, so 1 - (-3) gives 4 decimals.
         // 100000 gives 1 - 6, which is raised to 0. With '#' the full precision is used, which
         // keeps trailing zeros.
         prec = (alt ? prec : ndig) - expt;
         if (prec < 0) {
            prec = 0;
         }
      } else if (!alt) {
         prec = ndig;
      }
   }

   char expText[16];
   char groupedLead[1024];
   if (expChar != '\0') {
      int expLength = BsdFmt_Exponent(expText, expt - 1, expChar);
      segments[count++] = Segment{digits, 1, '\0'};
      // Here prec counts significant digits, the first included. "%.3e" of 1.5 has prec 4 and two
      // digits, so "1", ".", "5" and two zeros are queued before the exponent.
      if (prec > 1 || alt) {
         segments[count++] = Segment{&_decimalPoint, 1, '\0'};
         segments[count++] = Segment{digits + 1, (size_t)(ndig > 1 ? ndig - 1 : 0), '\0'};
         if (prec > ndig) {
            segments[count++] = Segment{nullptr, (size_t)(prec - ndig), '0'};
         }
      }
      segments[count++] = Segment{expText, (size_t)expLength, '\0'};
   } else if (expt <= 0) {
      segments[count++] = Segment{zeroes, 1, '\0'};
      if (prec > 0 || alt) {
         segments[count++] = Segment{&_decimalPoint, 1, '\0'};
      }
      // Zeros between the point and the first digit, limited to the precision so that a tiny
      // number cannot print more decimals than asked for.
      int leading = -expt < prec ? -expt : prec;
      if (leading > 0) {
         segments[count++] = Segment{nullptr, (size_t)leading, '0'};
      }
      int rest = prec - leading;
      int shown = ndig < rest ? ndig : rest;
      segments[count++] = Segment{digits, (size_t)shown, '\0'};
      if (rest > shown) {
         segments[count++] = Segment{nullptr, (size_t)(rest - shown), '0'};
      }
   } else {
      int lead = expt;
      if ((spec.flags & GROUPING) != 0 && _grouping[0] != '\0') {
         // The integer digits with separators, built backwards.
         char* out = groupedLead + sizeof groupedLead;
         const char* groups = _grouping;
         int inGroup = 0;
         for (int i = lead - 1; i >= 0; i--) {
            *--out = i < ndig ? digits[i] : '0';
            // No separator goes before the first digit, as i is then 0. A size of CHAR_MAX stops
            // the grouping for all digits further left.
            if (i > 0 && *groups != CHAR_MAX && *groups > 0 && ++inGroup == *groups) {
               *--out = _separator;
               inGroup = 0;
               // The last group size repeats for the rest of the number: a lone size of 3 turns
               // 1234567 into 1,234,567.
               if (groups[1] != '\0') {
                  groups++;
               }
            }
         }
         segments[count++] =
            Segment{out, (size_t)(groupedLead + sizeof groupedLead - out), '\0'};
      } else {
         int shown = ndig < lead ? ndig : lead;
         segments[count++] = Segment{digits, (size_t)shown, '\0'};
         // Large round numbers arrive without their trailing zeros: 1000 is "1" with expt 4, so
         // three zeros are added.
         if (lead > shown) {
            segments[count++] = Segment{nullptr, (size_t)(lead - shown), '0'};
         }
      }
      if (prec > 0 || alt) {
         segments[count++] = Segment{&_decimalPoint, 1, '\0'};
      }
      // Digits left over for the decimals. 1500.25 with "%.3f" has six digits and lead 4, so "25"
      // is shown and one zero added.
      int available = ndig > lead ? ndig - lead : 0;
      int shown = available < prec ? available : prec;
      segments[count++] = Segment{digits + (ndig > lead ? lead : ndig), (size_t)shown, '\0'};
      if (prec > shown) {
         segments[count++] = Segment{nullptr, (size_t)(prec - shown), '0'};
      }
   }
   EmitField(spec, sign, nullptr, 0, segments, count);
   // Must come before the digits are released and before this frame ends: the queue still points
   // at the digits, expText and groupedLead.
   Flush();
   BsdFmt_FreeDigits(ownDigits);
   return !_failed;
}

// Takes the star values first, then the conversion's own value, in argument order. False means the
// whole format fails and Run returns -1.
bool Engine::Convert(Spec& spec) {
   if (spec.widthArg != 0) {
      ArgValue star;
      if (!Get(spec, K_INT, spec.widthArg > 0 ? spec.widthArg : 0, true, &star)) {
         return false;
      }
      int width = star.i;
      if (width < 0) {
         // INT_MIN has no positive counterpart in an int, so it is refused. Any other negative
         // width means left adjustment: -6 acts like "%-6d".
         if (width == INT_MIN) {
            return false;
         }
         spec.flags |= LADJUST;
         width = -width;
      }
      spec.width = width;
   }
   if (spec.precArg != 0) {
      ArgValue star;
      if (!Get(spec, K_INT, spec.precArg > 0 ? spec.precArg : 0, true, &star)) {
         return false;
      }
      int prec = star.i;
      // A negative precision from a star counts as none given, so -1 stands for all of them.
      spec.prec = prec < 0 ? -1 : prec;
   }
   // Only table mode needs this, since GetMessageArg moves the running position itself. It comes
   // after the stars, matching the order of the positional scan.
   if (_table != nullptr && spec.argPos != 0 && ConversionKind(spec) != K_UNUSED) {
      // Fetch below reads the positioned value itself.
      _next = spec.argPos + 1;
   }

   // Digits are built backwards from the end. 64 bits need at most 22 octal digits, or 20 decimal
   // ones plus separators, so 128 bytes are ample.
   char buffer[128];
   char* bufferEnd = buffer + sizeof buffer;
   Segment segment{nullptr, 0, '\0'};
   char sign = '\0';
   const char* prefix = nullptr;
   int dprec = 0;
   uint64_t value = 0;
   int base = 10;
   const char* xdigs = kHexDigitsLower;
   bool groupDigits = false;
   char conv = spec.conv;

   switch (conv) {
   case 'D':
      // Forces the length before the fetch, so that the kind asked for and the union member read
      // below agree with ConversionKind.
      spec.length = LEN_L;
      conv = 'd';
      [[fallthrough]];
   case 'd':
   case 'i': {
      ArgValue arg;
      if (!Get(spec, SignedKind(spec.length), spec.argPos, false, &arg)) {
         return false;
      }
      int64_t v;
      switch (spec.length) {
      // Narrows the promoted int back to the written type: "%hhd" with 300 prints 44.
      case LEN_HH: v = (signed char)arg.i; break;
      case LEN_H: v = (short)arg.i; break;
      case LEN_L: v = arg.l; break;
      case LEN_LL: v = arg.ll; break;
      case LEN_J: v = arg.intmax; break;
      case LEN_T: v = arg.ptrdiff; break;
      case LEN_Z: v = arg.ssize; break;
      default: v = arg.i; break;
      }
      if (v < 0) {
         // Negates in unsigned arithmetic, because the smallest int64_t has no positive
         // counterpart; it comes out correctly as 9223372036854775808.
         value = (uint64_t)0 - (uint64_t)v;
         sign = '-';
      } else {
         value = (uint64_t)v;
         sign = spec.sign;
      }
      groupDigits = (spec.flags & GROUPING) != 0;
      goto number;
   }
   case 'O':
      spec.length = LEN_L;
      conv = 'o';
      [[fallthrough]];
   case 'o':
      base = 8;
      goto unsignedValue;
   case 'U':
      spec.length = LEN_L;
      conv = 'u';
      [[fallthrough]];
   case 'u':
      groupDigits = (spec.flags & GROUPING) != 0;
      goto unsignedValue;
   case 'X':
      xdigs = kHexDigitsUpper;
      [[fallthrough]];
   case 'x':
      base = 16;
   // Shared by o, u, x and X. The sign stays '\0', so the '+' and blank flags have no effect on
   // unsigned conversions.
   unsignedValue: {
      ArgValue arg;
      if (!Get(spec, UnsignedKind(spec.length), spec.argPos, false, &arg)) {
         return false;
      }
      switch (spec.length) {
      case LEN_HH: value = (unsigned char)arg.u; break;
      case LEN_H: value = (unsigned short)arg.u; break;
      case LEN_L: value = arg.ul; break;
      case LEN_LL: value = arg.ull; break;
      case LEN_J: value = arg.uintmax; break;
      case LEN_T: value = (uint64_t)arg.ptrdiff; break;
      case LEN_Z: value = arg.size; break;
      default: value = arg.u; break;
      }
      // Zero gets no prefix: "%#x" of 0 prints "0". The octal '#' form is handled by BsdFmt_Ultoa
      // instead.
      if (base == 16 && (spec.flags & ALT) != 0 && value != 0) {
         prefix = conv == 'X' ? "0X" : "0x";
      }
      goto number;
   }
   case 'p':
   {
      ArgValue arg;
      if (!Get(spec, K_VOIDP, spec.argPos, false, &arg)) {
         return false;
      }
      value = (uintptr_t)arg.pointer;
   }
      base = 16;
      xdigs = kHexDigitsUpper;
      // Pointers print as bare upper-case hexadecimal digits, even when '#' is given.
      spec.flags &= ~ALT;
      goto number;
   number: {
      // A precision on an integer turns off the 0 flag: "%08.3d" with 5 pads with five blanks,
      // then prints "005".
      if (spec.prec >= 0) {
         spec.flags &= ~ZEROPAD;
      }
      dprec = spec.prec;
      char* start = bufferEnd;
      // Must run before _grouping and _separator are read below. Integers without the ' flag skip
      // the locale lookup.
      if (groupDigits) {
         NeedLocale();
      }
      // A zero value with precision 0 has no digits, so start stays at bufferEnd and the segment
      // is empty; sign and width still apply. Octal with '#' is the exception and is still
      // converted.
      if (value != 0 || spec.prec != 0 || ((spec.flags & ALT) != 0 && base == 8)) {
         start = BsdFmt_Ultoa(value, bufferEnd, base, (spec.flags & ALT) != 0, xdigs,
                              groupDigits && _grouping[0] != '\0', _separator, _grouping);
      }
      segment = Segment{start, (size_t)(bufferEnd - start), '\0'};
      EmitField(spec, sign, prefix, dprec, &segment, 1);
      Flush();
      return !_failed;
   }
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
      return ConvertFloat(spec);
   case 'n': {
      if (!_haveList) {
         return false;  // a captured message cannot write back
      }
      // The count includes text that is queued but not flushed, so "abc%n" stores 3 without a
      // flush here.
      void* target = Fetch(ConversionKind(spec), spec.argPos).pointer;
      switch (spec.length) {
      case LEN_HH: *(signed char*)target = (signed char)_count; break;
      case LEN_H: *(short*)target = (short)_count; break;
      case LEN_NONE: *(int*)target = (int)_count; break;
      default: *(long long*)target = _count; break;
      }
      return true;
   }
   case 'c':
      if (spec.length != LEN_L) {
         ArgValue arg;
         if (!Get(spec, K_INT, spec.argPos, false, &arg)) {
            return false;
         }
         buffer[0] = (char)arg.i;
         // The length is fixed at 1, so a zero character is output like any other.
         segment = Segment{buffer, 1, '\0'};
         break;
      }
      [[fallthrough]];
   case 'C': {
      ArgValue arg;
      if (!Get(spec, K_WINT, spec.argPos, false, &arg)) {
         return false;
      }
      wint_t wide = arg.wint;
      mbstate_t state;
      // Each character is converted from a fresh shift state. The encoding is that of the current
      // locale, and a character it cannot represent makes the whole format fail.
      memset(&state, 0, sizeof state);
      size_t n = wcrtomb(buffer, (wchar_t)wide, &state);
      if (n == (size_t)-1) {
         return false;
      }
      segment = Segment{buffer, n, '\0'};
      break;
   }
   case 's':
      if (spec.length != LEN_L) {
         ArgValue arg;
         if (!Get(spec, K_STRING, spec.argPos, false, &arg)) {
            return false;
         }
         const char* text = arg.string;
         if (text == nullptr) {
            text = nullText;
         }
         size_t length;
         if (spec.prec >= 0) {
            // With a precision the text need not be terminated: strnlen reads no more than that
            // many bytes.
            length = strnlen(text, (size_t)spec.prec);
            // Only a text that fills the precision can have been cut inside a UTF-8 character; a
            // shorter one ended at its terminator and needs no adjustment.
            if (length == (size_t)spec.prec) {
               length = Utf8CompleteLength(text, length);
            }
         } else {
            length = strlen(text);
         }
         segment = Segment{text, length, '\0'};
         break;
      }
      [[fallthrough]];
   case 'S': {
      ArgValue arg;
      if (!Get(spec, K_WSTRING, spec.argPos, false, &arg)) {
         return false;
      }
      const wchar_t* wide = arg.wstring;
      if (wide == nullptr) {
         segment = Segment{nullText, strlen(nullText), '\0'};
         break;
      }
      char* utf8 = BsdFmt_WcsToUtf8(wide, spec.prec >= 0 ? spec.prec : INT_MAX);
      if (utf8 == nullptr) {
         return false;
      }
      segment = Segment{utf8, strlen(utf8), '\0'};
      EmitField(spec, '\0', nullptr, 0, &segment, 1);
      // The block can be freed only once the queue no longer points into it, so this case emits
      // and flushes itself rather than using the shared ending below.
      Flush();
      free(utf8);
      return !_failed;
   }
   // "%%" ends up here too, so it obeys the width: "%5%" prints four blanks and a percent sign.
   default:
      // Anything else prints itself and takes no argument.
      buffer[0] = conv;
      segment = Segment{buffer, 1, '\0'};
      break;
   }
   // Shared ending for text. It takes no sign, but the 0 flag still applies: "%05s" with "ab"
   // prints "000ab".
   EmitField(spec, '\0', nullptr, 0, &segment, 1);
   // The segment may point into buffer, which ends with this function.
   Flush();
   return !_failed;
}

int Engine::Run(const char* format) {
   // Only an argument list needs the scan, because message records can be read in any order. A '$'
   // in plain text merely costs a scan that finds no positions, and the result can be ignored
   // because _table records the mode.
   if (_haveList && strchr(format, '$') != nullptr) {
      CollectPositionalArguments(format);
   }
   const char* p = format;
   for (;;) {
      const char* start = p;
      // strchrnul returns the terminator when no '%' is left, so the last literal piece needs no
      // special case.
      p = strchrnul(p, '%');
      Print(start, (size_t)(p - start));
      if (*p == '\0' || _failed) {
         break;
      }
      p++;
      Spec spec;
      ParseResult parsed = ParseSpec(p, &spec);
      if (parsed == PARSE_OVERFLOW) {
         errno = EOVERFLOW;
         _failed = true;
         break;
      }
      // An unfinished conversion at the end is dropped without an error: "50%" prints "50".
      if (parsed == PARSE_END) {
         break;
      }
      if (!Convert(spec)) {
         _failed = true;
         break;
      }
   }
   Flush();
   // Output longer than INT_MAX cannot be expressed in the return type and counts as a failure.
   if (_failed || _sink->error || _count > INT_MAX) {
      return -1;
   }
   return (int)_count;
}

}  // namespace

// With *output null the text goes into a growing heap block, capacity is ignored, and the caller
// must free the block on success. On failure *output stays null. Otherwise it writes into the
// caller's buffer and returns the full length, so a result of capacity or more means the text was
// cut.
int bsd_vsnprintf(char** output, size_t capacity, const char* format, va_list args) {
   BsdFmtSink sink;
   sink.used = 0;
   sink.error = false;
   if (*output == nullptr) {
      size_t length = strlen(format);
      // Gives the next multiple of 64 above the length: 10 gives 64 and 64 gives 128. An empty
      // format needs only its terminator.
      sink.capacity = length == 0 ? 1 : ((length + 64) & ~(size_t)63);
      sink.buffer = (char*)malloc(sink.capacity);
      sink.grows = true;
      if (sink.buffer == nullptr) {
         return -1;
      }
   } else {
      sink.buffer = *output;
      sink.capacity = capacity;
      sink.grows = false;
   }

   int result;
   {
      Engine engine(&sink, args);
      result = engine.Run(format);
   }
   // A capacity of 0 has no room even for the terminator. Otherwise used must be below capacity
   // here, and the text is terminated on failure too.
   if (sink.capacity != 0) {
      sink.buffer[sink.used] = '\0';
   }
   if (sink.grows) {
      if (result < 0) {
         free(sink.buffer);
      } else {
         *output = sink.buffer;
      }
   }
   return result;
}

// Like the growing mode of bsd_vsnprintf, but the values come from captured records. On success
// the caller owns *output and must free it; on failure it returns -1 and leaves *output as it was.
int BsdFmt_FormatMessage(char** output, const char* format, const MsgFmtArg* args,
                         int numArgs) {
   BsdFmtSink sink;
   sink.used = 0;
   sink.error = false;
   size_t length = strlen(format);
   // The format's length plus 64, rounded down to a multiple of 64.
   sink.capacity = (length + 64) & ~(size_t)63;
   sink.buffer = (char*)malloc(sink.capacity);
   sink.grows = true;
   if (sink.buffer == nullptr) {
      return -1;
   }
   int result;
   {
      Engine engine(&sink, args, numArgs);
      result = engine.Run(format);
   }
   // Goes through sink.buffer rather than an earlier copy of the pointer, because a growing sink
   // may have moved its block.
   sink.buffer[sink.used] = '\0';
   if (result < 0) {
      free(sink.buffer);
      return -1;
   }
   *output = sink.buffer;
   return result;
}
