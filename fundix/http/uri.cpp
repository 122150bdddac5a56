// URIs, authorities and URLs split into their parts.
#include <boost/regex.hpp>

#include "fundix/http/httpUtil.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/numberParse.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

namespace {

// The generic URI pattern of RFC 3986; groups 2, 4, 5, 7 and 9 are the
// scheme, authority, path, query and fragment. No group nests a
// quantifier, so matching stays linear. Built on first use.
const boost::regex& UriPattern() {
   static const boost::regex pattern("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?");
   return pattern;
}

bool IsUnreservedOrWord(char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '_' || c == '.' || c == '~' || c == '-';
}

bool IsSubDelim(char c) {
   switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
         return true;
      default:
         return false;
   }
}

bool IsHexDigit(char c) {
   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the run of authority characters that starts at pos ends: unreserved
// characters, sub-delims, "%" with two hex digits and, in the user
// information, ":". This is what the repeated group of the authority
// pattern
//   ^((([\w.~-]?(%[0-9a-fA-F][0-9a-fA-F])?[!$&'()*+,;=]?[:]?)+)@)?
//    ((([\w.~-]?(%[0-9a-fA-F][0-9a-fA-F])?[!$&'()*+,;=]?)+)(:([0-9]+))?)$
// accepts; read token by token it needs no backtracking, where the pattern's
// nested optional groups backtrack exponentially on a text that fails late.
size_t EndOfRun(const std::string& text, size_t pos, bool colonAllowed) {
   while (pos < text.size()) {
      char c = text[pos];
      if (IsUnreservedOrWord(c) || IsSubDelim(c) || (colonAllowed && c == ':')) {
         pos++;
      } else if (c == '%' && pos + 2 < text.size() && IsHexDigit(text[pos + 1]) &&
                 IsHexDigit(text[pos + 2])) {
         pos += 3;
      } else {
         break;
      }
   }
   return pos;
}

bool AllDigits(const std::string& text, size_t from) {
   if (from >= text.size()) {
      return false;
   }
   for (size_t i = from; i < text.size(); i++) {
      if (text[i] < '0' || text[i] > '9') {
         return false;
      }
   }
   return true;
}

}  // namespace

bool ParseUri(const std::string& uri, std::string& scheme, std::string& authority,
              std::string& path, std::string& query, std::string& fragment) {
   const boost::regex& pattern = UriPattern();
   // Nine groups; the match results hold the whole match too.
   FUNDIX_ASSERT(pattern.mark_count() == 9);
   boost::smatch match;
   if (!boost::regex_match(uri, match, pattern)) {
      return false;
   }
   FUNDIX_ASSERT(match.size() == 10);
   if (match[2].matched) scheme = match[2].str();
   if (match[4].matched) authority = match[4].str();
   if (match[5].matched) path = match[5].str();
   if (match[7].matched) query = match[7].str();
   if (match[9].matched) fragment = match[9].str();
   return true;
}

bool ParseUriAuthority(const std::string& authority, std::string& userInfo, std::string& host,
                       std::string& port) {
   // Neither the user information nor the host may hold "@", so an "@" is
   // the one separator, and the host part holds at most the port's ":".
   size_t hostStart = 0;
   size_t at = authority.find('@');
   if (at != std::string::npos) {
      if (EndOfRun(authority, 0, true) != at) {
         return false;
      }
      hostStart = at + 1;
   }
   size_t hostEnd = EndOfRun(authority, hostStart, false);
   bool hasPort = false;
   if (hostEnd != authority.size()) {
      if (authority[hostEnd] != ':' || !AllDigits(authority, hostEnd + 1)) {
         return false;
      }
      hasPort = true;
   }
   userInfo = at != std::string::npos ? PercentDecode(authority.substr(0, at)) : std::string();
   host = PercentDecode(authority.substr(hostStart, hostEnd - hostStart));
   port = hasPort ? authority.substr(hostEnd + 1) : std::string();
   return true;
}

bool ParseUriAuthority(const std::string& authority, std::string& user, std::string& password,
                       std::string& host, std::string& port) {
   std::string userInfo;
   if (!ParseUriAuthority(authority, userInfo, host, port)) {
      return false;
   }
   size_t colon = userInfo.find(':');
   if (colon == std::string::npos) {
      user = userInfo;
      password.clear();
   } else {
      user = userInfo.substr(0, colon);
      password = userInfo.substr(colon + 1);
   }
   return true;
}

void SplitUrl(const std::string& url, bool& secure, std::string& host, int32_t& port,
              std::string& path) {
   path.clear();
   host.clear();
   secure = false;
   port = 80;

   std::string rest = url;
   size_t schemeEnd = url.find("://");
   if (schemeEnd != std::string::npos) {
      std::string scheme = ToLower(url.substr(0, schemeEnd));
      if (scheme == "https") {
         secure = true;
         port = 443;
      } else if (scheme != "http") {
         throw InvalidArgumentException();
      }
      rest = url.substr(schemeEnd + 3);
   }

   std::string suffix;
   size_t suffixStart = rest.find_first_of("?#");
   if (suffixStart != std::string::npos) {
      suffix = rest.substr(suffixStart);
      rest.erase(suffixStart);
   }

   std::string hostPart;
   size_t slash = rest.find('/');
   if (slash != std::string::npos) {
      path = rest.substr(slash);
      hostPart = rest.substr(0, slash);
   } else {
      path.assign(1, '/');  // not = "/": GCC 12 warns wrongly of overlapping copies
      hostPart = rest;
   }
   path += suffix;
   hostPart = ToLower(hostPart);

   std::string portText;
   bool hasPort = false;
   size_t firstColon = hostPart.find(':');
   size_t lastColon = hostPart.rfind(':');
   if (firstColon == std::string::npos) {
      host = hostPart;
   } else if (firstColon == lastColon) {
      host = hostPart.substr(0, firstColon);
      portText = hostPart.substr(firstColon + 1);
      hasPort = true;
   } else if (hostPart[lastColon - 1] == ']') {
      // "[v6]:port": the first character is taken to be the opening bracket.
      host = lastColon >= 2 ? hostPart.substr(1, lastColon - 2) : std::string();
      portText = hostPart.substr(lastColon + 1);
      hasPort = true;
   } else if (hostPart.front() == '[' && hostPart.back() == ']') {
      host = hostPart.substr(1, hostPart.size() - 2);
   } else {
      host = hostPart;  // an IPv6 address without brackets and port
   }

   if (hasPort) {
      try {
         port = ParseUInt16(portText);
      } catch (const NumberFormatException&) {
         throw InvalidArgumentException();
      }
   }
}

}  // namespace Fundix::Http
