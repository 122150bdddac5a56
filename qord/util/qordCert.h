// The server certificate's protection of stored passwords, as the database
// front end uses it: "*" followed by the certificate-encrypted text (the
// current form), or any other text in the legacy munged form.
#pragma once

#include <cstdint>
#include <string>

#include "public/fundix/common.h"

// PLACEHOLDER(Crypto: stored-password protection) stands for the password
// decrypter of the server certificate; there is none until the certificate
// module exists, so the reference stays null.
void QordCert_GetDecrypter(Fundix::Ref<Fundix::Object>& out);

// Empties the buffer first. An empty stored text answers true; a "*" text
// is decrypted with the decrypter's private key; any other text is
// unmunged. False when the plain text cannot be recovered or does not fit.
bool QordCert_DecryptPassword(Fundix::Object* decrypter, const std::string& stored, char* buffer,
                              uint64_t size);
// "*" followed by the encryption of plain with the server certificate; the
// empty text (after a warning) when that fails.
std::string QordCert_EncryptPassword(const char* plain);
// Turns the stored text into one made with the current certificate; false,
// leaving it unchanged, when it cannot be decrypted.
bool QordCert_ReencryptPassword(Fundix::Object* decrypter, std::string& stored);
