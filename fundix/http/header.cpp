#include "fundix/http/header.h"

#include <vector>

#include "fundix/http/httpException.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/peerText.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

namespace {

// Lines end at CR LF only: a bare CR or LF stays inside its line. Empty
// lines are skipped; a line beginning with a blank or tab continues the
// line before it, unless there is none yet.
std::vector<std::string> JoinedLines(const std::string& text) {
   std::vector<std::string> lines;
   size_t start = 0;
   while (start <= text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) {
         end = text.size();
      }
      if (end > start) {
         char first = text[start];
         if ((first == ' ' || first == '\t') && !lines.empty()) {
            lines.back().append(text, start, end - start);
         } else {
            lines.emplace_back(text, start, end - start);
         }
      }
      start = end + 2;
   }
   return lines;
}

}  // namespace

bool CaseInsensitiveNameLess::operator()(const std::string& a, const std::string& b) const {
   return CaseInsensitiveLess(a, b);
}

void Header::Parse(const std::string& lines, bool isResponse) {
   const char* cookieField = isResponse ? "set-cookie" : "cookie";
   for (const std::string& line : JoinedLines(lines)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) {
         continue;
      }
      std::string name = Trim(line.substr(0, colon));
      std::string value = Trim(line.substr(colon + 1));
      if (ToLower(name) == cookieField) {
         ParseCookieHeader(value, isResponse,
                           Functor<void, Cookie*>([this](Cookie* cookie) { AddCookie(cookie); }));
         continue;
      }
      // The first line of a name decides its letter case in the map.
      auto it = _headers.find(name);
      if (it == _headers.end()) {
         it = _headers.emplace(name, std::string()).first;
      }
      if (!it->second.empty() && !value.empty()) {
         it->second += ',';
      }
      it->second += value;
   }

   std::string text;
   if (GetHeader("Content-Type", text)) {
      _contentType = text;
   }
   if (GetHeader("Content-Length", text)) {
      // Digits with an optional sign only; a value beyond 64 bits is a range
      // error, never a wrapped number.
      int64_t length = ParseInt64(text);
      if (length < 0) {
         throw MalformedHeaderException("Content-Length is a negative value");
      }
      _contentLength = length;
   } else {
      _contentLength = -1;
   }
}

bool Header::GetHeader(const std::string& name, std::string& value) const {
   auto it = _headers.find(name);
   if (it == _headers.end()) {
      return false;
   }
   value = it->second;
   return true;
}

void Header::SetHeader(const std::string& name, const std::string& value) {
   _headers.erase(name);
   _headers.emplace(name, value);
}

void Header::RemoveHeader(const std::string& name) { _headers.erase(name); }

void Header::GetHeaders(HeaderMap& out) const { out = _headers; }

bool Header::GetContentType(std::string& out) const {
   if (!_contentType) {
      return false;
   }
   out = *_contentType;
   return true;
}

int64_t Header::GetContentLength() const { return _contentLength < 0 ? -1 : _contentLength; }

bool Header::GetContentLength(int64_t& out) const {
   if (_contentLength < 0) {
      return false;
   }
   out = _contentLength;
   return true;
}

bool Header::IsChunked() const {
   std::string coding;
   return GetHeader("Transfer-Encoding", coding) && ToLower(coding) != "identity";
}

bool Header::IsKeepAlive() const {
   std::string connection;
   return !(GetHeader("Connection", connection) && connection == "close");
}

void Header::GetCookies(std::deque<Ref<Cookie>>& out) const { out = _cookies; }

void Header::AddCookie(Cookie* cookie) { _cookies.emplace_back(cookie); }

void Header::Clear() {
   _headers.clear();
   _cookies.clear();
   _contentLength = -1;
}

void ClientResponseHeader::Parse(const std::string& text) {
   size_t lineEnd = text.find("\r\n");
   if (lineEnd == std::string::npos) {
      throw MalformedHeaderException("status not found");
   }
   std::string statusLine = text.substr(0, lineEnd);
   size_t blank = statusLine.find(' ');
   if (!StartsWith(statusLine.substr(0, blank), "HTTP/")) {
      throw MalformedHeaderException("invalid protocol version in status line: " +
                                     QuotePeerText(statusLine));
   }
   // The code runs to the next blank; without any blank the whole line is
   // taken, which the number parse then refuses.
   std::string codeText = statusLine;
   if (blank != std::string::npos) {
      size_t codeEnd = statusLine.find(' ', blank + 1);
      codeText = statusLine.substr(blank + 1, codeEnd == std::string::npos
                                                 ? std::string::npos
                                                 : codeEnd - blank - 1);
   }
   _status = GetResponseCodeInfo(ParseInt32(Trim(codeText)));
   if (lineEnd + 2 < text.size()) {
      Header::Parse(text.substr(lineEnd + 2), true);
   }
}

std::string ResponseHeaderForParser(const std::string& text) {
   // Only the blank lines before the status line go; the lines themselves
   // are left as sent, so a bare LF stays inside its line.
   size_t start = 0;
   for (size_t i = 0; i < text.size() &&
                      (text[i] == ' ' || text[i] == '\r' || text[i] == '\t' || text[i] == '\n');
        i++) {
      if (text[i] == '\n') {
         start = i + 1;
      }
   }
   return text.substr(start);
}

}  // namespace Fundix::Http
