// The openssl command as a peer of the crypto tests: run it over files in a
// scratch folder and read back what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/report/reportFixture.h"

namespace TrevaloTesting {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
   std::string text = ReadWholeFile(path);
   return std::vector<uint8_t>(text.begin(), text.end());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
   WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Runs "openssl <arguments>" through the shell; its output (standard output
// and error), or the empty text with ok false when it failed.
inline std::string Openssl(const std::string& arguments, bool* ok = nullptr) {
   int status = -1;
   std::string output = RunCommand("openssl " + arguments, status);
   if (ok != nullptr) {
      *ok = status == 0;
   }
   return status == 0 ? output : std::string();
}

// Runs "openssl <arguments> -out <out>" and reads the bytes written there;
// empty when the command failed.
inline std::vector<uint8_t> OpensslBytes(const std::string& arguments, const std::string& out) {
   bool ok = false;
   Openssl(arguments + " -out '" + out + "'", &ok);
   return ok ? ReadFileBytes(out) : std::vector<uint8_t>();
}

// The text after "subject=" or "issuer=" in a line of openssl x509.
inline std::string OpensslNameField(const std::string& output) {
   size_t equals = output.find('=');
   size_t end = output.find('\n');
   if (equals == std::string::npos || end == std::string::npos || end < equals) {
      return std::string();
   }
   return output.substr(equals + 1, end - equals - 1);
}

}  // namespace TrevaloTesting
