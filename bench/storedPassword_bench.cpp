// What decrypting a stored password costs: QordCert_DecryptPassword over
// the "*" form (base64, the block reversed, RSA-2048 with PKCS #1 v1.5)
// beside OpenSSL's own EVP_PKEY_decrypt of the same block with the same key
// on the loaded libcrypto (a context made once, as a caller that only
// decrypts would keep it). Prints decryptions per second of both and their
// ratio; the key and certificate are made by openssl in a scratch folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/recordingReporter.h"
#include "common/qorCrypt.h"
#include "common/qordCertificate.h"
#include "lib/misc/base64.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslOwners.h"

namespace {

// An array rather than a pointer, so sizeof kPassword - 1 gives the text's length, 22, which
// BM_EvpPkeyDecrypt compares with the length OpenSSL reports.
const char kPassword[] = "a stored host password";

struct Fixture {
   Fundix::Ref<QorDecrypter> decrypter;
   std::string stored;
   Ossl::PkeyOwner key;
   std::vector<uint8_t> block;  // the RSA block as OpenSSL takes it
};

// Returns null when the scratch folder or the openssl command fails. The key is not checked here:
// it may be empty in a fixture that is returned, so BM_EvpPkeyDecrypt tests it as well.
Fixture* MakeFixture() {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   QorCrypt_Init();
   char folder[] = "/tmp/storedPasswordBench.XXXXXX";
   if (mkdtemp(folder) == nullptr) {
      return nullptr;
   }
   std::string dir = folder;
   std::string command =
       "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench"
       " -keyout '" +
       dir + "/rui.key' -out '" + dir + "/rui.crt' >/dev/null 2>&1";
   if (system(command.c_str()) != 0) {
      return nullptr;
   }
   auto* fixture = new Fixture();
   fixture->decrypter = new QorDecrypter(dir + "/rui.key");
   Fundix::Ref<QorEncrypter> encrypter = new QorEncrypter(dir + "/rui.crt");
   std::string text = encrypter->EncryptText(kPassword);
   fixture->stored = "*" + text;

   // The decoded text is the RSA block back to front. The buffer may be larger than what
   // Base64_Decode fills, so the unused tail is skipped before reading backwards: with 258 bytes
   // of room and 256 decoded, rbegin() + 2 starts at the last decoded byte.
   std::vector<uint8_t> reversed(Base64_DecodedLength(text.data(), text.size()));
   size_t length = 0;
   Base64_Decode(text.c_str(), reversed.data(), reversed.size(), &length);
   fixture->block.assign(reversed.rbegin() + static_cast<long>(reversed.size() - length),
                         reversed.rend());
   Ossl::BioOwner bio(Ossl::BIO_new_file((dir + "/rui.key").c_str(), "r"));
   fixture->key.reset(
       Ossl::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
   system(("rm -rf '" + dir + "'").c_str());
   return fixture;
}

// The static is initialized once, on the first call, so both benchmarks share one key and one
// ciphertext. A null result is kept too: a failed setup is not tried again.
Fixture* GetFixture() {
   static Fixture* const fixture = MakeFixture();
   return fixture;
}

// The fixture is fetched before the loop, which keeps key generation out of the measured time.
void BM_QordCertDecryptPassword(benchmark::State& state) {
   Fixture* fixture = GetFixture();
   if (fixture == nullptr) {
      state.SkipWithError("no key");
      return;
   }
   char buffer[256];
   for (auto _ : state) {
      if (!QordCert_DecryptPassword(fixture->decrypter.Get(), fixture->stored, buffer,
                                    sizeof buffer)) {
         state.SkipWithError("decryption failed");
         return;
      }
      benchmark::DoNotOptimize(buffer);
   }
}
BENCHMARK(BM_QordCertDecryptPassword)->Threads(1)->UseRealTime();

void BM_EvpPkeyDecrypt(benchmark::State& state) {
   Fixture* fixture = GetFixture();
   if (fixture == nullptr || !fixture->key) {
      state.SkipWithError("no key");
      return;
   }
   Ossl::PkeyCtxOwner context(Ossl::EVP_PKEY_CTX_new(fixture->key.get(), nullptr));
   // The padding can only be set after the context has been initialized for decryption. These
   // calls can return negative values on failure, so the test is against 1, not for nonzero.
   if (!context || Ossl::EVP_PKEY_decrypt_init(context.get()) != 1 ||
       Ossl::EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
      state.SkipWithError("no context");
      return;
   }
   unsigned char out[256];
   for (auto _ : state) {
      // OpenSSL reads the buffer's size from length and writes the plaintext's length back, 22
      // here, so it must be reset to 256 before each call.
      size_t length = sizeof out;
      if (Ossl::EVP_PKEY_decrypt(context.get(), out, &length, fixture->block.data(),
                                 fixture->block.size()) != 1 ||
          length != sizeof kPassword - 1) {
         state.SkipWithError("decryption failed");
         return;
      }
      benchmark::DoNotOptimize(out);
   }
}
BENCHMARK(BM_EvpPkeyDecrypt)->Threads(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   // The suffixes come from UseRealTime() and Threads(1) in the registrations; a change there must
   // be repeated in these names.
   double ours = reporter.MedianReal("BM_QordCertDecryptPassword/real_time/threads:1");
   double peer = reporter.MedianReal("BM_EvpPkeyDecrypt/real_time/threads:1");
   if (ours > 0 && peer > 0) {
      // Times are in nanoseconds: 500,000 for ours and 400,000 for the peer print 2000/s, 2500/s
      // and a ratio of 0.80x.
      std::printf("QordCert_DecryptPassword: %.0f/s; EVP_PKEY_decrypt: %.0f/s; ratio %.2fx\n",
                  1e9 / ours, 1e9 / peer, peer / ours);
   }
   return 0;
}
