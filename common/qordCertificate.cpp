/*
 * Reads the server's certificate and key and uses them to encrypt and decrypt stored passwords.
 * QordCertificate_Init scans the PEM file, stores its DER in the configuration database when a
 * path is given, builds the crypto objects and swaps them into one shared state under a mutex.
 * Password calls work on reference-counted handles copied from that state, so the RSA work runs
 * outside the mutex and a later QordCertificate_Init can replace the objects while old handles are
 * in use. Runtime errors from the crypto objects are logged and become false or an empty string,
 * while the QorCryptException for an overlong password reaches the caller.
 */
#include "common/qordCertificate.h"

#include <string.h>

#include <stdexcept>

#include "common/qorError.h"
#include "common/qorPasswordMunge.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "fundix/crypto/wipe.h"
#include "fundix/main/lockable.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/system/mutex.h"
#include "fundix/system/systemFactory.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/misc/base64.h"
#include "public/fundix/scopeGuard.h"

namespace Level = Fundix::Service::Level;
using Fundix::Crypto::WipeOnExit;

namespace {

constexpr size_t kPieceSize = 1023;
// Includes the terminating NUL, so the longest password that fits has 255 bytes.
constexpr size_t kWorkBufferSize = 256;

// Both markers are compared with a whole line after its line end is stripped, so a marker followed
// by a blank does not match.
const char kBeginLine[] = "-----BEGIN CERTIFICATE-----";
const char kEndLine[] = "-----END CERTIFICATE-----";

// The unit's process-wide state, made on first use and never destroyed: the
// objects it holds must not be released after OpenSSL's own clean-up at the
// end of a process.
struct CertificateState {
   CertificateState() { Fundix::System::GetSystemFactory()->CreateMutex(lock); }

   Fundix::Ref<Fundix::System::Mutex> lock;
   Fundix::Ref<QorDecrypter> decrypter;
   Fundix::Ref<QorEncrypter> encrypter;
   std::string thumbprint;
};

// C++ runs the initialization of a local static once even when threads race for it, so the mutex
// exists before a caller can lock it.
CertificateState& State() {
   static Fundix::NoDestructor<CertificateState> state;
   return *state;
}

// A copy of one item of the state, taken under the certificate lock; what
// the caller's handle held before is released outside it.
template <class T>
T CopyUnderLock(T CertificateState::*item) {
   CertificateState& state = State();
   Fundix::System::Locker locker(state.lock.Get());
   // The copy is made before the locker's destructor runs, so a handle gains its reference while
   // the state still holds the object.
   return state.*item;
}

// Set during start-up only.
std::string g_certDirectory;

Fundix::Service::Logger* Logger() { return QordLog_Logger(QordLogModule::commonqorCertificate); }

void LogError(const char* text) { Fundix::Service::LogText(Logger(), Level::Error, text); }

void LogError(const char* format, const Fundix::PrintFormatter::FormatValue& value) {
   Fundix::Service::Log1(Logger(), Level::Error, format, value);
}

// The next piece of the file: up to kPieceSize bytes, ending after a line
// feed when one comes first. False when nothing more could be read.
bool ReadPiece(FILE* file, std::string& piece) {
   piece.clear();
   int c;
   // The size is tested before getc, so a full piece leaves the next byte in the stream. A line of
   // 1500 characters and a line feed comes as 1023 and then 478 bytes.
   while (piece.size() < kPieceSize && (c = getc(file)) != EOF) {
      piece.push_back(static_cast<char>(c));
      if (c == '\n') {
         break;
      }
   }
   return !piece.empty();
}

// Stores the certificate's DER as base64 at the path; ArdbError for a
// failed call.
void PublishCertificate(ArdbDb* db, const std::string& path, const std::vector<uint8_t>& der) {
   ArdbCtx* context = nullptr;
   int32_t result = Ardb_AllocCtx(db, 0, nullptr, &context);
   if (result < 0) {
      throw ArdbError(result);
   }
   // Set up only once there is a context to free; from here it covers both throws and the normal
   // return.
   Fundix::ScopeGuard freeContext([context] { Ardb_FreeCtx(context); });
   result = Ardb_SetCtxParam(context, ARDB_PARAM_DESCRIPTION,
                             reinterpret_cast<uintptr_t>("(ArdbContext)"));
   if (result < 0) {
      throw ArdbError(result);
   }
   result = Ardb_SetBase64(context, path.c_str(), der.data(), der.size());
   if (result < 0) {
      throw ArdbError(result);
   }
}

}  // namespace

void QordCert_SetCertDirectory(const std::string& directory) { g_certDirectory = directory; }

std::string QordCert_GetCertPath(bool key) {
   const char* name = key ? "rui.key" : "rui.crt";
   if (!g_certDirectory.empty()) {
      return g_certDirectory + "/" + name;
   }
   return QordOsLayer::GetConfigPath(std::string("ssl/") + name);
}

bool QordCertificate_ReadFrom(FILE* file, const std::string& path, std::vector<uint8_t>& der) {
   std::string body;
   std::string piece;
   bool atLineStart = true;
   bool inBlock = false;
   bool blockDone = false;
   while (!blockDone && ReadPiece(file, piece)) {
      // The end of the file also finishes a line, so an END marker without a line feed still
      // counts.
      bool complete = piece.back() == '\n' || feof(file);
      if (piece.back() == '\n') {
         piece.pop_back();
         if (!piece.empty() && piece.back() == '\r') {
            piece.pop_back();
         }
      }
      // Only a piece that both starts and finishes its line can be a marker. The tail of an
      // overlong line is complete but did not start the line, so it is body text even if it looks
      // like a marker.
      if (complete && atLineStart) {
         if (!inBlock) {
            inBlock = piece == kBeginLine;
         } else if (piece == kEndLine) {
            // Only the first block counts: bytes of a second one glued to
            // it would make no certificate.
            inBlock = false;
            blockDone = true;
         } else {
            body += piece;
         }
      } else if (inBlock) {
         body += piece;
      }
      atLineStart = complete;
   }
   // inBlock still set means the END line never came. An empty body covers both a file without a
   // block and a block without data.
   if (ferror(file) || inBlock || body.empty()) {
      LogError("[QordCertificate] Failed: unrecognized file format: %1", path);
      return false;
   }
   // Sized from the text length, which also counts blanks that decode to nothing; the resize below
   // cuts it to the bytes really written.
   std::vector<uint8_t> decoded(Base64_DecodedLength(body.data(), body.size()));
   size_t length = 0;
   if (!Base64_ChunkDecode(body.data(), body.size(), decoded.data(), decoded.size(), &length)) {
      LogError("[QordCertificate] Failed: error decoding data");
      return false;
   }
   decoded.resize(length);
   // The caller's vector changes only here, after every check has passed.
   der.swap(decoded);
   return true;
}

bool QordCertificate_Read(std::vector<uint8_t>& der) {
   std::string path = QordCert_GetCertPath(false);
   // "e" opens the file close-on-exec, so child programs do not inherit it.
   FILE* file = fopen(path.c_str(), "re");
   if (file == nullptr) {
      LogError("[QordCertificate] Failed: cannot open certificate file: %1", path);
      return false;
   }
   bool read = QordCertificate_ReadFrom(file, path, der);
   fclose(file);
   return read;
}

bool QordCertificate_Init(ArdbDb* db, const std::string& ardbPath) {
   CertificateState& state = State();
   std::vector<uint8_t> der;
   if (!QordCertificate_Read(der)) {
      return false;
   }
   // With an empty path db is not used and may be null.
   if (!ardbPath.empty()) {
      try {
         PublishCertificate(db, ardbPath, der);
      } catch (const ArdbError& e) {
         LogError("[QordCertificate] Failed to init certificate: %1", e.ToString());
         return false;
      }
   }
   Fundix::Ref<QorDecrypter> decrypter;
   Fundix::Ref<QorEncrypter> encrypter;
   std::string thumbprint;
   // Files are read and objects built before the lock is taken. An exception therefore leaves the
   // shared state as it was, and the getters do not wait for file access.
   try {
      decrypter = new QorDecrypter(QordCert_GetCertPath(true));
      encrypter = new QorEncrypter(QordCert_GetCertPath(false));
      thumbprint = encrypter->GetCertificate().GetThumbprint();
   } catch (const std::runtime_error& e) {
      LogError("[QordCertificate] Failed to read certificate: %1", e.what());
      return false;
   }
   {
      // The three change together; the old objects go when the last
      // caller that holds them lets go, outside the lock.
      Fundix::System::Locker locker(state.lock.Get());
      state.decrypter.Swap(decrypter);
      state.encrypter.Swap(encrypter);
      state.thumbprint.swap(thumbprint);
   }
   return true;
}

void QordCert_GetDecrypter(Fundix::Ref<QorDecrypter>& out) {
   out = CopyUnderLock(&CertificateState::decrypter);
}

void QordCert_GetEncrypter(Fundix::Ref<QorEncrypter>& out) {
   out = CopyUnderLock(&CertificateState::encrypter);
}

std::string QordCert_GetThumbprint() { return CopyUnderLock(&CertificateState::thumbprint); }

uint32_t QordCert_GetMaxPasswordLength() {
   // The local handle keeps the encrypter alive for the call even if QordCertificate_Init swaps in
   // another one meanwhile.
   Fundix::Ref<QorEncrypter> encrypter;
   QordCert_GetEncrypter(encrypter);
   return encrypter ? encrypter->GetCertificate().GetMaxPlainSize() : 0;
}

std::string QordCert_EncryptPassword(const char* plain) {
   try {
      Fundix::Ref<QorEncrypter> encrypter;
      QordCert_GetEncrypter(encrypter);
      if (!encrypter) {
         throw std::runtime_error("no server certificate");
      }
      // A null plain counts as the empty password, which still gives "*" and a block.
      return "*" + encrypter->EncryptText(plain != nullptr ? plain : "");
   } catch (const std::runtime_error& e) {
      LogError("[QordCert] Failed to encrypt password: %1", e.what());
      return std::string();
   }
}

bool QordCert_DecryptPassword(QorDecrypter* decrypter, const std::string& stored, char* buffer,
                              size_t size, size_t* length) {
   // Without room for the NUL the buffer must not be touched at all.
   if (size == 0) {
      return false;
   }
   // Done first so that the failing returns below leave empty text in the buffer.
   buffer[0] = '\0';
   if (stored.empty()) {
      if (length != nullptr) {
         *length = 0;
      }
      return true;
   }
   if (stored[0] != '*') {
      if (Qor_UnmungePassword(stored.c_str(), buffer, size, length)) {
         return true;
      }
      // Clears what the failed call may have written.
      buffer[0] = '\0';
      LogError("[QordCert] Encoded password could not be unmunged. Returning empty string");
      return false;
   }
   try {
      if (decrypter == nullptr) {
         throw std::runtime_error("no server key");
      }
      std::vector<uint8_t> plain = decrypter->DecryptText(std::string_view(stored).substr(1), true);
      // Wipes the decrypted bytes on both the successful and the too-long return.
      WipeOnExit wipe(plain);
      // Strictly less, to leave room for the NUL: 245 bytes fit into 246 but not into 245.
      if (plain.size() < size) {
         // strncpy stops copying at a NUL in the password and fills the rest with zeros, while
         // length still reports the full size: six bytes "P", NUL, "tail" give the text "P" and
         // length 6.
         strncpy(buffer, reinterpret_cast<const char*>(plain.data()), plain.size());
         buffer[plain.size()] = '\0';
         if (length != nullptr) {
            *length = plain.size();
         }
         return true;
      }
      LogError("[QordCert] Decoded password too long: %1",
               static_cast<unsigned long>(plain.size()));
      return false;
   } catch (const std::runtime_error& e) {
      LogError("[QordCert] Failed to decrypt password: %1", e.what());
      return false;
   }
}

std::string QordCert_DecryptPasswordToString(const std::string& stored) {
   std::vector<char> buffer(kWorkBufferSize, '\0');
   // Declared after buffer, so it is destroyed first and wipes the memory before the vector frees
   // it.
   WipeOnExit wipe(buffer);
   Fundix::Ref<QorDecrypter> decrypter;
   QordCert_GetDecrypter(decrypter);
   if (!QordCert_DecryptPassword(decrypter.Get(), stored, buffer.data(), buffer.size())) {
      return std::string();
   }
   return std::string(buffer.data());
}

// The decrypter comes from the caller but the encrypter from the current state. A decrypter taken
// before QordCertificate_Init can thus move passwords from the old certificate to the new one.
bool QordCert_ReencryptPassword(QorDecrypter* decrypter, std::string& stored) {
   std::vector<char> buffer(kWorkBufferSize, '\0');
   WipeOnExit wipe(buffer);
   if (!QordCert_DecryptPassword(decrypter, stored, buffer.data(), buffer.size())) {
      return false;
   }
   std::string encrypted = QordCert_EncryptPassword(buffer.data());
   // A successful result holds at least the "*", so an empty one can only mean failure.
   if (encrypted.empty()) {
      return false;
   }
   stored.swap(encrypted);
   return true;
}
