// PLACEHOLDER(Server common library: network names and addresses) stands for
// QorUtil_IsLoopbackAddress of the utility unit, with the same answers but
// without its process-wide loopback table.
#include <netinet/in.h>

#include <cstring>

#include "common/qorUtilNet.h"

bool QorUtil_IsLoopbackAddress(const struct sockaddr* address) {
   if (address->sa_family == AF_INET6) {
      struct sockaddr_in6 v6;
      std::memcpy(&v6, address, sizeof v6);
      return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
   }
   struct sockaddr_in v4;
   std::memcpy(&v4, address, sizeof v4);
   return (ntohl(v4.sin_addr.s_addr) & 0xff000000u) == 0x7f000000u;
}
