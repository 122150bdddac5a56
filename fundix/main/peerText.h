// A peer's text (a host's answer, a header, a name it sent) as an error text
// or a log line quotes it: whole when it is short, else its start and its
// length, so that no peer can fill or rotate the log with one value. The
// log writer escapes control characters on its own (tlsBufferedLogWriter.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Fundix {

// The most bytes of one value of a peer that a text quotes.
inline constexpr size_t kQuotedPeerTextBytes = 256;
// The most bytes of a whole error text that is made of a peer's quoted
// values and context lines (a refused answer's error, the line that
// reports a host's failure).
inline constexpr size_t kQuotedPeerErrorBytes = 4096;

// text when it has at most maxBytes bytes; otherwise its first maxBytes
// bytes, less a character of UTF-8 that would be cut (at most three bytes),
// followed by "... (N bytes in all)" with N the whole length.
std::string QuotePeerText(std::string_view text, size_t maxBytes = kQuotedPeerTextBytes);

}  // namespace Fundix
