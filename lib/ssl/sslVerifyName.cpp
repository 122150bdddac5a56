// What a peer certificate says about who it is: its thumbprint, and whether
// its common name or alternative names match a host name.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/log/log.h"
#include "lib/ssl/sslInternal.h"
#include "lib/ssl/sslVerify.h"

namespace {

// The size counts the NUL, so 255 characters is the longest common name that is ever compared;
// SSL_MatchX509SubjectName turns away anything longer.
constexpr int kCommonNameBufferSize = 256;

// Spelled out as ranges so that the locale has no say. "_", "*" and bytes above 0x7F fail, which
// also means that SSLHostNameMatch accepts no "*" beyond the one it strips from the front.
bool IsHostNameCharacter(char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.';
}

// Both texts must hold at least length bytes, since a NUL does not end the comparison. The casts
// matter because tolower is undefined for negative char values.
bool EqualIgnoringCase(const char* a, const char* b, size_t length) {
   for (size_t i = 0; i < length; i++) {
      if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
         return false;
      }
   }
   return true;
}

// What a wildcard "*." stands before must be at least two labels ("b.c"),
// so that no certificate speaks for a whole top-level domain.
bool HasTwoLabels(const char* text, size_t length) {
   // Both ends are left out, so a dot there separates nothing: "b.c" passes by its dot at 1, while
   // "com." has its only dot last and fails. Writing i + 1 < length keeps a length of 0 from
   // wrapping around.
   for (size_t i = 1; i + 1 < length; i++) {
      if (text[i] == '.') {
         return true;
      }
   }
   return false;
}

// An alternative name's IP address as the matching compares it: dotted
// decimal, or eight upper-case hexadecimal groups, nothing shortened.
// Empty for other lengths.
size_t FormatAddress(const unsigned char* address, int length, char* text, size_t size) {
   if (length == 4) {
      return static_cast<size_t>(
          snprintf(text, size, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]));
   }
   if (length == 16) {
      size_t used = 0;
      for (int group = 0; group < 8; group++) {
         // Each group is two bytes, high byte first: FE 80 gives FE80. "%X" drops leading zeros,
         // so a zero group is a single "0" and an address reads like FE80:0:0:0:0:0:0:1.
         unsigned value = (static_cast<unsigned>(address[2 * group]) << 8) | address[2 * group + 1];
         used += static_cast<size_t>(
             snprintf(text + used, size - used, group == 0 ? "%X" : ":%X", value));
      }
      return used;
   }
   text[0] = '\0';
   return 0;
}

// Both names are bounded by their lengths and need no NUL. Unlike SSLHostNameMatch, the exact
// comparison here does not restrict which characters may occur.
bool MatchesDnsEntry(const char* entry, size_t entryLength, const char* host, size_t hostLength) {
   if (entryLength == hostLength && EqualIgnoringCase(entry, host, hostLength)) {
      return true;
   }
   if (entryLength == 0 || entry[0] != '*') {
      return false;
   }
   // "*.b.c" stands for one label before ".b.c".
   const char* dot = static_cast<const char*>(memchr(host, '.', hostLength));
   if (dot == nullptr) {
      return false;
   }
   // For the host "a.b.c" the dot is at 1 and the rest ".b.c" has 4 characters, which is what
   // "*.b.c" leaves without its star. In "x.a.b.c" the rest is ".a.b.c", too long to match.
   size_t restLength = hostLength - static_cast<size_t>(dot - host);
   // The order matters: the first two tests prove that the entry goes on with a dot after the
   // star, so it has at least two characters when HasTwoLabels is given entryLength - 2.
   return entryLength - 1 == restLength && EqualIgnoringCase(entry + 1, dot, restLength) &&
          HasTwoLabels(entry + 2, entryLength - 2);
}

}  // namespace

bool SSLGetThumbprint(X509* certificate, char* buffer, size_t size) {
   // Emptied before anything can fail, so that a false return never leaves an older thumbprint in
   // the buffer.
   if (size > 0) {
      buffer[0] = '\0';
   }
   unsigned char digest[EVP_MAX_MD_SIZE];
   unsigned int digestLength = 0;
   if (certificate == nullptr ||
       !Ossl::X509_digest(certificate, Ossl::EVP_sha1(), digest, &digestLength) ||
       digestLength == 0) {
      return false;
   }
   // The first pair takes 2 characters and the others 3, so the 20 bytes of SHA-1 make 2 + 19 * 3
   // = 59 and a NUL. With a buffer of 10, used goes 2, 5, 8 and then stays, as 8 + 3 is not below
   // 10.
   size_t used = 0;
   for (unsigned int i = 0; i < digestLength; i++) {
      // A pair that would not fit is left out.
      if (used + 3 < size) {
         char pair[4];
         snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
         size_t pairLength = strlen(pair);
         memcpy(buffer + used, pair, pairLength + 1);
         used += pairLength;
      }
   }
   return true;
}

bool SSLHostNameMatch(const char* certificateName, const char* hostName) {
   const char* pattern = certificateName;
   const char* host = hostName;
   if (pattern[0] == '*') {
      if (pattern[1] != '.') {
         return false;
      }
      pattern += 2;
      if (!HasTwoLabels(pattern, strlen(pattern))) {
         return false;
      }
      // Drops the host's first label, "a.b.c" becoming "b.c". A host without a dot becomes the
      // empty text, which cannot equal the pattern, as that has two labels by now.
      const char* dot = strchr(host, '.');
      host = dot != nullptr ? dot + 1 : host + strlen(host);
   }
   for (; *pattern != '\0' && *host != '\0'; pattern++, host++) {
      if (!IsHostNameCharacter(*pattern) || !IsHostNameCharacter(*host) ||
          tolower(static_cast<unsigned char>(*pattern)) !=
              tolower(static_cast<unsigned char>(*host))) {
         return false;
      }
   }
   // The loop stops at whichever name ends first, so both must be at their end; otherwise
   // "host.example.co" would match "host.example.com".
   return *pattern == '\0' && *host == '\0';
}

bool SSL_MatchX509SubjectName(X509* certificate, const char* hostName) {
   X509_NAME* subject = Ossl::X509_get_subject_name(certificate);
   // Starting from -1 finds the first common name, the same entry that X509_NAME_get_text_by_NID
   // copies below, so the checks apply to the text that is compared.
   int index = Ossl::X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
   if (index >= 0) {
      ASN1_STRING* data = Ossl::X509_NAME_ENTRY_get_data(Ossl::X509_NAME_get_entry(subject, index));
      const char* text = reinterpret_cast<const char*>(Ossl::ASN1_STRING_data(data));
      int length = Ossl::ASN1_STRING_length(data);
      // A NUL inside the name would end the comparison early and let the part before it pass for
      // the whole name, so the encoded length must agree with strlen.
      if (strlen(text) != static_cast<size_t>(length)) {
         Warning(
             "%s: Certificate with embedded NUL in the CN rejected: CN is \"%s\", yet length "
             "is claimed as %u.\n",
             "SSL_MatchX509SubjectName", text, static_cast<unsigned>(length));
         return false;
      }
      // A name longer than the buffer would be compared cut short.
      if (length >= kCommonNameBufferSize) {
         return false;
      }
   }
   char commonName[kCommonNameBufferSize];
   if (Ossl::X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof commonName) <
       0) {
      commonName[0] = '\0';
   }
   return SSLHostNameMatch(commonName, hostName);
}

bool SSLMatchSubjectAltName(X509* certificate, int kind, const char* hostName,
                            size_t hostNameLength) {
   // The decoded list is a new object that belongs to this function. The loop therefore leaves
   // through its condition instead of returning, so that a match also reaches the free at the end.
   void* names = Ossl::X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr);
   if (names == nullptr) {
      return false;
   }
   const OPENSSL_STACK* stack = static_cast<const OPENSSL_STACK*>(names);
   bool matched = false;
   int count = Ossl::sk_num(stack);
   for (int i = 0; i < count && !matched; i++) {
      const GENERAL_NAME* name = static_cast<const GENERAL_NAME*>(Ossl::sk_value(stack, i));
      if (name->type != kind) {
         continue;
      }
      if (kind == GEN_DNS) {
         ASN1_IA5STRING* entry = name->d.dNSName;
         // The entry's own length goes along, so an embedded NUL is compared as an ordinary byte
         // and cannot cut the name short.
         matched = MatchesDnsEntry(reinterpret_cast<const char*>(Ossl::ASN1_STRING_data(entry)),
                                   static_cast<size_t>(Ossl::ASN1_STRING_length(entry)), hostName,
                                   hostNameLength);
      } else if (kind == GEN_IPADD) {
         ASN1_OCTET_STRING* entry = name->d.iPAddress;
         char text[48];
         size_t length = FormatAddress(Ossl::ASN1_STRING_data(entry),
                                       Ossl::ASN1_STRING_length(entry), text, sizeof text);
         // FormatAddress gives 0 for an address of odd length; without the first test that empty
         // text would equal an empty host name.
         matched = length > 0 && length == hostNameLength &&
                   EqualIgnoringCase(text, hostName, hostNameLength);
      }
   }
   Ossl::GENERAL_NAMES_free(static_cast<GENERAL_NAMES*>(names));
   return matched;
}
