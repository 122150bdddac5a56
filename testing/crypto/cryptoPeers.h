// Peers of the crypto library's tests: the keys of testing/crypto/makeKeys,
// and the openssl and python3 commands run on files and standard input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/string/hexDigits.h"
#include "testing/baseLogCapture.h"
#include "testing/configDir/runProgram.h"
#include "testing/forkedChild.h"
#include "testing/outsideCommand.h"
#include "testing/tempDir.h"

namespace TrevaloTesting {

// A capture of the procedural log that starts empty: the lines the log's
// early ring hands to a new receiver (from before the capture) are dropped.
class FreshLogCapture : public BaseLogCapture {
public:
   FreshLogCapture() { Clear(); }
};

// The folder of the test keys: the crypto_keys fixture's, or one made for
// this process when the test runs outside ctest.
inline const std::string& CryptoKeyDir() {
   static const std::string dir = [] {
      const char* fixture = getenv("TREVALO_CRYPTO_KEYS");
      if (fixture != nullptr && fixture[0] != '\0') {
         return std::string(fixture);
      }
      static TempDir made;
      std::string path = made / "keys";
      ChildResult result = RunProgram({TREVALO_SOURCE_DIR "/testing/crypto/makeKeys", path});
      return result.Exited(0) ? path : std::string();
   }();
   return dir;
}

inline std::string CryptoKeyPath(const std::string& name) { return CryptoKeyDir() + "/" + name; }

inline const uint8_t* U8(const std::string& text) {
   return reinterpret_cast<const uint8_t*>(text.data());
}

inline std::string Bytes(const uint8_t* data, size_t length) {
   return std::string(reinterpret_cast<const char*>(data), length);
}

inline std::string Hex(const std::string& bytes) {
   std::string text;
   for (unsigned char c : bytes) {
      text += kHexDigitsLower[c >> 4];
      text += kHexDigitsLower[c & 15];
   }
   return text;
}

inline std::string FromHex(const std::string& text) {
   std::string bytes;
   for (size_t i = 0; i + 1 < text.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
   }
   return bytes;
}

// openssl with these arguments; standard input (at most 64 KiB) is given.
inline ChildResult Openssl(std::vector<std::string> args, const std::string& input = "") {
   args.insert(args.begin(), "/usr/bin/openssl");
   return RunProgramWithInput(args, input);
}

// python3 running a script given as text, with its arguments.
inline ChildResult Python(const std::string& script, std::vector<std::string> args = {},
                          const std::string& input = "") {
   args.insert(args.begin(), {"/usr/bin/python3", "-c", script});
   return RunProgramWithInput(args, input);
}

}  // namespace TrevaloTesting
