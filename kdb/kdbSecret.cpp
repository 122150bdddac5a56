/*
 * Masks the passwords in a connect string for the log. The text is taken part by part: a part
 * without "=" is copied, otherwise the value's end is found first, braces included, and the value
 * is then replaced or copied depending on its key.
 */
#include "kdb/kdbSecret.h"

#include <strings.h>

namespace JexKdb {

namespace {

constexpr const char kMask[] = "********";

// Spaces around the key are ignored and the length must match exactly, so " Password " is a secret
// while "PWDX" and "XPWD" are not.
bool IsSecretKey(const std::string& text, size_t begin, size_t end) {
   while (begin < end && text[begin] == ' ') begin++;
   while (end > begin && text[end - 1] == ' ') end--;
   const size_t length = end - begin;
   return (length == 3 && strncasecmp(text.c_str() + begin, "PWD", 3) == 0) ||
          (length == 8 && strncasecmp(text.c_str() + begin, "PASSWORD", 8) == 0);
}

// The end of the value that starts at from: the next ";" outside braces,
// where "}}" stands for one brace inside them.
size_t ValueEnd(const std::string& text, size_t from) {
   size_t at = from;
   while (at < text.size() && text[at] == ' ') at++;
   if (at < text.size() && text[at] == '{') {
      for (at++; at < text.size(); at++) {
         if (text[at] == '}') {
            if (at + 1 < text.size() && text[at + 1] == '}') {
               at++;
               continue;
            }
            at++;
            break;
         }
      }
   }
   // What stands between a closing brace and the next ";" still belongs to the value. An unclosed
   // brace has moved the position to the end, so all the rest is the value and gets masked with
   // it.
   size_t semicolon = text.find(';', at);
   return semicolon == std::string::npos ? text.size() : semicolon;
}

}  // namespace

std::string MaskConnectSecrets(const std::string& text) {
   std::string masked;
   masked.reserve(text.size());
   size_t at = 0;
   while (at < text.size()) {
      size_t semicolon = text.find(';', at);
      size_t equals = text.find('=', at);
      // In "dsn;PWD=s" the first "=" lies beyond the ";", so "dsn;" is copied alone and PWD is
      // read as a key of its own.
      if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
         // No value in this part: as it is, up to and with its ";".
         size_t end = semicolon == std::string::npos ? text.size() : semicolon + 1;
         masked.append(text, at, end - at);
         at = end;
         continue;
      }
      size_t end = ValueEnd(text, equals + 1);
      masked.append(text, at, equals + 1 - at);
      if (IsSecretKey(text, at, equals)) {
         // The mask has one fixed length, so it tells nothing about the password's; an empty value
         // gets it too.
         masked += kMask;
      } else {
         masked.append(text, equals + 1, end - equals - 1);
      }
      if (end < text.size()) {
         masked += ';';
         end++;
      }
      at = end;
   }
   return masked;
}

}  // namespace JexKdb
