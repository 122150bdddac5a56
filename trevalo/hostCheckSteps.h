// The per-host worker's steps that stand apart from the host's API: the
// ports and the authd verification block read from the host's record, the
// stored password, and the Kopi transfers (the agent and its signature up,
// the agent's result file down). Each failure is a thrown Fundix::Exception
// that names the host, never a secret.
#pragma once

#include <cstdint>
#include <string>

#include "fundix/main/logger.h"
#include "lib/kopilib/kopiOwners.h"
#include "lib/ssl/sslVerify.h"
#include "trevalo/hostInfo.h"

namespace Trevalo {

inline constexpr int kDefaultSoapPort = 443;
inline constexpr int kDefaultAuthdPort = 902;

// The port that a port column names: the default when the text is empty,
// else the text read as strtol reads base 10 (leading blanks and a sign,
// digits up to the first other character, none giving 0). A value outside
// 1..65535 throws, so nothing is sent to a port the text does not name.
// what names the port in the message ("SOAP", "authd").
int HostPort(const std::string& text, int defaultPort, const char* what,
             const std::string& hostName);

// The authd verification block: all zero but the expected peer name (the
// host's DNS name) and the expected thumbprint. A name or thumbprint longer
// than its field holds throws instead of being cut, so the host is never
// verified by a prefix.
void FillAuthdVerifyParam(const HostInfo& host, SSLVerifyParam& param);

// Every field of the host's record that the connections read, checked
// before anything is sent: both ports and the authd verification block.
void CheckConnectionFields(const HostInfo& host);

// Decrypts the host's stored password into password with the process's
// password decrypter; "Failed to decrypt password" when it cannot, "The
// decrypted password holds a NUL character" when it does (the text would
// end there), "The decrypted password is not valid UTF-8" when the plain
// text is no UTF-8. The scratch buffer is wiped on every path.
void DecryptHostPassword(const HostInfo& host, std::string& password);

// Overwrites a secret's whole buffer and empties it.
void WipeText(std::string& secret);

// The Kopi session over the host's authd with the file-service ticket's
// session id (service "kopissl", TLS verified by the host's DNS name and
// thumbprint). The session keeps cancelFlag's address for its whole life.
// Throws "Kopi_EstablishAuthdConnectionEx2 failed".
KopiSessionOwner OpenKopiSession(const HostInfo& host, const std::string& sessionId,
                                 const volatile uint8_t* cancelFlag);

// Puts "./tamsic-sondrel" and "./tamsic-sondrel.sig" of the working folder
// into the host's upgrade folder as "upgrade" and "upgrade.sig": 0, or the
// Kopi code of the put that failed (after a failed agent the signature is
// not sent).
int32_t PutAgent(KopiSession* session, const std::string& upgradeFolder);

// Gets the agent's result file into "<outputDir>/<fileName>-sondrel-results"
// (logged as "localFile: <path>"), which localPath receives: 0, or the Kopi
// code of the failed get, which leaves no file. The file is made new for the
// get: any entry already at the name (a link, a hard link, a pipe, an old
// result) throws RefusedEntryException (outputFiles.h) and stays as it was.
// The fetched file is a scratch file (scratchFiles.h) from the moment it is
// made: the report forgets it when it removes it.
int32_t FetchResultFile(KopiSession* session, const Fundix::Ref<Fundix::Service::Logger>& logger,
                        const std::string& outputDir, const std::string& fileName,
                        std::string& localPath);

}  // namespace Trevalo
