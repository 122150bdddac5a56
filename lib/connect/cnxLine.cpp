// The line protocol of authd: commands written as CR LF lines, replies read
// one byte at a time and assembled from one or more lines, all through the
// connection's TLS record (plain until TLS runs). Each command and its reply
// is one step of the dialogue with one deadline for the whole step.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/config/preference.h"
#include "lib/connect/cnxInternal.h"
#include "lib/err/err.h"
#include "lib/log/panic.h"
#include "lib/misc/wipe.h"
#include "lib/ssl/ssl.h"
#include "lib/string/str.h"

namespace {

const int32_t kDefaultIoTimeoutMs = 60 * 1000;
const int32_t kDefaultMaxReplyLines = 1000;

void SetErrorV(CnxConnection* connection, int32_t code, const char* format, va_list args) {
   free(connection->errorText);
   connection->errorText = nullptr;
   connection->errorCode = code;
   if (format != nullptr) {
      connection->errorText = Str_SafeVasprintf(nullptr, format, args);
   }
}

bool SetTimeouts(int fd, int32_t milliseconds) {
   struct timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
   return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
          setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace

void CnxSetError(CnxConnection* connection, int32_t code, const char* format, ...) {
   va_list args;
   va_start(args, format);
   SetErrorV(connection, code, format, args);
   va_end(args);
}

void CnxCloseWithError(CnxConnection* connection, int32_t code, const char* format, ...) {
   va_list args;
   va_start(args, format);
   SetErrorV(connection, code, format, args);
   va_end(args);
   CnxCloseSocket(connection);
}

void CnxCloseWithCode(CnxConnection* connection, int32_t code) {
   free(connection->errorText);
   connection->errorText = nullptr;
   connection->errorCode = code;
   CnxCloseSocket(connection);
}

void CnxCloseSocket(CnxConnection* connection) {
   if (connection->ssl != nullptr) {
      SSL_Shutdown(connection->ssl);
      connection->ssl = nullptr;
   }
   if (connection->socket >= 0) {
      close(connection->socket);
      connection->socket = -1;
   }
}

int32_t CnxIoTimeoutMs(void) {
   int32_t milliseconds = Preference_GetLong(kDefaultIoTimeoutMs, "authd.ioTimeoutMs");
   return milliseconds > 0 ? milliseconds : kDefaultIoTimeoutMs;
}

int32_t CnxMaxReplyLines(void) {
   int32_t lines = Preference_GetLong(kDefaultMaxReplyLines, "authd.maxReplyLines");
   return lines > 0 ? lines : kDefaultMaxReplyLines;
}

bool CnxSetSocketDeadline(int fd) { return SetTimeouts(fd, CnxIoTimeoutMs()); }

void CnxBeginStep(CnxConnection* connection) {
   if (connection->ssl != nullptr) {
      SSL_SetDeadline(connection->ssl, CnxIoTimeoutMs());
   }
}

void CnxClearSocketDeadline(int fd) { SetTimeouts(fd, 0); }

bool CnxAuthdWriteLine(CnxConnection* connection, const char* line) {
   // A command starts a step; its reply belongs to it.
   CnxBeginStep(connection);
   size_t length = strlen(line);
   char* text = static_cast<char*>(malloc(length + 3));
   if (text == nullptr) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   memcpy(text, line, length);
   memcpy(text + length, "\r\n", 3);
   length += 2;
   size_t done = 0;
   bool written = true;
   while (done < length) {
      ssize_t count = SSL_Write(connection->ssl, text + done, length - done);
      if (count > 0) {
         done += static_cast<size_t>(count);
         continue;
      }
      if (count < 0 && errno == EINTR) {
         continue;
      }
      // A write that cannot go on within the deadline fails like any other.
      if (count == 0) {
         errno = EPIPE;
      }
      CnxCloseWithError(connection, CNX_ERR_IO,
                        "Error writing to tamsic-authd socket. Reason: %s", Err_ErrString());
      written = false;
      break;
   }
   // The line may hold a password or a session id.
   Wipe_FreeBytes(text, length);
   return written;
}

bool CnxAuthdProtoSendCommand(CnxConnection* connection, const char* format, ...) {
   char command[CNX_LINE_SIZE];
   va_list args;
   va_start(args, format);
   int length = Str_Vsnprintf(command, sizeof command, format, args);
   va_end(args);
   bool sent = false;
   if (length < 0 || length > CNX_COMMAND_MAX_LENGTH) {
      // Cutting a command would send another one.
      CnxCloseWithCode(connection, CNX_ERR_ARGUMENTS);
   } else {
      sent = CnxAuthdWriteLine(connection, command);
   }
   Wipe_Bytes(command, sizeof command);
   return sent;
}

bool CnxAuthdReadLine(CnxConnection* connection, char* buffer, size_t size) {
   size_t used = 0;
   while (true) {
      char byte;
      ssize_t count = SSL_Read(connection->ssl, &byte, 1);
      if (count < 0) {
         if (errno == EINTR) {
            continue;
         }
         CnxCloseWithError(connection, CNX_ERR_IO,
                           "Error reading from tamsic-authd socket. Reason: %s", Err_ErrString());
         return false;
      }
      if (count == 0) {
         CnxCloseWithError(connection, CNX_ERR_IO, "Connection terminated by server");
         return false;
      }
      if (byte == '\n') {
         if (used == 0 || buffer[used - 1] != '\r') {
            CnxCloseWithError(connection, CNX_ERR_BAD_RESPONSE, "Malformed response from server");
            return false;
         }
         buffer[used - 1] = '\0';
         return true;
      }
      if (used + 1 >= size) {
         CnxCloseWithError(connection, CNX_ERR_BAD_RESPONSE,
                           "Buffer overrun while reading from network connection");
         return false;
      }
      buffer[used++] = byte;
   }
}

int CnxAuthdProtoReadResponse2(CnxConnection* connection, char* buffer, size_t size) {
   CnxReply reply;
   CnxReply_Init(&reply, buffer, size);
   char line[CNX_LINE_SIZE];
   CnxReplyStep step = CNX_REPLY_MORE;
   while (step == CNX_REPLY_MORE && CnxAuthdReadLine(connection, line, sizeof line)) {
      step = CnxReply_AddLine(&reply, connection, line);
   }
   CnxReply_Finish(&reply);
   return step == CNX_REPLY_DONE ? reply.code : 0;
}
