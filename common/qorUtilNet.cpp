/*
 * Answers questions about host names and addresses by passing them through one getaddrinfo wrapper
 * and comparing the records that come back. Hosts are compared by the numeric text of their
 * addresses, loopbacks by their raw bytes against a table built on first use. The record lists
 * belong to a smart pointer, so early returns and exceptions release them too. Most failed lookups
 * turn into false or a fallback text, but the loopback test of a host throws. The port search
 * stands apart: it tries to listen on one port after another.
 */
#include "common/qorUtilNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/regex.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/qorUtilInternal.h"
#include "common/qorUtilPath.h"
#include "common/qordOsLayer.h"
#include "fundix/main/exception.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/tcpSocket.h"

using QorUtilInternal::Logger;

namespace {

// Lets unique_ptr release a whole getaddrinfo list through its head. unique_ptr does not call its
// deleter for a null pointer, so an empty list needs no special case.
struct AddrInfoFreer {
   void operator()(struct addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<struct addrinfo, AddrInfoFreer>;

// getaddrinfo's code; list owns the records on success.
int Lookup(const std::string& host, int family, int socketType, int flags, AddrInfoList& list) {
   struct addrinfo hints;
   // getaddrinfo requires the hint fields that are not set here to be zero or null.
   std::memset(&hints, 0, sizeof hints);
   hints.ai_family = family;
   hints.ai_socktype = socketType;
   hints.ai_flags = flags;
   struct addrinfo* head = nullptr;
   int code = getaddrinfo(host.c_str(), nullptr, &hints, &head);
   // The head is taken over only on success; after a failure the list is empty, whatever it held
   // before.
   list.reset(code == 0 ? head : nullptr);
   return code;
}

// The record's address as getnameinfo's numeric text.
bool NumericForm(const struct addrinfo* record, std::string& text) {
   char host[NI_MAXHOST];
   char service[NI_MAXSERV];
   // The numeric flags keep this from asking a name service for the address's name.
   if (getnameinfo(record->ai_addr, record->ai_addrlen, host, sizeof host, service,
                   sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      // The text is left as it was on failure, which QorUtil_ResolveAddresses relies on when it
      // ignores the result.
      return false;
   }
   text = host;
   return true;
}

// The numeric forms of every record of the host's lookup (any family, no
// hints); false when the lookup fails.
bool NumericForms(const std::string& host, std::vector<std::string>& forms) {
   AddrInfoList list;
   if (Lookup(host, AF_UNSPEC, 0, 0, list) != 0) {
      return false;
   }
   for (const struct addrinfo* record = list.get(); record != nullptr;
        record = record->ai_next) {
      std::string text;
      // A record without a numeric form is left out, so the function can return true and still
      // have added nothing.
      if (NumericForm(record, text)) {
         forms.push_back(text);
      }
   }
   return true;
}

// Four numbers 0..255 joined by "." without leading zeros. Made once, on
// first use, by whichever thread comes first.
const boost::regex& IpV4Pattern() {
   static const boost::regex pattern(
       "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
       "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
   return pattern;
}

// The reference values for the loopback test, held in network byte order like the addresses they
// are compared with.
struct LoopbackTable {
   struct in_addr network;
   struct in_addr mask;
   // All zero when the host has no IPv6.
   uint8_t ipv6[16];
};

LoopbackTable MakeLoopbackTable() {
   LoopbackTable table;
   std::memset(&table, 0, sizeof table);
   QordOsLayer::ParseIPv4Address("127.0.0.0", &table.network);
   QordOsLayer::ParseIPv4Address("255.0.0.0", &table.mask);
   if (QordOsLayer::IsIPv6Supported()) {
      QordOsLayer::ParseIPv6Address("::1", table.ipv6);
   }
   return table;
}

// Filled on first use and kept for the process; a first use that throws
// (the IPv6 probe) leaves it to the next call.
const LoopbackTable& Loopbacks() {
   static const LoopbackTable table = MakeLoopbackTable();
   return table;
}

std::string TrimLine(const std::string& text) {
   return QorUtil_Trim(text, QorUtilInternal::kLineBlanks);
}

}  // namespace

bool QorUtil_IsIpV4Address(const std::string& text, uint8_t* bytes) {
   const bool matched = boost::regex_match(text, IpV4Pattern(), boost::match_any);
   if (!matched || bytes == nullptr) {
      return matched;
   }
   unsigned int values[4];
   // The pattern has already limited the numbers to 0..255, so they fit a byte without loss. They
   // go through a local array, which leaves the caller's bytes untouched on each path that returns
   // false.
   if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &values[0], &values[1], &values[2],
                   &values[3]) != 4) {
      return false;
   }
   for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(values[i]);
   }
   return true;
}

bool QorUtil_IsNumericAddress(const std::string& text) {
   AddrInfoList list;
   // AI_NUMERICHOST makes getaddrinfo refuse names instead of resolving them, so "localhost" gives
   // false without a lookup.
   return Lookup(text, AF_UNSPEC, 0, AI_NUMERICHOST, list) == 0 && list;
}

bool QorUtil_IsIpV6Literal(const std::string& text) {
   AddrInfoList list;
   return Lookup(text, AF_UNSPEC, 0, AI_NUMERICHOST, list) == 0 && list &&
          list->ai_family == AF_INET6;
}

bool QorUtil_IsIpV6AddrLinkLocal(const std::string& text, bool& isLinkLocal) {
   // Cleared before the lookup, so the caller finds false here when the text is no IPv6 address.
   isLinkLocal = false;
   AddrInfoList list;
   if (Lookup(text, AF_INET6, 0, AI_NUMERICHOST, list) != 0 || !list) {
      const int error = errno;
      Fundix::Service::Log3(Logger(), Fundix::Service::Level::Error,
                            "[QorUtil_IsIpV6AddrLinkLocal] Unable to getaddrinfo for %1: %2: %3, "
                            "ignoring",
                            text, error, Fundix::System::ErrorText(error));
      return false;
   }
   struct sockaddr_in6 address;
   // Copied into a variable of the right type, which avoids reading the generic address through a
   // cast pointer.
   std::memcpy(&address, list->ai_addr, sizeof address);
   const uint8_t* bytes = address.sin6_addr.s6_addr;
   // The ten fixed bits are the whole first byte and the top two bits of the second. For febf::1,
   // 0xbf & 0xc0 is 0x80 and it belongs; for fec0::1, 0xc0 & 0xc0 is 0xc0 and it does not.
   isLinkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
   return true;
}

bool QorUtil_IsLoopbackAddress(const struct sockaddr* address) {
   const LoopbackTable& table = Loopbacks();
   if (address->sa_family == AF_INET6) {
      struct sockaddr_in6 v6;
      // The copy reads a full sockaddr_in6, so the caller's storage must be at least that large
      // when the family says IPv6.
      std::memcpy(&v6, address, sizeof v6);
      return std::memcmp(v6.sin6_addr.s6_addr, table.ipv6, sizeof table.ipv6) == 0;
   }
   struct sockaddr_in v4;
   std::memcpy(&v4, address, sizeof v4);
   return (v4.sin_addr.s_addr & table.mask.s_addr) == (table.network.s_addr & table.mask.s_addr);
}

bool QorUtil_IsLoopbackHost(const std::string& host) {
   AddrInfoList list;
   // Asking for stream sockets keeps getaddrinfo from repeating an address for the other socket
   // types.
   const int code = Lookup(host, AF_UNSPEC, SOCK_STREAM, 0, list);
   if (code != 0) {
      throw Fundix::SystemException(code, gai_strerror(code));
   }
   for (const struct addrinfo* record = list.get(); record != nullptr;
        record = record->ai_next) {
      if (QorUtil_IsLoopbackAddress(record->ai_addr)) {
         return true;
      }
   }
   return false;
}

bool QorUtil_IsLocalHostAddress(const std::string& address) {
   char name[256] = {};
   const int code = gethostname(name, 255);
   if (code != 0) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Verbose,
                            "[QorUtil] Error getting localhost name: %1", code);
      return false;
   }
   std::vector<std::string> forms;
   if (!NumericForms(name, forms)) {
      return false;
   }
   for (const std::string& form : forms) {
      // A comparison of text, so the argument must be spelled as getnameinfo spells it:
      // "0:0:0:0:0:0:0:1" does not equal "::1".
      if (form == address) {
         return true;
      }
   }
   return false;
}

std::string QorUtil_GetHostName() {
   char name[256] = {};
   // One byte less than the area, so the name always ends in a NUL.
   if (gethostname(name, sizeof name - 1) != 0) {
      return "";
   }
   return name;
}

std::string QorUtil_GetNameOfAddress(const std::string& text) {
   AddrInfoList list;
   if (Lookup(text, AF_UNSPEC, 0, 0, list) != 0 || !list) {
      return text;
   }
   char name[NI_MAXHOST];
   // Without NI_NAMEREQD an address that has no name is no failure: getnameinfo then writes its
   // numeric form.
   if (getnameinfo(list->ai_addr, list->ai_addrlen, name, sizeof name, nullptr, 0, 0) != 0) {
      return text;
   }
   return name;
}

std::string QorUtil_GetShortHostName(const std::string& text) {
   std::string name = text;
   if (QorUtil_IsNumericAddress(text)) {
      name = QorUtil_GetNameOfAddress(text);
      // Getting the input back is how QorUtil_GetNameOfAddress shows that it found no name.
      if (name == text) {
         Fundix::Service::Log1(Logger(), Fundix::Service::Level::Error,
                               "[QorUtil] Failed to lookup dns name for %1", text);
         return text;
      }
   }
   // Without a "." find gives npos and substr keeps the whole name; for ".beta" the result is
   // empty.
   return name.substr(0, name.find('.'));
}

std::string QorUtil_GetCanonicalHostName(const std::string& host) {
   std::string name = TrimLine(host);
   if (name.empty()) {
      return name;
   }
   // The lookup takes the host as given, not the trimmed copy.
   AddrInfoList list;
   if (Lookup(host, AF_UNSPEC, 0, AI_CANONNAME, list) != 0) {
      Fundix::Service::Log1(Logger(), Fundix::Service::Level::Warning,
                            "[QorUtil] Failed to lookup address info for %1", host);
   } else {
      for (const struct addrinfo* record = list.get(); record != nullptr;
           record = record->ai_next) {
         // getaddrinfo puts the canonical name in the first record, so the loop normally ends
         // there. If no record has one, the trimmed host stays as the answer.
         if (record->ai_canonname != nullptr) {
            name = record->ai_canonname;
            break;
         }
      }
   }
   return Fundix::ToLower(name);
}

void QorUtil_ResolveAddresses(const std::string& host, std::vector<std::string>& list) {
   const std::string trimmed = TrimLine(host);
   if (trimmed.empty()) {
      return;
   }
   AddrInfoList records;
   if (Lookup(host, AF_UNSPEC, 0, 0, records) != 0 || !records) {
      list.push_back(trimmed);
      return;
   }
   // A record whose numeric form cannot be made repeats the text before it.
   std::string current = trimmed;
   for (const struct addrinfo* record = records.get(); record != nullptr;
        record = record->ai_next) {
      // Other families are passed over, so a list holds IPv4 and IPv6 texts or, after a failed
      // lookup, the trimmed host.
      if (record->ai_family != AF_INET && record->ai_family != AF_INET6) {
         continue;
      }
      NumericForm(record, current);
      list.push_back(current);
   }
}

std::string QorUtil_ResolveFirstAddress(const std::string& host) {
   std::vector<std::string> list;
   QorUtil_ResolveAddresses(host, list);
   return list.empty() ? std::string() : list.front();
}

bool QorUtil_IsSameHost(const std::string& a, const std::string& b) {
   std::vector<std::string> formsOfA;
   std::vector<std::string> formsOfB;
   if (!NumericForms(a, formsOfA) || !NumericForms(b, formsOfB)) {
      // The fallback is case-sensitive, unlike host lookups: two unresolved names "a" and "A"
      // count as different.
      return a == b;
   }
   for (const std::string& x : formsOfA) {
      for (const std::string& y : formsOfB) {
         if (x == y) {
            return true;
         }
      }
   }
   return false;
}

int QorUtil_GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints,
                        struct addrinfo** result) {
   // The caller owns the list stored in result and must release it with freeaddrinfo.
   return getaddrinfo(node, service, hints, result);
}

int32_t QorUtil_FindFreeLocalPort(int32_t first, int32_t count) {
   // Tested before the system factory is used, so an empty range is answered on any thread.
   if (count <= 0) {
      return -1;
   }
   Fundix::Ref<Fundix::System::TCPServerSocket> socket;
   Fundix::System::GetSystemFactory()->CreateTCPServerSocket(socket);
   // Summed in 64 bits, because a first port near the top of int32_t plus the count would
   // overflow.
   const int64_t end = static_cast<int64_t>(first) + count;
   for (int64_t port = first; port < end; ++port) {
      try {
         socket->Listen("localhost", static_cast<int>(port));
      } catch (const Fundix::ResourceInUseException&) {
         // The same socket object is used again for the next port.
         continue;
      }
      // Closed so that the caller can listen on the port itself. Nothing reserves it from here on,
      // so another program may take it first and the caller must be ready for that.
      socket->Close();
      return static_cast<int32_t>(port);
   }
   return -1;
}
