/*
 * Converts text between UTF-8 and UTF-16 held one unit per wchar_t, escapes text that is not valid
 * UTF-8, and encodes bytes in a UTF-7 style. The two UTF converters put '?' in place of a
 * malformed sequence, log a warning and go on with the rest. The UTF-7 pair works on raw bytes
 * without regard to characters, and both directions share one alphabet and the lookup tables built
 * on first use.
 */
#include "fundix/system/utfConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fundix/main/assert.h"
#include "fundix/main/logger.h"
#include "lib/unicode/unicode.h"

namespace Fundix::System {

namespace {

const char kInvalidUtf8[] = "UTF8ToUTF16: Invalid UTF-8 sequence during conversion.";
const char kInvalidUtf16[] = "UTF16ToUTF8: Invalid UTF-16 sequence during conversion.";

// On the default logger, only when it has the warning level. Never throws.
void LogWarning(const char* text) {
   // A failure to log must not cut short the conversion that reports it.
   try {
      Service::LogTextIfEnabled(Service::GetDefaultLogger(), Service::Level::Warning, text);
   } catch (...) {
   }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Each continuation byte carries six bits, so 0x20AC becomes E2 82 AC. The callers pass no
// surrogates and nothing above 0x10FFFF, so neither is checked here.
void AppendUtf8(std::string& out, uint32_t cp) {
   if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
   } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
   } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
   } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
   }
}

bool IsBufferValidUtf8(const char* text) {
   return Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

// The caller frees the result.
char* EscapeBuffer(const char* text) { return Unicode_EscapeBuffer(text, -1, STRING_ENCODING_UTF8); }

// A character's position is its value. The last one is ',' where standard base64 has '/'.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

struct Utf7Tables {
   Utf7Tables() {
      std::memset(direct, 0, sizeof direct);
      // '+' is not direct because it opens a run; Utf7Encode writes it in base64 instead.
      for (const char* c = " '(),-./:?_"; *c != '\0'; ++c) {
         direct[static_cast<unsigned char>(*c)] = true;
      }
      for (int c = '0'; c <= '9'; ++c) direct[c] = true;
      for (int c = 'A'; c <= 'Z'; ++c) direct[c] = true;
      for (int c = 'a'; c <= 'z'; ++c) direct[c] = true;
      // Filling every byte with 0xFF makes each signed char -1.
      std::memset(value, -1, sizeof value);
      for (int i = 0; i < 64; ++i) {
         value[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
      }
   }
   bool direct[256];
   signed char value[256];  // -1 for bytes outside the base64 alphabet
};

const Utf7Tables& Tables() {
   static const Utf7Tables tables;
   return tables;
}

// One to three bytes as two to four base64 characters, unpadded.
void EncodeGroup(std::string& out, const unsigned char* bytes, int numBytesToEncode) {
   FUNDIX_ASSERT(numBytesToEncode <= 3);
   uint32_t bits = 0;
   for (int i = 0; i < 3; ++i) {
      bits = (bits << 8) | (i < numBytesToEncode ? bytes[i] : 0);
   }
   // n bytes need n + 1 characters: the single byte 0x2B is padded to the bits 001010 110000,
   // which are 'K' and 'w'.
   for (int i = 0; i <= numBytesToEncode; ++i) {
      out.push_back(kBase64[(bits >> (18 - 6 * i)) & 0x3F]);
   }
}

// Turns collected base64 values into bytes: four give three; at the close of
// a run one or two give one byte and three give two.
void DecodeGroup(std::string& out, const int* c, int numChars) {
   FUNDIX_ASSERT(numChars <= 4);
   if (numChars == 0) return;
   // Reads c[1] even when there is only one value, so callers zero the unused entries. The values
   // 10 and 48 give 40 | 3 = 0x2B.
   out.push_back(static_cast<char>(((c[0] << 2) | (c[1] >> 4)) & 0xFF));
   if (numChars >= 3) out.push_back(static_cast<char>(((c[1] << 4) | (c[2] >> 2)) & 0xFF));
   if (numChars == 4) out.push_back(static_cast<char>(((c[2] << 6) | c[3]) & 0xFF));
}

}  // namespace

std::wstring UTF8ToUTF16(const std::string& utf8) {
   const unsigned char* in = reinterpret_cast<const unsigned char*>(utf8.data());
   size_t n = utf8.size();
   std::wstring out;
   // No sequence gives more units than it has bytes, so the string never has to grow.
   out.reserve(n);
   auto invalid = [&out]() {
      LogWarning(kInvalidUtf8);
      out.push_back(L'?');
   };
   size_t i = 0;
   while (i < n) {
      unsigned char b0 = in[i];
      size_t after = n - i - 1;  // bytes left after the lead byte
      if (b0 < 0x80) {
         out.push_back(static_cast<wchar_t>(b0));
         i += 1;
      } else if (b0 < 0xC0 || after == 0) {
         // Either a continuation byte in lead position or a multi-byte lead at the very end. Past
         // this branch in[i + 1] exists.
         invalid();
         i += 1;
      } else if (b0 >= 0xF8) {
         // No valid sequence starts with such a byte. It goes together with the byte after it: F8
         // 41 42 gives '?' and 'B'.
         invalid();
         i += 2;
      } else if (b0 < 0xE0) {
         if (IsContinuation(in[i + 1])) {
            out.push_back(static_cast<wchar_t>(((b0 & 0x1F) << 6) | (in[i + 1] & 0x3F)));
         } else {
            invalid();
         }
         // Both bytes are consumed even if the second was wrong: C3 41 gives one '?' and no 'A'.
         // The longer forms below likewise skip their full length.
         i += 2;
      } else if (b0 < 0xF0) {
         // Only one byte follows, so in[i + 2] would lie past the end of the input.
         if (after == 1) {
            invalid();
            i += 2;
            continue;
         }
         if (IsContinuation(in[i + 1]) && IsContinuation(in[i + 2])) {
            out.push_back(static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                               (in[i + 2] & 0x3F)));
         } else {
            invalid();
         }
         i += 3;
      } else {
         if (after < 3) {
            invalid();
            // This is all that remains, so a truncated sequence gives one '?' and ends the loop.
            i += 1 + after;
            continue;
         }
         if (IsContinuation(in[i + 1]) && IsContinuation(in[i + 2]) &&
             IsContinuation(in[i + 3])) {
            uint32_t cp = (static_cast<uint32_t>(b0 & 0x07) << 18) |
                          (static_cast<uint32_t>(in[i + 1] & 0x3F) << 12) |
                          (static_cast<uint32_t>(in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
            if (cp < 0x10000) {
               // An overlong form: one unit, as the shorter overlong forms give.
               out.push_back(static_cast<wchar_t>(cp));
            } else if (cp > 0x10FFFF) {
               // Beyond Unicode: no surrogate pair can carry it.
               invalid();
            } else {
               // 0x1F600 gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00. The second half
               // needs no subtraction because the low ten bits of 0x10000 are zero.
               out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
               out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            }
         } else {
            invalid();
         }
         i += 4;
      }
   }
   return out;
}

std::string UTF16ToUTF8(const std::wstring& utf16) {
   std::string out;
   out.reserve(utf16.size());
   size_t n = utf16.size();
   size_t i = 0;
   while (i < n) {
      // Widened to a signed 64-bit value so that the range tests hold whether wchar_t is signed or
      // not.
      int64_t u = utf16[i];
      if (u < 0x80) {
         // Negative units give their low byte.
         out.push_back(static_cast<char>(u & 0xFF));
         i += 1;
      } else if (u < 0xD800 || (u >= 0xE000 && u <= 0xFFFF)) {
         AppendUtf8(out, static_cast<uint32_t>(u));
         i += 1;
      } else if (u > 0xFFFF) {
         // Too large for a UTF-16 unit: nothing is written or logged for it.
         i += 1;
      } else {
         // From here u is a surrogate, and the last unit has no partner to read.
         if (i + 1 == n) {
            LogWarning(kInvalidUtf16);
            out.push_back('?');
            break;
         }
         int64_t v = utf16[i + 1];
         if (u <= 0xDBFF && v >= 0xDC00 && v <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, static_cast<uint32_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
         } else {
            // One '?' stands for both units, even if the second was an ordinary character: D83D
            // 0041 gives '?' alone.
            LogWarning(kInvalidUtf16);
            out.push_back('?');
         }
         i += 2;
      }
   }
   return out;
}

// Returns true exactly when text was rewritten. Valid text stays as it was, and so does text for
// which no escaped copy could be made.
bool EscapeInvalidUtf8(std::string& text) {
   if (IsBufferValidUtf8(text.c_str())) {
      return false;
   }
   char* escaped = EscapeBuffer(text.c_str());
   if (escaped == nullptr) {
      throw std::bad_alloc();
   }
   text.assign(escaped);
   std::free(escaped);
   return true;
}

// Direct bytes are copied, and each unbroken stretch of other bytes becomes '+', its base64 and a
// closing '-': "A+B" turns into "A+Kw-B".
std::string Utf7Encode(const std::string& bytes) {
   const Utf7Tables& tables = Tables();
   const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
   size_t n = bytes.size();
   std::string out;
   out.reserve(n);
   size_t i = 0;
   while (i < n) {
      if (tables.direct[in[i]]) {
         out.push_back(static_cast<char>(in[i]));
         ++i;
         continue;
      }
      size_t end = i;
      while (end < n && !tables.direct[in[end]]) ++end;
      out.push_back('+');
      for (; i + 3 <= end; i += 3) {
         EncodeGroup(out, in + i, 3);
      }
      if (i < end) {
         EncodeGroup(out, in + i, static_cast<int>(end - i));
         i = end;
      }
      // Without the '-', a following letter would be read as base64 and a following literal '-'
      // would be swallowed. At the end of the text the end itself closes the run.
      if (end < n) {
         out.push_back('-');
      }
   }
   return out;
}

std::string Utf7Decode(const std::string& text) {
   const Utf7Tables& tables = Tables();
   const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
   size_t n = text.size();
   std::string out;
   out.reserve(n);
   bool inRun = false;
   int chars[4] = {0, 0, 0, 0};
   int numChars = 0;
   size_t i = 0;
   while (i < n) {
      unsigned char b = in[i];
      if (!inRun) {
         if (b >= 0x80) {
            // Utf7Encode writes no byte above 0x7F, so one found outside a run is dropped.
            ++i;
         } else if (b == '+' && i + 1 < n && in[i + 1] == '-') {
            // "+-" is a plain '+'. Utf7Encode does not produce this form, but it is accepted.
            out.push_back('+');
            i += 2;
         } else if (b == '+') {
            inRun = true;
            ++i;
         } else {
            out.push_back(static_cast<char>(b));
            ++i;
         }
         continue;
      }
      int value = tables.value[b];
      if (value >= 0) {
         chars[numChars++] = value;
         if (numChars == 4) {
            DecodeGroup(out, chars, 4);
            numChars = 0;
         }
      } else {
         // Close the run; a missing value counts 0.
         for (int k = numChars; k < 4; ++k) chars[k] = 0;
         DecodeGroup(out, chars, numChars);
         numChars = 0;
         inRun = false;
         // '-' only ends the run, while another byte outside the alphabet ends it and is text as
         // well: "+Kw B" gives "+ B".
         if (b != '-') {
            out.push_back(static_cast<char>(b));
         }
      }
      ++i;
   }
   // Utf7Encode leaves a run at the end of the text unclosed, so values still waiting in chars are
   // decoded here.
   if (inRun) {
      for (int k = numChars; k < 4; ++k) chars[k] = 0;
      DecodeGroup(out, chars, numChars);
   }
   return out;
}

}  // namespace Fundix::System
