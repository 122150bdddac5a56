// The server certificate and the protection of stored passwords.
//
// The server's RSA certificate "rui.crt" and key "rui.key" (under "ssl/" in
// the configuration directory, or under the certificate directory when one
// is set) make one process-wide encrypter and one decrypter. A stored
// password is empty, "*" followed by the base64 of one RSA PKCS #1 v1.5
// block of the password under the certificate's key (the block's bytes in
// reverse order), or the legacy munged form. Both forms are read; new
// stored forms are always the encrypted one.
//
// Calling order: QordCert_SetCertDirectory (optional), QorCrypt_Init once
// OpenSSL is loaded, QordCertificate_Init; then the rest from any thread.
// Passwords in any form are never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/qorCrypt.h"

struct ArdbDb;

// Replaces the location of both files; start-up only, no lock.
void QordCert_SetCertDirectory(const std::string& directory);
// "rui.key" when key, else "rui.crt": the certificate directory, "/" and the
// name when a directory is set (a "/" is always added), else the
// configuration directory's "ssl/" and the name.
std::string QordCert_GetCertPath(bool key);

// The DER bytes of the first certificate block of the certificate file;
// false after a logged failure.
bool QordCertificate_Read(std::vector<uint8_t>& der);
// The same scan over an open file; path only names it in the log.
bool QordCertificate_ReadFrom(FILE* file, const std::string& path, std::vector<uint8_t>& der);

// Reads the certificate file, publishes its DER as base64 at ardbPath in the
// configuration database when the path is not empty, then makes the
// decrypter, the encrypter and the thumbprint from the two files and puts
// all three in place together. False after a logged failure (an unreadable
// or keyless file among them); the ones in place stay.
bool QordCertificate_Init(ArdbDb* db, const std::string& ardbPath);

// The current objects (null before QordCertificate_Init succeeded).
void QordCert_GetDecrypter(Fundix::Ref<QorDecrypter>& out);
void QordCert_GetEncrypter(Fundix::Ref<QorEncrypter>& out);
std::string QordCert_GetThumbprint();
// The longest password the current certificate encrypts (0 without one).
uint32_t QordCert_GetMaxPasswordLength();

// "*" and the encrypted form of plain; the empty text after a logged
// failure. QorCryptException "data buffer too large" for a password longer
// than QordCert_GetMaxPasswordLength.
std::string QordCert_EncryptPassword(const char* plain);
// The plain password, NUL-terminated, in buffer; false after a logged
// failure, the buffer then empty. A password of size - 1 bytes still fits.
// On success length, when given, receives the password's length in bytes:
// more than the buffer's text when the password holds a NUL, where that
// text ends.
bool QordCert_DecryptPassword(QorDecrypter* decrypter, const std::string& stored, char* buffer,
                              size_t size, size_t* length = nullptr);
// With the current decrypter into 256 bytes; empty on failure.
std::string QordCert_DecryptPasswordToString(const std::string& stored);
// Decrypts stored with decrypter and replaces it with a new encrypted form
// made with the current encrypter; false, stored unchanged, on failure.
bool QordCert_ReencryptPassword(QorDecrypter* decrypter, std::string& stored);
