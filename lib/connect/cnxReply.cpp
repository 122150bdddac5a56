// Readers of what an authd or a proxy sends: reply lines, the banner and its
// capabilities, tickets and a proxy's status line, and the small texts the
// dialogue builds. Everything here reads outside input and bounds it.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/connect/cnxInternal.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/escape.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

const char kBannerPrefix[] = "220 Tamsic Authentication Daemon Version ";
const char kTicketPrefix[] = "630 Ticket ";
const unsigned kClientMajor = 1;
const unsigned kClientMinor = 10;
// Lines beyond a full output that are logged one by one; the rest are only
// counted, so a flood of lines cannot flood the log.
const uint32_t kLoggedDiscardedLines = 8;

// The decimal number at the start of text and the character after it; false
// when there are no digits or the number is absurdly long.
bool LeadingCode(const char* text, int* code, char* after) {
   int value = 0;
   size_t i = 0;
   while (isdigit(static_cast<unsigned char>(text[i]))) {
      if (i >= 9) {
         return false;
      }
      value = value * 10 + (text[i] - '0');
      i++;
   }
   if (i == 0) {
      return false;
   }
   *code = value;
   *after = text[i];
   return true;
}

// A reply line for a log: a ticket never reaches one.
void LogReplyLine(const char* format, const char* line) {
   char* masked = CnxMaskTicketReply(line);
   Warning(format, masked);
   free(masked);
}

bool Append(CnxReply* reply, const char* line) {
   size_t length = strlen(line);
   size_t separator = reply->used > 0 ? 1 : 0;
   if (reply->used + separator + length + 1 > reply->size) {
      return false;
   }
   if (separator != 0) {
      reply->out[reply->used++] = '\n';
   }
   memcpy(reply->out + reply->used, line, length);
   reply->used += length;
   reply->out[reply->used] = '\0';
   return true;
}

void BadlyFormed(CnxConnection* connection, const char* line) {
   char* masked = CnxMaskTicketReply(line);
   CnxCloseWithError(connection, CNX_ERR_BAD_RESPONSE,
                     "Badly formed response from tamsic-authd: '%s'", masked);
   free(masked);
}

}  // namespace

void CnxReply_Init(CnxReply* reply, char* buffer, size_t size) {
   reply->out = buffer;
   reply->size = size;
   reply->used = 0;
   reply->code = 0;
   reply->started = false;
   reply->full = false;
   reply->lines = 0;
   reply->maxLines = static_cast<uint32_t>(CnxMaxReplyLines());
   reply->discarded = 0;
   if (size > 0) {
      buffer[0] = '\0';
   }
}

CnxReplyStep CnxReply_AddLine(CnxReply* reply, CnxConnection* connection, const char* line) {
   if (++reply->lines > reply->maxLines) {
      CnxCloseWithError(connection, CNX_ERR_BAD_RESPONSE,
                        "Too many lines in response from tamsic-authd (more than %u)",
                        reply->maxLines);
      return CNX_REPLY_ERROR;
   }
   if (strlen(line) < 4) {
      BadlyFormed(connection, line);
      return CNX_REPLY_ERROR;
   }
   bool more;
   if (!reply->started) {
      int code;
      char after;
      if (!LeadingCode(line, &code, &after) || code == 0 || (after != ' ' && after != '-')) {
         BadlyFormed(connection, line);
         return CNX_REPLY_ERROR;
      }
      reply->code = code;
      reply->started = true;
      more = after == '-';
   } else if (strncmp(line, "    ", 4) == 0) {
      more = true;
   } else {
      int code;
      char after;
      if (!LeadingCode(line, &code, &after) || (after != ' ' && after != '-')) {
         BadlyFormed(connection, line);
         return CNX_REPLY_ERROR;
      }
      if (code != reply->code) {
         CnxCloseWithError(connection, CNX_ERR_BAD_RESPONSE,
                           "Error code mismatch in multi-line tamsic-authd response. First line "
                           "error code %d, next line %d.",
                           reply->code, code);
         return CNX_REPLY_ERROR;
      }
      more = after == '-';
   }

   if (!reply->full && !Append(reply, line)) {
      reply->full = true;
      Warning("Buffer full, discarding the rest of the data\n");
      LogReplyLine("buffer: %s\n", reply->size > 0 ? reply->out : "");
   }
   if (reply->full && ++reply->discarded <= kLoggedDiscardedLines) {
      LogReplyLine("discarded: %s\n", line);
   }
   return more ? CNX_REPLY_MORE : CNX_REPLY_DONE;
}

void CnxReply_Finish(CnxReply* reply) {
   if (reply->discarded > kLoggedDiscardedLines) {
      Warning("discarded: %u more lines\n", reply->discarded - kLoggedDiscardedLines);
   }
   reply->discarded = 0;
}

bool CnxAuthdCheckAuthdVersion(CnxConnection* connection, const char* banner) {
   const char* version = strstr(banner, "Version ");
   const char* shown = version != nullptr ? version + strlen("Version ") : "";
   if (strncmp(banner, kBannerPrefix, strlen(kBannerPrefix)) == 0) {
      const char* p = shown;
      unsigned major = 0;
      unsigned minor = 0;
      size_t digits = 0;
      while (isdigit(static_cast<unsigned char>(*p)) && digits < 9) {
         major = major * 10 + static_cast<unsigned>(*p++ - '0');
         digits++;
      }
      bool readable = digits > 0 && *p == '.';
      if (readable) {
         p++;
         digits = 0;
         while (isdigit(static_cast<unsigned char>(*p)) && digits < 9) {
            minor = minor * 10 + static_cast<unsigned>(*p++ - '0');
            digits++;
         }
         readable = digits > 0;
      }
      if (readable && major == kClientMajor && minor <= kClientMinor) {
         return true;
      }
   }
   CnxCloseWithError(connection, CNX_ERR_PROTOCOL,
                     "tamsic-authd version (%s) does not match that of client (%u.%u)", shown,
                     kClientMajor, kClientMinor);
   return false;
}

void CnxRecordCapabilities(CnxCapabilities* capabilities, const char* banner) {
   capabilities->encrypted = strstr(banner, "SSL") != nullptr;
   capabilities->zantorArgs = strstr(banner, "ZANTORARGS supported") != nullptr;
   capabilities->soap = strstr(banner, "ServerDaemonProtocol:SOAP") != nullptr;
   capabilities->kopiSsl = strstr(banner, "KOPISSL supported") != nullptr;
   uint32_t mks = 0;
   const char* marker = strstr(banner, "MKSDisplayProtocol:");
   if (marker != nullptr) {
      const char* after = marker + strlen("MKSDisplayProtocol:");
      if (strstr(after, "IPC") != nullptr) {
         mks |= 1;
      }
      if (strstr(after, "VNC") != nullptr) {
         mks |= 2;
      }
   }
   capabilities->mksDisplayProtocol = mks != 0 ? mks : 1;
}

bool CnxAuthdProtoParseTicket(CnxConnection* connection, const char* reply) {
   const char* end = strchr(reply, '\n');  // the first line only
   size_t lineLength = end != nullptr ? static_cast<size_t>(end - reply) : strlen(reply);
   const char* ticket = reply + strlen(kTicketPrefix);
   const char* firstComma = nullptr;
   const char* secondComma = nullptr;
   long port = -1;
   if (lineLength > strlen(kTicketPrefix) &&
       strncmp(reply, kTicketPrefix, strlen(kTicketPrefix)) == 0) {
      firstComma = static_cast<const char*>(memchr(ticket, ',', lineLength - (ticket - reply)));
   }
   if (firstComma != nullptr) {
      secondComma = static_cast<const char*>(
          memchr(firstComma + 1, ',', lineLength - (firstComma + 1 - reply)));
   }
   if (secondComma != nullptr) {
      // The port is the decimal rest of the line; a port that no socket can
      // have is as malformed as one that overflows a long.
      char digits[16];
      size_t count = lineLength - (secondComma + 1 - reply);
      if (count > 0 && count < sizeof digits) {
         memcpy(digits, secondComma + 1, count);
         digits[count] = '\0';
         char* stop = nullptr;
         errno = 0;
         long value = strtol(digits, &stop, 10);
         if (errno == 0 && stop != digits && *stop == '\0' && value > 0 && value <= 65535) {
            port = value;
         }
      }
   }
   if (port < 0) {
      char* masked = CnxMaskTicketReply(reply);
      CnxCloseWithError(connection, CNX_ERR_UNEXPECTED, "%s", masked);
      free(masked);
      return false;
   }
   connection->hasTicket = true;
   connection->ticket.ticket = UTIL_SAFE_STRNDUP(ticket, static_cast<size_t>(firstComma - ticket));
   connection->ticket.host =
       UTIL_SAFE_STRNDUP(firstComma + 1, static_cast<size_t>(secondComma - firstComma - 1));
   connection->ticket.port = static_cast<int32_t>(port);
   return true;
}

int CnxParseHttpStatusLine(const char* line, int* code, const char** reason,
                           size_t* reasonLength, const char** errorText) {
   if (strncmp(line, "HTTP/", 5) != 0) {
      *errorText = "Response status line did not begin with 'HTTP/'.";
      return 11;
   }
   const char* space = strchr(line, ' ');
   if (space == nullptr) {
      *errorText = "Premature end of status line while getting version number.";
      return 11;
   }
   const char* status = space + 1;
   if (strlen(status) < 4) {
      *errorText = "Premature end of status line while getting status code.";
      return 11;
   }
   if (!isdigit(static_cast<unsigned char>(status[0])) ||
       !isdigit(static_cast<unsigned char>(status[1])) ||
       !isdigit(static_cast<unsigned char>(status[2])) || status[3] != ' ') {
      *errorText = "Invalid data read while getting status code.";
      return 11;
   }
   *code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
   *reason = status + 4;
   size_t length = strlen(*reason);
   while (length > 0 && ((*reason)[length - 1] == '\r' || (*reason)[length - 1] == '\n')) {
      length--;
   }
   *reasonLength = length;
   return 0;
}

char* CnxAuthdStripReplyCodes(const char* reply) {
   size_t length = strlen(reply);
   char* stripped = static_cast<char*>(UTIL_SAFE_MALLOC(length + 1));
   size_t used = 0;
   const char* line = reply;
   while (true) {
      const char* end = strchr(line, '\n');
      size_t lineLength = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
      size_t skip = lineLength >= 4 ? 4 : 0;
      memcpy(stripped + used, line + skip, lineLength - skip);
      used += lineLength - skip;
      if (end == nullptr) {
         break;
      }
      stripped[used++] = '\n';
      line = end + 1;
   }
   stripped[used] = '\0';
   return stripped;
}

char* CnxEscapeArg(const char* text) {
   static const int* table = [] {
      static int marks[256] = {};
      marks[static_cast<unsigned char>(' ')] = 1;
      marks[static_cast<unsigned char>('\n')] = 1;
      marks[static_cast<unsigned char>('\r')] = 1;
      marks[static_cast<unsigned char>('%')] = 1;
      return marks;
   }();
   char* escaped = Escape_DoChar('%', table, text, strlen(text), nullptr);
   if (escaped == nullptr) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   return escaped;
}

bool CnxNoProxyMatches(const char* host, const char* noProxyList) {
   if (host == nullptr || noProxyList == nullptr) {
      return false;
   }
   size_t hostLength = strlen(host);
   const char* entry = noProxyList;
   while (true) {
      const char* end = strchr(entry, ',');
      const char* stop = end != nullptr ? end : entry + strlen(entry);
      const char* first = entry;
      while (first < stop && isspace(static_cast<unsigned char>(*first))) {
         first++;
      }
      const char* last = stop;
      while (last > first && isspace(static_cast<unsigned char>(last[-1]))) {
         last--;
      }
      size_t length = static_cast<size_t>(last - first);
      if (length > 0 && length <= hostLength &&
          strncasecmp(host + hostLength - length, first, length) == 0) {
         return true;
      }
      if (end == nullptr) {
         return false;
      }
      entry = end + 1;
   }
}

bool CnxParseProxyValue(const char* value, char** host, int32_t* port) {
   *host = nullptr;
   *port = 0;
   if (value == nullptr) {
      return false;
   }
   const char* colon = strchr(value, ':');
   if (colon == nullptr) {
      return false;
   }
   long number = strtol(colon + 1, nullptr, 10);
   if (number <= 0 || number > 65535) {
      return false;
   }
   *host = UTIL_SAFE_STRNDUP(value, static_cast<size_t>(colon - value));
   *port = static_cast<int32_t>(number);
   return true;
}

char* CnxMaskTicketReply(const char* reply) {
   if (strncmp(reply, kTicketPrefix, strlen(kTicketPrefix)) == 0) {
      return Str_SafeAsprintf(nullptr, "%s<ticket hidden>", kTicketPrefix);
   }
   return UTIL_SAFE_STRDUP(reply);
}

bool CnxIsSecureService(const char* service) {
   return service != nullptr && strcmp(service, "zantor-ardb") != 0 &&
          strcmp(service, "qora-kopi") != 0 && strcmp(service, "ha-kopi") != 0;
}
