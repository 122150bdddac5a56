// Fuzzes the stored-password unit: the certificate file scanner over the
// input as a file, and the decryption of the input as a stored password
// (as it is, and after a "*") with a fixed key made by openssl at start,
// into buffers of several sizes.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qorCrypt.h"
#include "common/qordCertificate.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"

namespace {

Fundix::Ref<QorDecrypter> g_decrypter;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   QorCrypt_Init();
   char folder[] = "/tmp/storedPasswordFuzz.XXXXXX";
   if (mkdtemp(folder) == nullptr) {
      __builtin_trap();
   }
   std::string key = std::string(folder) + "/rui.key";
   std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                         key + "' 2>/dev/null";
   if (system(command.c_str()) != 0) {
      __builtin_trap();
   }
   g_decrypter = new QorDecrypter(key);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
   if (file != nullptr) {
      std::vector<uint8_t> der;
      QordCertificate_ReadFrom(file, "fuzz input", der);
      fclose(file);
   }

   std::string text(reinterpret_cast<const char*>(data), size);
   for (const std::string& stored : {text, "*" + text}) {
      for (size_t bufferSize : {1u, 16u, 246u, 1024u}) {
         std::vector<char> buffer(bufferSize, 'x');
         if (QordCert_DecryptPassword(g_decrypter.Get(), stored, buffer.data(), bufferSize) &&
             strnlen(buffer.data(), bufferSize) == bufferSize) {
            __builtin_trap();
         }
      }
   }
   Ossl::ERR_clear_error();
   return 0;
}
