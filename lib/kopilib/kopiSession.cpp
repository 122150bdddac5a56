// Kopi sessions: made over a connected socket or over an authd connection,
// their control messages and their last error, and their end.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/connect/cnx.h"
#include "lib/connect/cnxInternal.h"
#include "lib/kopilib/kopiInternal.h"
#include "lib/lock/rankLock.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/sslVerify.h"
#include "lib/string/str.h"

namespace {

const uint32_t kLastErrorLockRank = 0xf0004505;

// Gives the caller an allocated copy to own, and an empty string rather than null when there is no
// text. With a null outErrorText nothing is allocated.
void CopyErrorText(char** outErrorText, const char* text) {
   if (outErrorText != nullptr) {
      *outErrorText = UTIL_SAFE_STRDUP(text != nullptr ? text : "");
   }
}

// Frees a session that never ran: no end message, nothing more to close.
void DiscardSession(KopiSession* session) {
   // The transport is closed first, while the session still holds its handle and ops table. netOps
   // must already be set: there is no null test here, unlike in Kopi_FreeSession.
   session->netOps->close(session->net);
   RankLock_DestroyRWLock(session->lastErrorLock);
   Wipe_FreeBytes(session, sizeof *session);
}

}  // namespace

// Zeroes the whole message before storing the type, so fields a sender leaves unset go out as 0
// and no leftover stack bytes reach the peer. Call it before setting fields, since it erases them.
void KopiInitMessage(KopiMessage* message, uint32_t type) {
   memset(message->bytes, 0, sizeof message->bytes);
   KopiMsg_SetU32(message, KOPI_MSG_TYPE, type);
}

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the offset's
// alignment matters: 01 02 00 00 reads as 0x0201, or 513. Widening each byte before its shift
// keeps a byte of 0x80 or more out of the sign bit of an int. The offset must leave four bytes
// inside the message.
uint32_t KopiMsg_GetU32(const KopiMessage* message, size_t offset) {
   const uint8_t* p = message->bytes + offset;
   return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Low word first, high word four bytes later, so eight bytes are needed at the offset. The high
// word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t KopiMsg_GetU64(const KopiMessage* message, size_t offset) {
   return static_cast<uint64_t>(KopiMsg_GetU32(message, offset)) |
          static_cast<uint64_t>(KopiMsg_GetU32(message, offset + 4)) << 32;
}

// The inverse of KopiMsg_GetU32: byte i takes the bits from 8 * i up, so 0x1234 is stored as 34 12
// 00 00.
void KopiMsg_SetU32(KopiMessage* message, size_t offset, uint32_t value) {
   for (int i = 0; i < 4; i++) {
      message->bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
   }
}

void KopiMsg_SetU64(KopiMessage* message, size_t offset, uint64_t value) {
   // The cast drops the upper 32 bits, which the next call stores: 0x100000002 becomes 2 at offset
   // and 1 at offset + 4.
   KopiMsg_SetU32(message, offset, static_cast<uint32_t>(value));
   KopiMsg_SetU32(message, offset + 4, static_cast<uint32_t>(value >> 32));
}

void KopiMsg_SetU8(KopiMessage* message, size_t offset, uint8_t value) {
   message->bytes[offset] = value;
}

// Makes a bare session, zeroed and with its error lock, but with no transport: the caller fills in
// net, netOps and role before using it. outSession is written on success only.
int32_t Kopi_AllocateSession(KopiSession** outSession) {
   KopiSession* session = static_cast<KopiSession*>(UTIL_SAFE_CALLOC(1, sizeof(KopiSession)));
   session->lastErrorLock = RankLock_CreateRWLock("kopiLastErrorLock", kLastErrorLockRank);
   if (session->lastErrorLock == nullptr) {
      KopiLogError("%s: Init mutex failed", "Kopi_AllocateSession");
      free(session);
      return KOPI_MUTEX_ERROR;
   }
   *outSession = session;
   return KOPI_SUCCESS;
}

// On success the descriptor belongs to the session and is closed through tcpNetOps. On failure the
// caller still has to close it, as KopiNewAuthdConnectionEx does.
int32_t KopiSessionFromSocket(KopiSession** outSession, bool useTls, bool isServer, int fd,
                              const volatile uint8_t* cancelFlag, SSLVerifyParam* verifyRecord) {
   KopiSession* session = nullptr;
   int32_t result = Kopi_AllocateSession(&session);
   if (result != KOPI_SUCCESS) {
      return result;
   }
   session->net = KopiNet_MakeHandleFromFdEx(useTls, isServer, fd, verifyRecord);
   if (session->net == nullptr) {
      // Undone by hand instead of with Kopi_FreeSession: without a net handle there is no peer to
      // tell and nothing to close.
      RankLock_DestroyRWLock(session->lastErrorLock);
      free(session);
      return KOPI_NO_MEMORY;
   }
   session->connected = true;
   session->netOps = &tcpNetOps;
   session->lastError = KOPI_SUCCESS;
   session->role = KOPI_ROLE_SOCKET;
   session->blockSize = KOPI_BLOCK_SIZE;
   // The pointer itself is kept, not the flag's present value, so the flag must outlive the
   // session.
   session->cancelFlag = cancelFlag;
   *outSession = session;
   return KOPI_SUCCESS;
}

// Accepts null. The end message and the close still use the session, so the lock and the memory go
// last. A borrowed session loses only these two: its net stays with whoever supplied it.
void Kopi_FreeSession(KopiSession* session) {
   if (session == nullptr) {
      return;
   }
   if (session->role != KOPI_ROLE_BORROWED) {
      // The end message and the close have an authd step's deadline: a peer
      // that stopped reading cannot hold the session's end.
      KopiNet_SetDeadline(session, CnxIoTimeoutMs());
      // After a transfer broke off in the middle of the stream the peer
      // could not take the end message as one, and it may have stopped
      // reading (a put that ended at its deadline can leave the socket
      // full): sending it would only hold the host past the transfer's end.
      if (session->connected && !session->brokenOff) {
         KopiMessage end;
         KopiInitMessage(&end, KOPI_SESSION_END);
         // Tells the peer the code last stored by KopiSetError, or KOPI_SUCCESS if there was none.
         // The cast keeps the bit pattern of a negative code.
         KopiMsg_SetU32(&end, KOPI_END_LAST_ERROR, static_cast<uint32_t>(session->lastError));
         // The result is dropped because the close follows either way; KopiSendMessage has logged
         // a failure.
         KopiSendMessage(session, &end);
      } else if (session->connected) {
         KopiLogDebug("%s: a transfer broke off: closed without the end message\n",
                      "Kopi_FreeSession");
      }
      if (session->netOps != nullptr && session->netOps->close(session->net) != KOPI_SUCCESS) {
         BASE_NOT_REACHED();
      }
   }
   RankLock_DestroyRWLock(session->lastErrorLock);
   Wipe_FreeBytes(session, sizeof *session);
}

// Each message has the same size on the wire, whatever its type; texts of variable length follow
// in sends of their own. A failure is logged and returned, but not stored here as the session's
// last error.
int32_t KopiSendMessage(KopiSession* session, const KopiMessage* message) {
   int32_t result = KopiNet_Send(session, message->bytes, KOPI_MESSAGE_SIZE);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: send failed: %s\n", "KopiSendMessage", Kopi_ErrCodeToName(result));
   }
   return result;
}

// Reads one message of fixed size and leaves checking its type to the caller. After a failure the
// bytes must not be interpreted, which is why the transfer functions then use type 0.
int32_t KopiGetMessage(KopiSession* session, KopiMessage* message) {
   int32_t result = KopiNet_Recv(session, message->bytes, KOPI_MESSAGE_SIZE);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: recv failed: \n", "KopiGetMessage");
   }
   return result;
}

// One way only: success means that the ping was sent, not that the peer answered.
int32_t Kopi_SendPingMsg(KopiSession* session) {
   KopiMessage ping;
   KopiInitMessage(&ping, KOPI_PING);
   int32_t result = KopiSendMessage(session, &ping);
   if (result != KOPI_SUCCESS) {
      KopiLogError("%s: KOPI_PING msg failed\n", "Kopi_SendPingMsg");
   }
   return result;
}

int32_t KopiSetError(KopiSession* session, int32_t code, const char* message,
                     const char* detail) {
   // Code and text change under one write lock, so KopiGetLastError cannot pair a new code with an
   // old text.
   RankLock_AcquireForWrite(session->lastErrorLock);
   session->lastError = code;
   // A null or empty detail is left out together with its separator, so the text does not end in a
   // stray colon.
   if (detail != nullptr && detail[0] != '\0') {
      Str_Snprintf(session->lastErrorText, sizeof session->lastErrorText, "%s: %s: %s",
                   Kopi_ErrCodeToName(code), message, detail);
   } else {
      Str_Snprintf(session->lastErrorText, sizeof session->lastErrorText, "%s: %s",
                   Kopi_ErrCodeToName(code), message);
   }
   RankLock_ReleaseRWLock(session->lastErrorLock);
   return code;
}

// Returns the code and, if text is not null and size is above 0, copies the matching text. Pass
// null to get the code alone.
int32_t KopiGetLastError(KopiSession* session, char* text, size_t size) {
   RankLock_AcquireForRead(session->lastErrorLock);
   int32_t code = session->lastError;
   if (text != nullptr && size > 0) {
      Str_Snprintf(text, size, "%s", session->lastErrorText);
   }
   RankLock_ReleaseRWLock(session->lastErrorLock);
   return code;
}

bool Kopi_NewAuthdConnection(const char* host, SSLVerifyParam* verifyRecord,
                             const char* userName, const char* passwordOrSessionId,
                             bool altService, const volatile uint8_t* cancelFlag, int32_t port,
                             bool useTls, KopiSession** outSession, CnxConnection** outConnection,
                             char** outErrorText) {
   return KopiNewAuthdConnectionEx(host, verifyRecord, userName, passwordOrSessionId, altService,
                                   cancelFlag, port, useTls, outSession, outConnection, nullptr,
                                   outErrorText);
}

// Works in stages: parameters, connect, descriptor, session, client token. A stage that fails
// frees what the earlier ones made, fills outErrorText and returns false with outSession and
// outConnection unwritten.
bool KopiNewAuthdConnectionEx(const char* host, SSLVerifyParam* verifyRecord,
                              const char* userName, const char* passwordOrSessionId,
                              bool altService, const volatile uint8_t* cancelFlag, int32_t port,
                              bool useTls, KopiSession** outSession,
                              CnxConnection** outConnection, const char* localAddress,
                              char** outErrorText) {
   const char* self = "KopiNewAuthdConnectionEx";
   CnxAuthParams* params = CnxUtil_NewAuthParams();
   // A null userName selects session authentication, where passwordOrSessionId goes to the session
   // service instead of being used as a password.
   if (userName != nullptr) {
      CnxUtil_SetTCP(params, host, port, verifyRecord, userName, passwordOrSessionId);
      CnxUtil_SetLocalAddress(params, localAddress);
      KopiLogDebug("Using username/password authentication, user=%s, useSSL=%d\n", userName,
                   useTls ? 1 : 0);
      if (altService) {
         CnxUtil_SetGlobalService(params, useTls ? "ha-kopissl" : "ha-kopi");
      } else {
         CnxUtil_SetQoraService(params, useTls ? "qora-kopissl" : "qora-kopi");
      }
   } else {
      CnxUtil_SetTCP(params, host, port, verifyRecord, nullptr, nullptr);
      CnxUtil_SetLocalAddress(params, localAddress);
      KopiLogDebug("Using proxy/session authentication, useSSL=%d\n", useTls ? 1 : 0);
      // Only the altService names differ from the user name path: with TLS it is "kopissl" here
      // but "ha-kopissl" there.
      const char* service = altService ? (useTls ? "kopissl" : "kopi")
                                       : (useTls ? "qora-kopissl" : "qora-kopi");
      CnxUtil_SetSessionService(params, service, passwordOrSessionId);
   }

   CnxConnection* connection = Cnx_NewConnection();
   if (!Cnx_Connect(params, connection)) {
      // Copied before the connection is freed, since the text is obtained from it.
      CopyErrorText(outErrorText, Cnx_GetErrorText(connection));
      KopiLogError("%s: Failed to connect to peer. Error: %s\n", self,
                   Cnx_GetErrorText(connection) != nullptr ? Cnx_GetErrorText(connection) : "");
      Cnx_FreeConnection(connection);
      CnxUtil_FreeAuthParams(params);
      return false;
   }

   // From here this function must close the descriptor itself, until KopiSessionFromSocket
   // succeeds and the session takes it over. Hence close(fd) in the next failure branch, but
   // DiscardSession in the one after it.
   int fd = Cnx_TakeFD(connection, true);
   // The Kopi server's certificate is the one authd reported in the
   // thumbprint exchange, when there was one.
   SSLVerifyParam record = {};
   SSLVerifyParam* kopiRecord = verifyRecord;
   if (Cnx_CopyVerifyParam(connection, &record)) {
      kopiRecord = &record;
   }
   KopiSession* session = nullptr;
   if (KopiSessionFromSocket(&session, useTls, false, fd, cancelFlag, kopiRecord) !=
       KOPI_SUCCESS) {
      close(fd);
      CopyErrorText(outErrorText, "Error turning a connection into a session");
      KopiLogError("%s: Failed to connect to peer. Error: %s\n", self,
                   "Error turning a connection into a session");
      Cnx_FreeConnection(connection);
      CnxUtil_FreeAuthParams(params);
      return false;
   }
   // Replaces the KOPI_ROLE_SOCKET that KopiSessionFromSocket has set.
   session->role = KOPI_ROLE_AUTHD;
   session->magic = KOPI_SESSION_MAGIC;
   session->blockSize = KOPI_BLOCK_SIZE;
   session->connected = true;

   const char* token = CnxUtil_GetClientToken(params);
   if (token != nullptr) {
      KopiMessage credentials;
      KopiInitMessage(&credentials, KOPI_CLIENT_CREDENTIALS);
      Str_Snprintf(reinterpret_cast<char*>(credentials.bytes + KOPI_CREDENTIALS_TOKEN),
                   KOPI_CLIENT_TOKEN_SIZE, "%s", token);
      int32_t sent = KopiSendMessage(session, &credentials);
      // Wiped before the result is looked at, so the token's copy is gone from the stack on both
      // paths.
      Wipe_Bytes(credentials.bytes, sizeof credentials.bytes);
      if (sent != KOPI_SUCCESS) {
         KopiLogError("%s: Sending KOPI Client authentication credentials failed.\n",
                      "Kopi_BindAndEstablishAuthdCnx");
         CopyErrorText(outErrorText, "Sending KOPI Client authentication credentials failed.");
         // Kopi_FreeSession would try to send an end message, as connected is already true, over
         // the transport that has just failed.
         DiscardSession(session);
         Cnx_FreeConnection(connection);
         CnxUtil_FreeAuthParams(params);
         return false;
      }
   }
   *outSession = session;
   // A caller that passes outConnection becomes the connection's owner. Otherwise it can be freed
   // here while the session lives on, because the descriptor was taken out of it.
   if (outConnection != nullptr) {
      *outConnection = connection;
   } else {
      Cnx_FreeConnection(connection);
   }
   CnxUtil_FreeAuthParams(params);
   return true;
}
