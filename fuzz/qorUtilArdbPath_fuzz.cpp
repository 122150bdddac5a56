// Fuzzes the configuration-database path texts of the server's utility
// unit. The first four bytes give an index, the fifth the length of a
// prefix that follows; the rest is a path and a name.
//   - An index text parses back to its index, a hexadecimal one reads back
//     as hexadecimal; a text not starting with "#" parses to -1.
//   - Filling a path's last "/#/" changes only that place: the prefix and the
//     index text go in, everything else stays. A path without "/#/" is
//     refused with InvalidArgumentException.
//   - An escaped name is "_" and a text without "#", "/" or a bare "_", from
//     which the name comes back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/qorUtilArdb.h"
#include "fundix/main/exception.h"

namespace {

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

std::string Unescape(const std::string& escaped) {
   std::string name;
   for (size_t i = 1; i < escaped.size(); i++) {
      if (escaped[i] != '\\') {
         name += escaped[i];
         continue;
      }
      Check(i + 1 < escaped.size());
      switch (escaped[++i]) {
         case 'P':
            name += '#';
            break;
         case 'F':
            name += '/';
            break;
         case 'U':
            name += '_';
            break;
         case '\\':
            name += '\\';
            break;
         default:
            Check(false);
      }
   }
   return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 5) {
      return 0;
   }
   uint32_t index;
   memcpy(&index, data, sizeof index);
   const size_t prefixLength = std::min<size_t>(data[4], size - 5);
   const std::string prefix(reinterpret_cast<const char*>(data + 5), prefixLength);
   const std::string text(reinterpret_cast<const char*>(data + 5 + prefixLength),
                          size - 5 - prefixLength);

   const int32_t parsed = QorUtil_ParseIndex(text);
   Check(parsed == -1 || (!text.empty() && text[0] == '#'));
   const std::string formatted = QorUtil_FormatIndex(index);
   if (index != 0xFFFFFFFFu) {
      Check(QorUtil_ParseIndex(formatted) == static_cast<int32_t>(index));
      const std::string hex = QorUtil_FormatHexIndex(index);
      Check(hex.size() >= 4 && hex[0] == '#' && hex.back() == '/');
      Check(strtoul(hex.c_str() + 1, nullptr, 16) == index);
   }

   const size_t marker = text.rfind("/#/");
   try {
      const std::string filled = QorUtil_SetPathIndexWithPrefix(text, prefix, index);
      Check(marker != std::string::npos);
      Check(filled ==
            text.substr(0, marker + 2) + prefix + formatted.substr(1) + text.substr(marker + 3));
      if (prefix.empty() && index != 0xFFFFFFFFu) {
         Check(QorUtil_ParseIndex(filled.substr(marker + 1)) == static_cast<int32_t>(index));
      }
   } catch (const Fundix::InvalidArgumentException&) {
      Check(marker == std::string::npos);
   }

   const std::string escaped = QorUtil_ArdbEscapeName(text);
   Check(!escaped.empty() && escaped[0] == '_');
   Check(escaped.find_first_of("#/", 1) == std::string::npos);
   Check(escaped.find('_', 1) == std::string::npos);
   Check(Unescape(escaped) == text);
   return 0;
}
