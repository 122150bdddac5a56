#include "fundix/http/cookieImpl.h"

#include <vector>

#include "fundix/http/httpUtil.h"
#include "fundix/main/stringUtil.h"
#include "fundix/perfCounter/rwHold.h"

namespace Fundix::Http {

namespace {

constexpr const char* kPathAttribute = "$Path";

// The pieces of a text between ";"; nothing after a final ";" is no piece.
std::vector<std::string> SplitAtSemicolons(const std::string& text) {
   std::vector<std::string> pieces;
   size_t start = 0;
   while (start < text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) {
         end = text.size();
      }
      pieces.push_back(text.substr(start, end - start));
      start = end + 1;
   }
   return pieces;
}

}  // namespace

std::string CookieImpl::PathOrRoot() const {
   auto it = _attributes.find(kPathAttribute);
   return it == _attributes.end() ? "/" : it->second;
}

std::string CookieImpl::GetPath() { return PathOrRoot(); }

void CookieImpl::SetPath(const std::string& path) { _attributes.emplace(kPathAttribute, path); }

std::string CookieImpl::ToString() const {
   // The value is always quoted: the managed hosts read this form.
   std::string text = _name + "=\"" + _value + "\"";
   text += (_clientSide ? "; $Path=" : "; Path=") + PathOrRoot();
   if (!_clientSide) {
      if (_httpOnly) text += "; HttpOnly";
      if (_secure) text += "; Secure";
   }
   return text;
}

void CookieImpl::Parse(const std::string& text, bool clientSide) {
   _clientSide = clientSide;
   for (const std::string& raw : SplitAtSemicolons(text)) {
      std::string piece = Trim(raw);
      size_t equals = piece.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == piece.size()) {
         std::string flag = ToLower(piece);
         if (flag == "httponly") {
            _httpOnly = true;
         } else if (flag == "secure") {
            _secure = true;
         }
         continue;
      }
      std::string name = Trim(piece.substr(0, equals));
      std::string value = Unquote(Trim(piece.substr(equals + 1)));
      if (name[0] == '$') {
         _attributes.emplace(name, value);
      } else {
         _name = name;
         _value = value;
      }
   }
}

CookieStoreImpl::CookieStoreImpl() : RWLockableObjectImpl(2) {}

void CookieStoreImpl::AddCookie(Cookie* cookie) {
   Ref<Cookie> kept(cookie);
   std::string name = cookie->GetName();
   PerfCounter::ExclusiveHold hold(this);
   _cookies[name] = std::move(kept);
}

bool CookieStoreImpl::GetCookie(const std::string& name, Ref<Cookie>& out) {
   PerfCounter::SharedHold hold(this);
   auto it = _cookies.find(name);
   if (it == _cookies.end()) {
      return false;
   }
   out = it->second;
   return true;
}

void CookieStoreImpl::GetCookies(std::list<Ref<Cookie>>& out) {
   PerfCounter::SharedHold hold(this);
   for (const auto& entry : _cookies) {
      out.push_back(entry.second);
   }
}

std::string CookieStoreImpl::GetCookieHeader() {
   PerfCounter::SharedHold hold(this);
   std::string header;
   for (const auto& entry : _cookies) {
      if (!header.empty()) {
         header += "; ";
      }
      header += entry.second->ToString();
   }
   return header;
}

void CreateCookieStore(const std::string& initialCookies, Ref<CookieStore>& out) {
   Ref<CookieStoreImpl> store = new CookieStoreImpl();
   ParseCookieHeader(initialCookies, true,
                     Functor<void, Cookie*>(store, &CookieStoreImpl::AddCookie));
   out = store;
}

void CreateCookie(const std::string& name, const std::string& value, Ref<Cookie>& out) {
   out = new CookieImpl();
   out->SetName(name);
   out->SetValue(value);
}

void ParseCookie(const std::string& text, bool clientSide, Ref<Cookie>& out) {
   Ref<CookieImpl> cookie = new CookieImpl();
   out = cookie;
   cookie->Parse(text, clientSide);
}

}  // namespace Fundix::Http
