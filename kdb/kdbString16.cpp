/*
 * Converts text between UTF-8 and UTF-16. Both public routes into UTF-16 share one decoder, which
 * reports malformed input through a flag instead of logging, so that each caller decides whether
 * its warning may show the text or just its length. The way back keeps no such flag: it throws at
 * the first bad surrogate.
 */
#include "kdb/kdbString16.h"

#include <stdexcept>

#include "kdb/kdbLog.h"

namespace JexKdb {

namespace {

constexpr unsigned short kQuestionMark = 0x3F;

bool IsContinuation(unsigned char b) {
   return b >= 0x80 && b <= 0xBF;
}

// Decodes without checks for overlong forms, encoded surrogates or code
// points above U+10FFFF: the bit formulas apply as they stand.
String16 Convert(const char* utf8, size_t size, bool& malformed) {
   String16 out;
   // Enough for any input, since no sequence yields more units than it has bytes; four bytes give
   // two units.
   out.reserve(size);
   const auto* p = reinterpret_cast<const unsigned char*>(utf8);
   size_t i = 0;
   malformed = false;
   // Callers must pass no more than the bytes left, or i would run past the end.
   auto bad = [&](size_t consume) {
      out.push_back(kQuestionMark);
      malformed = true;
      i += consume;
   };
   while (i < size) {
      unsigned char c = p[i];
      size_t left = size - i;
      if (c < 0x80) {
         out.push_back(c);
         ++i;
      } else if (c < 0xC0 || left == 1) {
         // Takes stray continuation bytes and a lead byte at the very end. Later branches can
         // therefore read p[i + 1] and consume two bytes without a further check.
         bad(1);
      } else if (c < 0xE0) {
         if (IsContinuation(p[i + 1])) {
            out.push_back(static_cast<unsigned short>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
         } else {
            bad(2);
         }
      } else if (c < 0xF0) {
         if (left >= 3 && IsContinuation(p[i + 1]) && IsContinuation(p[i + 2])) {
            out.push_back(static_cast<unsigned short>(((c & 0x0F) << 12) |
                                                      ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
            i += 3;
         } else {
            bad(left >= 3 ? 3 : 2);
         }
      } else if (c < 0xF8) {
         if (left >= 4 && IsContinuation(p[i + 1]) && IsContinuation(p[i + 2]) &&
             IsContinuation(p[i + 3])) {
            uint32_t cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                          ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            // The pair carries the offset from 0x10000 in two halves of ten bits: 0x1F600 leaves
            // 0xF600, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
            i += 4;
         } else {
            // A sequence cut off after three bytes loses two here; the third is then judged alone
            // and gives a second question mark.
            bad(left >= 4 ? 4 : 2);
         }
      } else {
         bad(2);
      }
   }
   return out;
}

}  // namespace

String16 ToString16(const std::string& utf8) {
   bool malformed = false;
   String16 out = Convert(utf8.data(), utf8.size(), malformed);
   if (malformed) {
      Fundix::Service::Log1(KdbLogger(), Fundix::Service::Level::Warning,
                            "ToString16: Invalid UTF-8 sequence in : %1", utf8);
   }
   return out;
}

String16 ToString16Masked(const std::string& utf8) {
   return ToString16Masked(utf8.data(), utf8.size());
}

String16 ToString16Masked(const char* utf8, size_t size) {
   bool malformed = false;
   String16 out = Convert(utf8, size, malformed);
   if (malformed && KdbLogEnabled(Fundix::Service::Level::Warning)) {
      std::string masked = "<masked text of " + std::to_string(size) + " bytes>";
      Fundix::Service::Log1(KdbLogger(), Fundix::Service::Level::Warning,
                            "ToString16: Invalid UTF-8 sequence in : %1", masked);
   }
   return out;
}

std::string FromString16(const unsigned short* units, size_t count) {
   std::string out;
   out.reserve(count);
   for (size_t i = 0; i < count; ++i) {
      unsigned int u = units[i];
      if (u < 0x80) {
         out.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
         out.push_back(static_cast<char>(0xC0 | (u >> 6)));
         out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u >= 0xD800 && u <= 0xDFFF) {
         // The bound is tested before units[i + 1] is read, so a high surrogate at the end throws.
         if (u > 0xDBFF || i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
            throw std::invalid_argument("Invalid UTF-16 sequence");
         }
         uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
         out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
         out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
         out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
         out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
         // Skips the low half, which would otherwise be taken for a lone surrogate and throw.
         ++i;
      } else {
         out.push_back(static_cast<char>(0xE0 | (u >> 12)));
         out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
         out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
   }
   return out;
}

}  // namespace JexKdb
