// Passwords and connect strings live only in buffers that are overwritten
// with zeros right after use, and are masked in the texts that are logged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/misc/wipe.h"

namespace JexKdb {

// A data-source or connect-string text as it may be logged: the value of
// every PWD and PASSWORD attribute (any letter case, braced or not) is
// "********"; every other byte stays as it is.
std::string MaskConnectSecrets(const std::string& text);

// A zeroed buffer for a password, zeroed again when wiped or destroyed.
class SecretBuffer {
public:
   explicit SecretBuffer(size_t size) : _bytes(size, '\0') {}
   ~SecretBuffer() { Wipe(); }
   SecretBuffer(const SecretBuffer&) = delete;
   SecretBuffer& operator=(const SecretBuffer&) = delete;

   char* Data() { return _bytes.data(); }
   void Wipe() { Wipe_Bytes(_bytes.data(), _bytes.size()); }

private:
   std::vector<char> _bytes;
};

}  // namespace JexKdb
