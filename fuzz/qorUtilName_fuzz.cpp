// Fuzzes the name checks and the length limits of the server's utility
// unit. The first two bytes give the limit, the rest is the name.
//   - Every cut keeps a prefix of the name, of at most the limit (or the
//     whole name); a byte cut that keeps less stops at a "%" in the last
//     two bytes asked for.
//   - The character and UTF-8 cuts never split a character; the character
//     cut keeps at most the limit of characters.
//   - A valid entity name holds no "/", no control byte and only whole
//     escapes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/qorUtilName.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

bool IsContinuation(char c) {
   const unsigned char byte = static_cast<unsigned char>(c);
   return byte >= 128 && byte <= 191;
}

size_t Characters(const std::string& text) {
   size_t count = 0;
   for (char c : text) {
      count += !IsContinuation(c);
   }
   return count;
}

bool IsPrefix(const std::string& part, const std::string& whole) {
   return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// A cut keeps a prefix; one that keeps fewer bytes than asked stops at a
// "%" at most two bytes before the place asked for.
void CheckCut(const std::string& name, const std::string& cut, size_t asked) {
   Check(IsPrefix(cut, name));
   if (cut.size() < name.size() && cut.size() < asked) {
      Check(name[cut.size()] == '%' && cut.size() + 2 >= asked);
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 2) {
      return 0;
   }
   const size_t n = static_cast<size_t>(data[0]) << 8 | data[1];
   const std::string name(reinterpret_cast<const char*>(data + 2), size - 2);

   std::string bytes = name;
   QorUtil_TruncateBytes(bytes, n);
   CheckCut(name, bytes, n);
   Check(bytes.size() <= n || bytes == name);

   // The cuts by characters never split one: what follows is no
   // continuation byte.
   std::string chars = name;
   QorUtil_TruncateChars(chars, n);
   Check(IsPrefix(chars, name));
   Check(Characters(chars) <= n || chars == name);
   Check(chars == name || !IsContinuation(name[chars.size()]));

   const std::string utf8 = QorUtil_TruncateUtf8Copy(name, n);
   Check(IsPrefix(utf8, name));
   Check(utf8.size() <= n || utf8 == name);
   Check(utf8 == name || !IsContinuation(name[utf8.size()]));

   QorUtil_IsValidFileName(name);
   QorUtil_IsValidPrintableName(name);
   if (QorUtil_IsValidEntityName(name)) {
      Check(!name.empty() && name.size() <= 214 && Characters(name) <= 80);
      for (size_t i = 0; i < name.size(); ++i) {
         Check(static_cast<unsigned char>(name[i]) >= 32 && name[i] != '/' && name[i] != '\\');
         Check(name[i] != '%' || i + 2 < name.size());
      }
   }
   return 0;
}
