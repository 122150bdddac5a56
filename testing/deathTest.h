// Helpers for tests that expect the process to end.
#pragma once

#include <string>

namespace TrevaloTesting {

// text as a POSIX extended regular expression that matches it literally.
inline std::string Literal(const std::string& text) {
   std::string out;
   for (char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
         out += '\\';
      }
      out += c;
   }
   return out;
}

}  // namespace TrevaloTesting
