// What signing and verifying a large SOAP request costs, beside xmlsec1: a
// 10 MiB envelope with two references (SHA-256 digests), RSA-SHA256 and a
// 2048-bit key made by openssl in a scratch folder.
// - sign: ours parses the envelope text, signs it as the request signer
//   does and writes it out; xmlsec1 --sign reads the same envelope as a
//   template from a file and writes the signed document.
// - verify: ours parses the signed text, reads the signature and verifies
//   it; xmlsec1 --verify reads the same file.
// xmlsec1 runs as a process per iteration (its start is a few milliseconds
// against several hundred for the work). Prints both throughputs and their
// ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "bench/recordingReporter.h"
#include "fundix/xml/security/Signature.h"
#include "fundix/xml/xmlParser.h"
#include "lib/ssl/ssl.h"
#include "testing/outsideCommand.h"
#include "testing/xml/soapSigning.h"
#include "testing/xml/xmlBuilders.h"

namespace {

using Fundix::Ref;
using namespace Fundix::Xml;

// The size asked of the generated body, 10,485,760 bytes. The summary that main prints uses this
// figure (10.0 MiB), while the per-benchmark byte rates use the length of the whole envelope text.
constexpr size_t kBodyBytes = 10 * 1024 * 1024;

// What the four benchmarks share: a scratch folder whose files the xmlsec1 commands read, and the
// same material in memory for our side. It is built once and must stay unchanged while benchmarks
// run.
struct Fixture {
   std::string dir;
   std::string unsignedText;
   std::string signedText;  // by xmlsec1
   Ref<Fundix::Crypto::PrivateKey> privateKey;
   Ref<Fundix::Crypto::PublicKey> publicKey;
};

// Offers one fixed key whatever the signature's KeyInfo says, which matches xmlsec1 being handed
// its key on the command line. Neither side then spends time on finding a key.
class OneKey : public Security::KeySelector, public Fundix::ObjectImpl {
public:
   explicit OneKey(Fundix::Crypto::PublicKey* key) : _key(key) {}
   void SelectKeys(Security::KeyInfo*, std::list<Ref<Fundix::Crypto::PublicKey>>& keys) override {
      keys.push_back(_key);
   }

private:
   Ref<Fundix::Crypto::PublicKey> _key;
};

// True only when the shell ran and the command exited with 0; a shell that could not be started
// (-1) counts as a failure like any other status.
bool Run(const std::string& command) { return system(command.c_str()) == 0; }

// Builds keys, envelope, template and signed document in that order, since each step reads what an
// earlier one wrote. The first command that fails ends the work with null.
Fixture* MakeFixture() {
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
   // not a pointer to a literal.
   char folder[] = "/tmp/xmlSignatureBench.XXXXXX";
   if (mkdtemp(folder) == nullptr) return nullptr;
   auto* f = new Fixture();
   f->dir = folder;
   const std::string key = f->dir + "/key.pem";
   // One RSA key in four forms: PEM private for xmlsec1 --sign, PEM public for xmlsec1 --verify,
   // and DER private and public for our own key objects. The || chain stops at the first failure,
   // as the later commands read key.pem.
   if (!Run("openssl genrsa -out '" + key + "' 2048 2>/dev/null") ||
       !Run("openssl rsa -in '" + key + "' -traditional -outform DER -out '" + f->dir +
            "/private.der' 2>/dev/null") ||
       !Run("openssl rsa -in '" + key + "' -RSAPublicKey_out -outform DER -out '" + f->dir +
            "/public.der' 2>/dev/null") ||
       !Run("openssl rsa -in '" + key + "' -pubout -out '" + f->dir + "/public.pem' 2>/dev/null")) {
      return nullptr;
   }
   const std::string privateDer = TrevaloTesting::ReadWholeFile(f->dir + "/private.der");
   const std::string publicDer = TrevaloTesting::ReadWholeFile(f->dir + "/public.der");
   Fundix::Crypto::CreatePrivateKey(reinterpret_cast<const uint8_t*>(privateDer.data()),
                                    static_cast<int32_t>(privateDer.size()), f->privateKey);
   Fundix::Crypto::CreatePublicKey(reinterpret_cast<const uint8_t*>(publicDer.data()),
                                   static_cast<int32_t>(publicDer.size()), f->publicKey);

   // The same body goes into the plain envelope and into the xmlsec1 template, so both signers
   // digest the same payload.
   const std::string body = SoapSigning::BodyOfSize(kBodyBytes);
   f->unsignedText = SoapSigning::UnsignedEnvelope(body);
   TrevaloTesting::WriteWholeFile(f->dir + "/template.xml",
                                  SoapSigning::Xmlsec1Template(body, SoapSigning::sha256));
   // Without a DTD xmlsec1 does not know which attributes are ids; the --id-attr options name Id
   // on Body and Timestamp so that the references to them resolve. The output serves both
   // verifiers: as text for ours, as a file for xmlsec1.
   if (!Run("xmlsec1 --sign --privkey-pem '" + key + "' --id-attr:Id Body --id-attr:Id Timestamp "
            "--output '" + f->dir + "/signed.xml' '" + f->dir + "/template.xml'")) {
      return nullptr;
   }
   f->signedText = TrevaloTesting::ReadWholeFile(f->dir + "/signed.xml");
   return f;
}

// The static is initialised on the first call only. A null result is kept as well, so a failed
// setup is not tried again and each benchmark that asks is skipped.
Fixture* GetFixture() {
   static Fixture* const fixture = MakeFixture();
   return fixture;
}

// The fixture, or null after marking the benchmark skipped.
Fixture* FixtureOrSkip(benchmark::State& state) {
   Fixture* fixture = GetFixture();
   if (fixture == nullptr) state.SkipWithError("no fixture");
   return fixture;
}

// Parsing is inside the timed loop for two reasons: each iteration signs a fresh, unsigned
// document, and xmlsec1 has to read its input every time too.
void BM_OursSign(benchmark::State& state) {
   Fixture* f = FixtureOrSkip(state);
   if (f == nullptr) return;
   SoapSigning::SignerOptions options;
   options.digestMethod = SoapSigning::sha256;
   for (auto _ : state) {
      Ref<Document> doc = XmlTesting::Parse(f->unsignedText, true);
      SoapSigning::SignLikeTheSigner(doc.Get(), f->privateKey.Get(), options);
      // Using the size keeps the compiler from dropping the serialised text, whose cost belongs to
      // the measurement.
      benchmark::DoNotOptimize(SoapSigning::Text(doc.Get()).size());
   }
   // Both signing benchmarks count the unsigned envelope's length, so their byte rates share one
   // base.
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->unsignedText.size()));
}
// Wall time is needed because xmlsec1 works in a child process, whose CPU time would not show in
// this one's. UseRealTime also adds "/real_time" to the benchmark's name, which main relies on for
// its lookup.
BENCHMARK(BM_OursSign)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xmlsec1Sign(benchmark::State& state) {
   Fixture* f = FixtureOrSkip(state);
   if (f == nullptr) return;
   // Writes to out.xml and not to signed.xml, which the verify benchmark reads and which must stay
   // as the fixture made it.
   const std::string command = "xmlsec1 --sign --privkey-pem '" + f->dir +
                               "/key.pem' --id-attr:Id Body --id-attr:Id Timestamp --output '" +
                               f->dir + "/out.xml' '" + f->dir + "/template.xml'";
   for (auto _ : state) {
      if (!Run(command)) {
         state.SkipWithError("xmlsec1 --sign failed");
         return;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->unsignedText.size()));
}
BENCHMARK(BM_Xmlsec1Sign)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OursVerify(benchmark::State& state) {
   Fixture* f = FixtureOrSkip(state);
   if (f == nullptr) return;
   Ref<OneKey> selector = new OneKey(f->publicKey.Get());
   for (auto _ : state) {
      Ref<Document> doc = XmlTesting::Parse(f->signedText, true);
      ElementNode* signatureElement = doc->GetRoot()
                                          ->FindChildElement("Header")
                                          ->FindChildElement("Security")
                                          ->FindChildElement("Signature");
      Ref<Security::Signature> signature;
      Security::ParseSignature(doc->GetRoot(), signatureElement, signature);
      // A refused signature ends the benchmark with an error, so the time of a failed verification
      // is never reported as a result.
      if (!signature->Verify(selector.Get(), {"#body", "#wssu-timestamp"})) {
         state.SkipWithError("not verified");
         return;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->signedText.size()));
}
BENCHMARK(BM_OursVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xmlsec1Verify(benchmark::State& state) {
   Fixture* f = FixtureOrSkip(state);
   if (f == nullptr) return;
   // The output is discarded; the exit status alone tells whether the signature was accepted.
   const std::string command = "xmlsec1 --verify --pubkey-pem '" + f->dir +
                               "/public.pem' --id-attr:Id Body --id-attr:Id Timestamp '" + f->dir +
                               "/signed.xml' >/dev/null 2>&1";
   for (auto _ : state) {
      if (!Run(command)) {
         state.SkipWithError("xmlsec1 --verify failed");
         return;
      }
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->signedText.size()));
}
BENCHMARK(BM_Xmlsec1Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
   if (!TrevaloBench::InitBenchmarks(argc, argv)) {
      return 1;
   }
   TrevaloBench::RecordingReporter reporter;
   TrevaloBench::RunBenchmarks(reporter);
   // The times are in milliseconds per envelope.
   const double mib = static_cast<double>(kBodyBytes) / (1024.0 * 1024.0);
   // Builds names such as "BM_OursSign/real_time"; renaming a benchmark or dropping UseRealTime
   // would break the match.
   for (const char* step : {"Sign", "Verify"}) {
      double ours = reporter.MedianReal(std::string("BM_Ours") + step + "/real_time");
      double peer = reporter.MedianReal(std::string("BM_Xmlsec1") + step + "/real_time");
      // Both medians must be positive, as both are divisors. With 200 ms for ours and 500 ms for
      // xmlsec1 the line reads 50.0 MiB/s, 20.0 MiB/s and ratio 2.50x, so a ratio above 1 means
      // ours is faster.
      if (ours > 0 && peer > 0) {
         std::printf("%s: ours %.1f MiB/s, xmlsec1 %.1f MiB/s, ratio %.2fx\n", step,
                     mib * 1e3 / ours, mib * 1e3 / peer, peer / ours);
      }
   }
   // The folder can go only now, after the last benchmark, because the xmlsec1 commands read from
   // it in every iteration.
   if (Fixture* f = GetFixture()) {
      Run("rm -rf '" + f->dir + "'");
   }
   return 0;
}
