/*
 * Hands out empty crypto objects after checking, for those that come from a file, that the file
 * can be opened.
 */
#include "common/cryptoObjectsPlaceholder.h"

#include <fcntl.h>
#include <unistd.h>

#include "fundix/main/exception.h"

namespace Fundix::Crypto {

namespace {

// PLACEHOLDER(Crypto: certificates, private keys and key stores): empty
// objects that stand for the loaded ones.
class CertificateImpl : public Certificate, public ObjectImpl {};
class PrivateKeyImpl : public PrivateKey, public ObjectImpl {};
class KeyStoreImpl : public KeyStore, public ObjectImpl {};

// Opening the file tests access with the effective ids, where access() would use the real ones.
// Nothing is read from it.
void RequireReadable(const std::string& path, const char* what) {
   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      throw Exception(std::string("Cannot read the ") + what + " file " + path);
   }
   ::close(fd);
}

}  // namespace

// The check comes before the assignment, so a throw leaves out as it was. The pass phrase is
// ignored.
void ReadCertificatePEM(const std::string& path, const std::string&, Ref<Certificate>& out) {
   RequireReadable(path, "certificate");
   out = new CertificateImpl();
}

void CreatePrivateKey(const std::string& path, const std::string&, Ref<PrivateKey>& out) {
   RequireReadable(path, "private key");
   out = new PrivateKeyImpl();
}

void CreateKeyStore(PrivateKey*, Certificate*, const CertificateList&, Ref<KeyStore>& out) {
   out = new KeyStoreImpl();
}

}  // namespace Fundix::Crypto
