// A cookie store that shows another store's cookies but keeps nothing: a
// second user agent sends the first one's cookies without ever changing
// them (the SOAP adapter's pings).
#pragma once

#include <list>
#include <string>

#include "fundix/http/cookie.h"

namespace Fundix::Http {

class CookieStoreReadOnlyProxy : public virtual CookieStore, public ObjectImpl {
public:
   explicit CookieStoreReadOnlyProxy(CookieStore* inner) : _inner(inner) {}

   // Set-Cookie answers to the proxy's agent are dropped.
   void AddCookie(Cookie*) override {}
   bool GetCookie(const std::string& name, Ref<Cookie>& out) override {
      return _inner->GetCookie(name, out);
   }
   void GetCookies(std::list<Ref<Cookie>>& out) override { _inner->GetCookies(out); }
   std::string GetCookieHeader() override { return _inner->GetCookieHeader(); }

private:
   const Ref<CookieStore> _inner;
};

}  // namespace Fundix::Http
