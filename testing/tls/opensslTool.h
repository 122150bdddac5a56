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

// The stored form of an RSA block in a file, made by python3: the block's
// bytes in reverse order, base64 without line breaks.
inline std::string ReversedBase64OfFile(const std::string& path) {
   int status = -1;
   std::string text = RunCommand(
       "python3 -c 'import sys, base64; "
       "print(base64.b64encode(open(sys.argv[1], \"rb\").read()[::-1]).decode(), end=\"\")' '" +
           path + "'",
       status);
   return status == 0 ? text : std::string();
}

// The other way: the block of a stored form (base64 of the reversed block)
// written to a file by python3; false when that failed.
inline bool WriteBlockOfReversedBase64(const std::string& text, const std::string& path) {
   int status = -1;
   RunCommand("python3 -c 'import sys, base64; "
              "open(sys.argv[2], \"wb\").write(base64.b64decode(sys.argv[1])[::-1])' '" +
                  text + "' '" + path + "'",
              status);
   return status == 0;
}

}  // namespace TrevaloTesting
