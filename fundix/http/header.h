// A parsed header block: the fields in a map whose names compare without
// regard to letter case, the content type and length pulled out of them,
// and the cookies of the cookie field. ClientResponseHeader adds the status
// line of a response.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "fundix/http/cookie.h"
#include "fundix/http/responseCode.h"
#include "fundix/main/object.h"

namespace Fundix::Http {

struct CaseInsensitiveNameLess {
   bool operator()(const std::string& a, const std::string& b) const;
};

using HeaderMap = std::map<std::string, std::string, CaseInsensitiveNameLess>;

// Filled by the thread that reads the header block, then only read.
class Header : public ObjectImpl {
public:
   // Reads header lines (each ended by CR LF, the last one maybe not) into
   // this header. A line beginning with a blank or tab continues the one
   // before it; a line without ":" is ignored; a field that comes again is
   // joined with ","; the cookie field ("Set-Cookie" for a response,
   // "Cookie" for a request) goes to the cookies, not the map.
   // Content-Length that is not a signed decimal: NumberFormatException;
   // a negative one: MalformedHeaderException.
   void Parse(const std::string& lines, bool isResponse);

   // Case-insensitive; false, value untouched, when absent.
   bool GetHeader(const std::string& name, std::string& value) const;
   // Replaces any field of the name (any case) with this one.
   void SetHeader(const std::string& name, const std::string& value);
   void RemoveHeader(const std::string& name);
   void GetHeaders(HeaderMap& out) const;
   bool GetContentType(std::string& out) const;
   // -1 when there is none.
   int64_t GetContentLength() const;
   // False when there is none.
   bool GetContentLength(int64_t& out) const;
   // "Transfer-Encoding" present and not "identity" in any case.
   bool IsChunked() const;
   // False only for "Connection" exactly "close".
   bool IsKeepAlive() const;
   void GetCookies(std::deque<Ref<Cookie>>& out) const;
   void AddCookie(Cookie* cookie);
   // Drops fields and cookies; the content length becomes -1, the content
   // type stays.
   void Clear();

protected:
   HeaderMap _headers;
   std::optional<std::string> _contentType;
   // -1 when the field is absent; 0 on a new header until a parse.
   int64_t _contentLength = 0;
   std::deque<Ref<Cookie>> _cookies;
};

class ClientResponseHeader : public Header {
public:
   using Header::Parse;

   // Reads the status line ("HTTP/" version, a blank, a code of the table of
   // responseCode.h, an optional reason that is not read) and then the
   // header lines. No CR LF: MalformedHeaderException "status not found";
   // another version: MalformedHeaderException "invalid protocol version in
   // status line: <line>"; a code that is no number: the number parse's
   // exception; a code outside the table: NotFoundException.
   void Parse(const std::string& text);

   // The code and the table's text for it, not the wire's; code 0 and an
   // empty text before a parse.
   const ResponseCode& GetStatus() const { return _status; }
   int32_t GetStatusCode() const { return _status.code; }
   const std::string& GetReason() const { return _status.reason; }

private:
   ResponseCode _status{0, ""};
};

// A response header block as the status-line parser reads it: the blank
// lines a reader skipped before the status line are left out. Nothing else
// changes: a bare CR or LF is no line end, so a block whose lines end in LF
// alone fails with "status not found", and a field value holding one stays
// one field (the text after it never becomes a Set-Cookie of its own).
std::string ResponseHeaderForParser(const std::string& text);

}  // namespace Fundix::Http
