#include "common/qorUtil.h"

#include <cstring>

namespace {

constexpr size_t kMaxNameBytes = 214;
constexpr int64_t kMaxNameCharacters = 80;

}  // namespace

bool QorUtil_IsHexDigit(char c) {
   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int64_t QorUtil_Utf8Length(const char* text) {
   int64_t count = 0;
   for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
      if (*p < 0x80 || *p > 0xBF) {
         ++count;
      }
   }
   return count;
}

bool QorUtil_IsValidNameLength(const char* text) {
   size_t bytes = strnlen(text, kMaxNameBytes + 1);
   if (bytes == 0 || bytes > kMaxNameBytes) {
      return false;
   }
   return QorUtil_Utf8Length(text) <= kMaxNameCharacters;
}

int32_t QorUtil_MergeState(int32_t current, int32_t next) {
   if (next == current) {
      return current;
   }
   if (current == 1) {
      return (next == 2 || next == 3) ? next : current;
   }
   if (current == 0 || next == 3) {
      return next;
   }
   return current;
}

bool QorUtil_IsWithinOne(uint64_t a, uint64_t b) {
   return a == b || a + 1 == b || b + 1 == a;
}

int64_t QorUtil_BytesToMB(int64_t bytes) {
   // Unsigned addition avoids overflow undefined behaviour near the top of
   // the range; the shift of the signed result is arithmetic.
   return static_cast<int64_t>(static_cast<uint64_t>(bytes) + 1048575u) >> 20;
}

int64_t QorUtil_ToMB(int64_t bytes) {
   return QorUtil_BytesToMB(bytes);
}

int64_t QorUtil_MBToBytes(int64_t megabytes) {
   return static_cast<int64_t>(static_cast<uint64_t>(megabytes) << 20);
}

int64_t QorUtil_KBToBytes(int64_t kilobytes) {
   return static_cast<int64_t>(static_cast<uint64_t>(kilobytes) << 10);
}

int64_t QorUtil_MBToKB(int64_t megabytes) {
   return static_cast<int64_t>(static_cast<uint64_t>(megabytes) << 10);
}

int64_t QorUtil_BytesToKB(int64_t bytes) {
   return static_cast<int64_t>(static_cast<uint64_t>(bytes) + 1023u) / 1024;
}

int64_t QorUtil_KBToMB(int64_t kilobytes) {
   return static_cast<int64_t>(static_cast<uint64_t>(kilobytes) + 1023u) / 1024;
}

bool QorUtil_True() {
   return true;
}

bool QorUtil_False() {
   return false;
}

void QorUtil_Noop() {}
