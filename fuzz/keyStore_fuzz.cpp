// Fuzzes the key-store file readers: the input is the file. It is scanned
// for each section, loaded as a key store, copied section by section by a
// write, and its bytes are also read directly as blob and chain records.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fundix/crypto/keyStore.h"
#include "fundix/crypto/keystoreFile.h"
#include "fundix/main/exception.h"

namespace {

std::string g_path;

void WriteInput(const uint8_t* data, size_t size) {
   FILE* file = fopen(g_path.c_str(), "wb");
   if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size)) {
      __builtin_trap();
   }
   fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   char folder[] = "/tmp/keyStoreFuzz.XXXXXX";
   if (mkdtemp(folder) == nullptr) {
      __builtin_trap();
   }
   g_path = std::string(folder) + "/store.ks";
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   using namespace Fundix::Crypto;
   Fundix::Ref<Fundix::Crypto::Blob> blob;
   Fundix::Ref<Fundix::Crypto::Certificate> chain;
   try {
      ReadBlobRecord(data, static_cast<int64_t>(size), blob);
   } catch (const Fundix::Exception&) {
   }
   try {
      ReadChainRecord(data, static_cast<int64_t>(size), chain);
   } catch (const Fundix::Exception&) {
   }

   WriteInput(data, size);
   std::vector<uint8_t> section;
   for (const char* name : {kPrivateKeySection, kCertificateSection, kTrustedCertificatesSection}) {
      try {
         ReadKeystoreSection(g_path, name, section);
      } catch (const Fundix::Exception&) {
      }
   }
   try {
      Fundix::Ref<KeyStore> store;
      LoadKeyStore(g_path, kKeyStoreFile, store);
      store->GetTrustedCertificates();
   } catch (const Fundix::Exception&) {
   }
   try {
      const uint8_t written[] = {0, 0, 0, 0};
      WriteKeystoreSection(g_path, kCertificateSection, written, sizeof written);
      // What was written reads back.
      if (!ReadKeystoreSection(g_path, kCertificateSection, section) || section.size() != 4) {
         __builtin_trap();
      }
   } catch (const Fundix::Exception&) {
   }
   return 0;
}
