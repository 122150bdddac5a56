// The cookie object and the store behind the interfaces of cookie.h.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "fundix/http/cookie.h"
#include "fundix/main/lockableImpl.h"

namespace Fundix::Http {

class CookieImpl : public Cookie, public ObjectImpl {
public:
   std::string GetName() override { return _name; }
   void SetName(const std::string& name) override { _name = name; }
   std::string GetValue() override { return _value; }
   void SetValue(const std::string& value) override { _value = value; }
   std::string GetPath() override;
   void SetPath(const std::string& path) override;
   bool GetHttpOnly() override { return _httpOnly; }
   void SetHttpOnly(bool httpOnly) override { _httpOnly = httpOnly; }
   bool GetSecure() override { return _secure; }
   void SetSecure(bool secure) override { _secure = secure; }
   std::string ToString() const override;

   // Fills the cookie from the text of one cookie: pieces between ";", each
   // a flag (HttpOnly, Secure), an attribute ("$" name, the first of a name
   // wins) or the name and value (the last such piece wins).
   void Parse(const std::string& text, bool clientSide);

private:
   std::string PathOrRoot() const;

   std::string _name;
   std::string _value;
   // By name with its "$"; only "$Path" is read, the others are kept.
   std::map<std::string, std::string> _attributes;
   bool _clientSide = false;
   bool _httpOnly = false;
   bool _secure = false;
};

class CookieStoreImpl : public CookieStore, public System::RWLockableObjectImpl {
public:
   CookieStoreImpl();

   void AddCookie(Cookie* cookie) override;
   bool GetCookie(const std::string& name, Ref<Cookie>& out) override;
   void GetCookies(std::list<Ref<Cookie>>& out) override;
   std::string GetCookieHeader() override;

private:
   std::unordered_map<std::string, Ref<Cookie>> _cookies;
};

}  // namespace Fundix::Http
