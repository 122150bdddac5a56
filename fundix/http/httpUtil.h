// Text forms around HTTP: URIs and URLs split into their parts, the
// authority of a URI, percent-encoding and decoding, form decoding and
// query strings, HTML escaping, unquoting, and dates in the RFC 1123 form.
// None keeps state; any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fundix/main/printFormatter.h"

namespace Fundix::Http {

// Splits a URI by the generic pattern of RFC 3986
// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?, which every
// text matches. An output whose part is absent keeps its value. True.
bool ParseUri(const std::string& uri, std::string& scheme, std::string& authority,
              std::string& path, std::string& query, std::string& fragment);

// Reads an authority: [userinfo "@"] host [":" port], where the user
// information and the host are runs of unreserved characters, sub-delims
// and "%" with two hex digits (the user information also ":"), and the port
// is one or more digits. On a match userInfo and host are set percent-decoded
// (empty when absent) and port as written, and true is returned; otherwise
// the outputs stay and false is returned. A bracketed host does not match.
// Never throws for a text, and takes time linear in its length.
bool ParseUriAuthority(const std::string& authority, std::string& userInfo, std::string& host,
                       std::string& port);
// The same, the user information split at its first ":" (no ":" leaves
// password empty).
bool ParseUriAuthority(const std::string& authority, std::string& user, std::string& password,
                       std::string& host, std::string& port);

// Splits an http or https URL (no scheme means http) into secure, the
// lower-cased host (brackets of an IPv6 literal removed), the port (80 or
// 443 when absent) and the path from the first slash with query and
// fragment ("/" when empty). Another scheme or a port outside 0..65535:
// InvalidArgumentException "Invalid argument".
void SplitUrl(const std::string& url, bool& secure, std::string& host, int32_t& port,
              std::string& path);

// Percent escapes are "%" and exactly two hex digits. PercentDecode copies
// any other "%" as it is, UrlDecode drops it with the two characters after
// it, FormDecode also turns "+" into a blank and throws NumberFormatException
// "Error formatting number" for it. A "%" with fewer than two characters
// after it is copied by all three.
std::string PercentDecode(const std::string& text);
std::string UrlDecode(const std::string& text);
std::string FormDecode(const std::string& text);

// Every byte but an ASCII letter or digit as "%" and two lower-case hex
// digits.
std::string EscapeNonAlnum(const std::string& text);
// Keeps "/", ASCII letters and digits and "-._~"; every other byte as "%"
// and two lower-case hex digits.
std::string UrlEncodePath(const std::string& text);
// A text as one segment of a relative URL, so a file name links to itself
// whatever it holds: keeps ASCII letters and digits and "-._~"; every other
// byte, "/" included, as "%" and two upper-case hex digits.
std::string UrlEncodeSegment(const std::string& text);

// Adds the pairs of a query string to out: the pieces between "&", each a
// name up to its first "=" and the form-decoded rest as the value ("b" and
// "b=" give b with an empty value). A later pair replaces an earlier one of
// the same name; a pair with an empty name is dropped. A bad escape throws
// as in FormDecode, with the pairs before it stored.
void ParseQueryString(const std::string& query, std::map<std::string, std::string>& out);

// '"', '&', '<' and '>' as entities; any other character unchanged.
void AppendHtmlEscaped(char c, std::string& out);
std::string HtmlEscape(const std::string& text);
// HtmlEscape for character data and attribute values in either quotes: "'"
// also becomes "&#39;", and a NUL the replacement character "&#xFFFD;".
std::string HtmlEscapeStrict(const std::string& text);
// Also turns every line end (LF, CR or CR LF) into "<br />".
std::string HtmlEscapeMultiline(const std::string& text);

// The inside of a text (white space trimmed) that begins and ends with a
// double quote; any other text unchanged, untrimmed. An empty or all-blank
// text throws std::out_of_range.
std::string Unquote(const std::string& text);

// A print-formatter value for a time in microseconds since the epoch,
// written as an HTTP date: "Thu, 1 Jan 1970 00:00:00 GMT" (the day of the
// month without a leading zero).
class HttpDate : public PrintFormatter::FormatValue {
public:
   explicit HttpDate(int64_t micros);
};

// The formatter of HttpDate; the options are not used.
void FormatHttpDate(Writer* writer, const PrintFormatter::FormatValue& value,
                    const char* options);

}  // namespace Fundix::Http
