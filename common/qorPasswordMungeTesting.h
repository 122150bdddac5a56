// For tests of what reads munged passwords: the munged form of a text that
// holds NUL bytes, which Qor_MungePassword (over a C string) cannot make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/qorPasswordMunge.h"
#include "lib/misc/base64.h"

namespace QorTesting {

// The scrambler combines the text byte by byte with the key: the form of
// the text with every NUL replaced by "X", unscrambled, differs from the
// wanted one only at those bytes, by "X".
inline std::string MungedBytes(const std::string& bytes) {
   std::string stand = bytes;
   for (char& c : stand) {
      if (c == '\0') c = 'X';
   }
   const std::string munged = Qor_MungePassword(stand.c_str());
   std::vector<uint8_t> block(munged.size() / 4 * 3 + 1);
   size_t length = 0;
   if (!Base64_Decode(munged.c_str(), block.data(), block.size(), &length)) {
      return std::string();
   }
   for (size_t i = 0; i < bytes.size(); i++) {
      if (bytes[i] == '\0') block[i] ^= 'X';
   }
   std::string out(Base64_EncodedLength(block.data(), length) + 1, '\0');
   if (!Base64_Encode(block.data(), length, out.data(), out.size(), &length)) {
      return std::string();
   }
   out.resize(length);
   return out;
}

}  // namespace QorTesting
