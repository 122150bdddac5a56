#include "qord/util/qordCert.h"

#include <string.h>

#include "common/qorPasswordMunge.h"
#include "fundix/main/logger.h"
#include "kdb/kdbSecret.h"

using Fundix::Service::Level::Warning;

void QordCert_GetDecrypter(Fundix::Ref<Fundix::Object>& out) { out = nullptr; }

bool QordCert_DecryptPassword(Fundix::Object* decrypter, const std::string& stored, char* buffer,
                              uint64_t size) {
   (void)decrypter;
   if (size == 0) {
      return false;
   }
   buffer[0] = '\0';
   if (stored.empty()) {
      return true;
   }
   if (stored[0] == '*') {
      // PLACEHOLDER(Crypto: stored-password protection): without the server
      // certificate the current form cannot be decrypted; the login fails.
      Fundix::Service::LogText(Fundix::Service::GetDefaultLogger(), Warning,
                               "[QordCert] Encrypted password could not be decrypted: no server "
                               "certificate");
      return false;
   }
   if (!Qor_UnmungePassword(stored.c_str(), buffer, static_cast<size_t>(size))) {
      explicit_bzero(buffer, static_cast<size_t>(size));
      Fundix::Service::LogText(Fundix::Service::GetDefaultLogger(), Warning,
                               "[QordCert] Encoded password could not be unmunged. Returning "
                               "empty string");
      return false;
   }
   return true;
}

std::string QordCert_EncryptPassword(const char* plain) {
   (void)plain;
   // PLACEHOLDER(Crypto: stored-password protection): there is no server
   // certificate to encrypt with, so encryption fails as it does without
   // one, and no stored password is ever replaced.
   Fundix::Service::Log1(Fundix::Service::GetDefaultLogger(), Warning,
                         "[QordCert] Failed to encrypt password: %1", "no server certificate");
   return "";
}

bool QordCert_ReencryptPassword(Fundix::Object* decrypter, std::string& stored) {
   JexKdb::SecretBuffer plain(256);
   if (!QordCert_DecryptPassword(decrypter, stored, plain.Data(), 256)) {
      return false;
   }
   stored = QordCert_EncryptPassword(plain.Data());
   return true;
}
