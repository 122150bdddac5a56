// PLACEHOLDER(Server common library: stored-password protection and the
// server certificate) stands for the certificate unit's paths and its
// start-up (QordCert_SetCertDirectory, QordCert_GetCertPath,
// QordCertificate_Init), which are not built yet. The paths behave as the
// real ones; the start-up only checks that the certificate file can be read
// and builds no decrypter.
#pragma once

#include <string>

struct ArdbCtx;

// Replaces the default location of "rui.crt" and "rui.key" (start-up only).
void QordCert_SetCertDirectory(const std::string& directory);
// "rui.key" when key, else "rui.crt": under the certificate directory when
// one is set, else the configuration directory's "ssl/".
std::string QordCert_GetCertPath(bool key);
// Reads the server certificate (and publishes it at ardbPath when that is
// not empty); false after a logged failure.
bool QordCertificate_Init(ArdbCtx* db, const std::string& ardbPath);
