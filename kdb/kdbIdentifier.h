// Names pasted into SQL texts (sequence names in their refill statements)
// are letters, digits and underscores only, so no name can end the
// identifier or add SQL of its own.
#pragma once

#include <string>

namespace JexKdb {

inline bool IsPlainIdentifier(const std::string& name) {
   if (name.empty()) {
      return false;
   }
   for (char c : name) {
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_';
      if (!plain) {
         return false;
      }
   }
   return true;
}

}  // namespace JexKdb
