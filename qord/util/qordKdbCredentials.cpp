// The database login kept in the server's registry (section "DB": 1 data
// source, 2 user, 3 stored password, 5 pool ceiling), the configuration
// keys that override it, and the stored password forms.
#include <string.h>

#include <string>

#include "common/qorConfig.h"
#include "common/qordCertificate.h"
#include "common/qorOsLayerRegistry.h"
#include "common/qordLogEvent.h"
#include "fundix/main/exception.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/printFormatter.h"
#include "kdb/kdbSecret.h"
#include "lib/keyLocator/passwordPrompt.h"
#include "lib/misc/wipe.h"
#include "lib/string/str.h"
#include "public/morvik/Primitive.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordKdbServerCommon.h"

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Info;
using Fundix::Service::Level::Warning;

namespace {

const char kSection[] = "DB";

}  // namespace

void QordKdb_ReadCredentials(std::string& dsn, std::string& user, std::string& password) {
   dsn = QorOsLayer::ReadRegistryValue(dsn, kSection, "1");
   user = QorOsLayer::ReadRegistryValue(user, kSection, "2");
   password = QorOsLayer::ReadRegistryValue(password, kSection, "3");
   dsn = QorConfig_GetString(dsn, "qord.odbc.dsn");
   user = QorConfig_GetString(user, "qord.odbc.userName");
   password = QordKdb_ResolveConfigPassword(password);
}

std::string QordKdb_ResolveConfigPassword(const std::string& registryPassword) {
   return QordKdb_ChoosePassword(QorConfig_GetString("", "qord.odbc.password"), registryPassword);
}

std::string QordKdb_ChoosePassword(std::string configuredPassword,
                                   const std::string& registryPassword) {
   if (configuredPassword.empty()) {
      return registryPassword;
   }
   if (configuredPassword.size() >= QordKdb::kPasswordCapacity - 1) {
      // It would not fit a login's buffer; cutting it would only fail the
      // login later with a misleading error.
      Wipe_String(&configuredPassword);
      Fundix::Service::LogText(QordKdb_GetLogger(), Error,
                               "[QordKdb] The password of qord.odbc.password is too long (254 "
                               "characters at most); using the registry password");
      return registryPassword;
   }
   JexKdb::SecretBuffer plain(QordKdb::kPasswordCapacity);
   Str_Strcpy(plain.Data(), configuredPassword.c_str(), QordKdb::kPasswordCapacity - 1);
   memset(configuredPassword.data(), '*', configuredPassword.size());
   return QordCert_EncryptPassword(plain.Data());
}

int32_t QordKdb_ReadRegistryMaxConnections(int32_t defaultValue) {
   std::string text = QorOsLayer::ReadRegistryValue("", kSection, "5");
   Fundix::Service::Log1(QordKdb_GetLogger(), Info, "Registry Item DB 5 value is '%1'", text);
   if (text.empty()) {
      return defaultValue;
   }
   try {
      return Fundix::ParseInt32(text);
   } catch (const Fundix::NumberRangeException&) {
      Fundix::Service::Log1(QordKdb_GetLogger(), Warning,
                            "Registry Item DB 5 value '%1' not in range", text);
   } catch (const Fundix::NumberFormatException&) {
      Fundix::Service::Log1(QordKdb_GetLogger(), Warning,
                            "Registry Item DB 5 value '%1' has incorrect format", text);
   } catch (...) {
      Fundix::Service::LogText(QordKdb_GetLogger(), Warning,
                               "Error while reading Registry Item DB 5");
   }
   return defaultValue;
}

bool QordKdb::DecryptPassword(char* buffer, uint64_t size) {
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   return QordCert_DecryptPassword(decrypter.Get(), password, buffer, size);
}

void QordKdb::ConvertMungedPassword() {
   if (password.empty() || password[0] == '*') {
      return;
   }
   JexKdb::SecretBuffer plain(kPasswordCapacity);
   if (!DecryptPassword(plain.Data(), kPasswordCapacity)) {
      return;
   }
   std::string converted = QordCert_EncryptPassword(plain.Data());
   plain.Wipe();
   if (converted.empty()) {
      return;
   }
   password = converted;
   // A password the operator gave is used, never stored: only the server's
   // own registry entry is brought to the current form.
   if (!credentialsFromRegistry) {
      return;
   }
   QorOsLayer::WriteRegistryValue(password, kSection, "3");
   Fundix::Service::LogText(QordKdb_GetLogger(), Info,
                            "[QordKdb] Converted munged password in registry");
}

void QordKdb::ReencryptPassword(const Fundix::Ref<QorDecrypter>& decrypter) {
   if (password.empty()) {
      return;
   }
   std::string stored = password;
   if (QordCert_ReencryptPassword(decrypter.Get(), stored) && !stored.empty()) {
      password = stored;
      QorOsLayer::WriteRegistryValue(password, kSection, "3");
      return;
   }
   Fundix::Service::LogText(QordKdb_GetLogger(), Warning,
                            "[QordKdb] Failed to re-encrypt DB password, not updating");
}

void QordKdb::OnSettingChanged(const std::string& key, Morvik::Any* value) {
   if (key == "Plenarch.MaxDBConnection") {
      auto* number = Morvik::Narrow<Morvik::Primitive<int>>(value);
      if (number == nullptr) {
         return;
      }
      QorOsLayer::WriteRegistryValue(std::to_string(number->GetValue()), kSection, "5");
      SetMaxConnections(number->GetValue());
   } else if (key == "Plenarch.DBPassword") {
      auto* text = Morvik::Narrow<Morvik::Primitive<std::string>>(value);
      if (text == nullptr) {
         return;
      }
      std::string stored = QordCert_EncryptPassword(text->GetValue().c_str());
      if (!stored.empty()) {
         QorOsLayer::WriteRegistryValue(stored, kSection, "3");
      }
   }
}

int32_t QordKdb_ResetDBPassword(const char* newPassword) {
   char* typed = nullptr;
   if (newPassword == nullptr) {
      typed = GetPasswordConfirmed("Enter new DB password: ", true);
      if (typed == nullptr) {
         Qord_LogEvent(13, "Reset DB password failed: new passwords do not match.");
         return 1;
      }
      newPassword = typed;
   }
   std::string stored = QordCert_EncryptPassword(newPassword);
   if (typed != nullptr) {
      ZeroAndFree(typed, strlen(typed));
   }
   if (stored.empty()) {
      return 1;
   }
   if (!QorOsLayer::WriteRegistryValue(stored, kSection, "3")) {
      Qord_LogEvent(13, "Reset DB password failed: could not write to registry.");
      return 1;
   }
   Qord_LogEvent(11, "Reset DB password succeeded.");
   return 0;
}

int32_t QordKdb_ResetDBUser(const char* newUser) {
   if (newUser == nullptr) {
      Qord_LogEvent(13, "Reset DB user failed: no new user name provided.");
      return 1;
   }
   if (!QorOsLayer::WriteRegistryValue(newUser, kSection, "2")) {
      Qord_LogEvent(13, "Reset DB user failed: could not write to registry.");
      return 1;
   }
   Qord_LogEvent(11, "Reset DB user succeeded.");
   return 0;
}
