// Fuzzes the readers of what an authd or a proxy sends. The first byte
// picks the reader, the rest is the peer's bytes:
//   0  replies read from a socket pair through the line reader (the second
//      byte sets the reply buffer's size), until one fails
//   1  a banner: the version check and the capabilities
//   2  a ticket reply
//   3  a proxy's status line
//   4  reply texts the dialogue strips, and no-proxy lists
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/connect/cnxInternal.h"
#include "lib/log/log.h"
#include "lib/ssl/ssl.h"

namespace {

void Discard(int, const char*) {}

void Replies(const uint8_t* data, size_t size) {
   if (size < 1) {
      return;
   }
   size_t bufferSize = 8 + data[0] * 4;
   data++;
   size--;
   int pair[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return;
   }
   // Within the socket buffer, so the write never blocks.
   size_t length = size < 100000 ? size : 100000;
   if (write(pair[1], data, length) != static_cast<ssize_t>(length)) {
      close(pair[0]);
      close(pair[1]);
      return;
   }
   close(pair[1]);
   CnxConnection* connection = Cnx_NewConnection();
   connection->socket = pair[0];
   if (CnxAllocSSLSocket(connection)) {
      std::vector<char> buffer(bufferSize);
      while (CnxAuthdProtoReadResponse2(connection, buffer.data(), buffer.size()) != 0) {
         if (strlen(buffer.data()) >= bufferSize) {
            __builtin_trap();
         }
      }
   }
   Cnx_FreeConnection(connection);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   // Full reply buffers are warned about; the fuzzer makes many.
   Log_SetOutputFunction(Discard);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0] % 5;
   if (mode == 0) {
      Replies(data + 1, size - 1);
      return 0;
   }
   std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
   text = text.substr(0, text.find('\0'));
   CnxConnection* connection = Cnx_NewConnection();
   switch (mode) {
      case 1: {
         CnxAuthdCheckAuthdVersion(connection, text.c_str());
         CnxCapabilities capabilities = {};
         CnxRecordCapabilities(&capabilities, text.c_str());
         if (capabilities.mksDisplayProtocol == 0 || capabilities.mksDisplayProtocol > 3) {
            __builtin_trap();
         }
         break;
      }
      case 2:
         if (CnxAuthdProtoParseTicket(connection, text.c_str()) &&
             (connection->ticket.port <= 0 || connection->ticket.port > 65535)) {
            __builtin_trap();
         }
         break;
      case 3: {
         int code = 0;
         const char* reason = nullptr;
         size_t reasonLength = 0;
         const char* error = nullptr;
         if (CnxParseHttpStatusLine(text.c_str(), &code, &reason, &reasonLength, &error) == 0 &&
             (code < 0 || code > 999 || reason + reasonLength > text.c_str() + text.size())) {
            __builtin_trap();
         }
         break;
      }
      default: {
         char* stripped = CnxAuthdStripReplyCodes(text.c_str());
         if (strlen(stripped) > text.size()) {
            __builtin_trap();
         }
         free(stripped);
         size_t half = text.size() / 2;
         CnxNoProxyMatches(text.substr(0, half).c_str(), text.substr(half).c_str());
         char* host = nullptr;
         int32_t port = 0;
         CnxParseProxyValue(text.c_str(), &host, &port);
         free(host);
         char* masked = CnxMaskTicketReply(text.c_str());
         free(masked);
         break;
      }
   }
   Cnx_FreeConnection(connection);
   return 0;
}
