#include "common/qorUtilName.h"

#include <cstring>

#include "common/qorUtil.h"

namespace {

// How far back a cut looks for the start of a UTF-8 character.
constexpr size_t kMaxLeadDistance = 5;

bool IsContinuationByte(unsigned char c) { return c >= 128 && c <= 191; }

bool IsLeadByte(unsigned char c) { return c >= 192; }

bool HasByteFrom(const std::string& text, const char* forbidden) {
   for (char c : text) {
      if (static_cast<unsigned char>(c) < 32 || std::strchr(forbidden, c) != nullptr) {
         return true;
      }
   }
   return false;
}

}  // namespace

bool QorUtil_IsValidFileName(const std::string& text) {
   return !HasByteFrom(text, "/\\:*?\"<>|");
}

bool QorUtil_IsValidPrintableName(const std::string& text) {
   for (char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte > 126 || std::strchr(",/\\#+<>;=\"", c) != nullptr) {
         return false;
      }
   }
   return true;
}

bool QorUtil_IsValidEntityName(const std::string& text) {
   if (!QorUtil_IsValidNameLength(text.c_str()) || text.front() == ' ' || text.back() == ' ') {
      return false;
   }
   if (HasByteFrom(text, "/\\")) {
      return false;
   }
   for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && (i + 2 >= text.size() || !QorUtil_IsHexDigit(text[i + 1]) ||
                             !QorUtil_IsHexDigit(text[i + 2]))) {
         return false;
      }
   }
   return true;
}

void QorUtil_TruncateBytes(std::string& text, size_t n) {
   if (n >= text.size()) {
      return;
   }
   size_t cut = n;
   // An escape begun in the last two bytes kept goes with the rest of it.
   for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) {
      if (text[i] == '%') {
         cut = i;
         break;
      }
   }
   text.resize(cut);
}

void QorUtil_TruncateChars(std::string& text, size_t n) {
   size_t characters = 0;
   for (size_t i = 0; i < text.size(); ++i) {
      if (IsContinuationByte(static_cast<unsigned char>(text[i]))) {
         continue;
      }
      if (characters == n) {
         QorUtil_TruncateBytes(text, i);
         return;
      }
      ++characters;
   }
}

void QorUtil_TruncateUtf8(std::string& text, size_t n) {
   if (n >= text.size()) {
      return;
   }
   if (!IsContinuationByte(static_cast<unsigned char>(text[n]))) {
      QorUtil_TruncateBytes(text, n);
      return;
   }
   // Byte n is inside a character: cut before its lead byte. The search
   // ends at the start of the text; without a lead byte nothing is cut.
   for (size_t back = 1; back <= kMaxLeadDistance && back <= n; ++back) {
      if (IsLeadByte(static_cast<unsigned char>(text[n - back]))) {
         QorUtil_TruncateBytes(text, n - back);
         return;
      }
   }
}

std::string QorUtil_TruncateUtf8Copy(const std::string& text, size_t n) {
   std::string copy = text;
   QorUtil_TruncateUtf8(copy, n);
   return copy;
}
