// Splitting a Cookie or Set-Cookie header value into cookies.
#include "fundix/http/cookie.h"
#include "fundix/http/lineBreaks.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Http {

namespace {

// Set-Cookie attributes that say where and how long a cookie applies. A
// client keeps them with the cookie (as "$" attributes, which are never
// written back, "Path" as "$Path") instead of taking them for a cookie of
// their own that the next request would send.
bool IsSetCookieAttribute(const std::string& name) {
   std::string lower = ToLower(name);
   return lower == "expires" || lower == "max-age" || lower == "domain" || lower == "samesite";
}

std::string AsClientAttribute(const std::string& piece) {
   size_t equals = piece.find('=');
   std::string name = Trim(piece.substr(0, equals));
   std::string rest = equals == std::string::npos ? std::string() : piece.substr(equals);
   if (ToLower(name) == "path") {
      return "$Path" + rest;
   }
   if (IsSetCookieAttribute(name)) {
      return "$" + piece;
   }
   return piece;
}

void Deliver(const std::string& text, bool clientSide, const Functor<void, Cookie*>& onCookie) {
   Ref<Cookie> cookie;
   ParseCookie(text, clientSide, cookie);
   // A client writes name, value and path into the next request's Cookie
   // field; a bare CR or LF there would end the field.
   if (clientSide && (HoldsLineBreakOrNul(cookie->GetName()) ||
                      HoldsLineBreakOrNul(cookie->GetValue()) ||
                      HoldsLineBreakOrNul(cookie->GetPath()))) {
      return;
   }
   onCookie.Invoke(cookie.Get());
}

}  // namespace

void ParseCookieHeader(const std::string& headerValue, bool clientSide,
                       const Functor<void, Cookie*>& onCookie) {
   std::string current;
   size_t start = 0;
   while (start <= headerValue.size()) {
      size_t end = headerValue.find(';', start);
      if (end == std::string::npos) {
         end = headerValue.size();
      }
      std::string piece = Trim(headerValue.substr(start, end - start));
      start = end + 1;
      if (clientSide) {
         piece = AsClientAttribute(piece);
      }
      if (piece.empty()) {
         continue;
      }
      std::string lower = ToLower(piece);
      if (piece[0] == '$' || lower == "httponly" || lower == "secure") {
         current += "; ";
         current += piece;
         continue;
      }
      if (!current.empty()) {
         Deliver(current, clientSide, onCookie);
      }
      current = piece;
   }
   if (!current.empty()) {
      Deliver(current, clientSide, onCookie);
   }
}

}  // namespace Fundix::Http
