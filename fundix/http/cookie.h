// Cookies: the one object, the header texts they are read from and written
// to, and the store a user agent keeps. A cookie remembers the side that
// parsed it: the client side reads "Set-Cookie" values and writes the text
// of a request's "Cookie" field; the server side reads "Cookie" values and
// writes "Set-Cookie" text.
#pragma once

#include <list>
#include <string>

#include "fundix/main/object.h"
#include "public/fundix/functor.h"

namespace Fundix::Http {

class Cookie : public virtual Object {
public:
   virtual std::string GetName() = 0;
   virtual void SetName(const std::string& name) = 0;
   // Without surrounding double quotes.
   virtual std::string GetValue() = 0;
   virtual void SetValue(const std::string& value) = 0;
   // The attribute "$Path"; "/" when there is none.
   virtual std::string GetPath() = 0;
   // Adds "$Path" when there is none; a path once set stays.
   virtual void SetPath(const std::string& path) = 0;
   virtual bool GetHttpOnly() = 0;
   virtual void SetHttpOnly(bool httpOnly) = 0;
   virtual bool GetSecure() = 0;
   virtual void SetSecure(bool secure) = 0;
   // ToString is the header text: name="value" and the path, as
   // "; $Path=<path>" on the client side and "; Path=<path>" then
   // "; HttpOnly" and "; Secure" as set on the server side.
};

// The cookies of one user agent by name; at most one per name, nothing
// expires, a cookie leaves only when another of its name replaces it. Any
// thread may use it.
class CookieStore : public virtual Object {
public:
   // Stores the cookie under its name, replacing one stored before.
   virtual void AddCookie(Cookie* cookie) = 0;
   // False, out unchanged, when no cookie of the name is stored.
   virtual bool GetCookie(const std::string& name, Ref<Cookie>& out) = 0;
   // Appends every stored cookie to out.
   virtual void GetCookies(std::list<Ref<Cookie>>& out) = 0;
   // The texts of all stored cookies joined by "; "; empty for no cookie.
   virtual std::string GetCookieHeader() = 0;
};

// A store loaded with the cookies of initialCookies (read on the client
// side).
void CreateCookieStore(const std::string& initialCookies, Ref<CookieStore>& out);
// A server-side cookie with no attributes.
void CreateCookie(const std::string& name, const std::string& value, Ref<Cookie>& out);
// One cookie from the text of one cookie.
void ParseCookie(const std::string& text, bool clientSide, Ref<Cookie>& out);

// Splits a header value into cookies and calls onCookie once for each, in
// the order of the text; a callback that keeps a cookie takes a reference.
// On the client side a piece named Path, Expires, Max-Age, Domain or
// SameSite (any case) is an attribute of the cookie before it, kept with a
// "$" ("Path" as "$Path"), and a cookie whose name, value or path holds CR,
// LF or NUL is dropped: its text goes into the next request's header.
void ParseCookieHeader(const std::string& headerValue, bool clientSide,
                       const Functor<void, Cookie*>& onCookie);

}  // namespace Fundix::Http
