// Socket and address helpers, and the host's network addresses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/qorUtilNet.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "fundix/system/systemException.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"

namespace QordOsLayer {

namespace {

// -1 not yet tested, 0 no, 1 yes.
std::atomic<int32_t> gIPv6Supported{-1};

constexpr size_t kRecordSize = sizeof(struct ifreq);
constexpr size_t kBufferStep = 10 * kRecordSize;
constexpr size_t kBufferLimit = 100 * kRecordSize;

Fundix::SystemException LastSystemError() {
   return Fundix::SystemException::SystemExceptionFromCode(errno);
}

bool ParseAddress(int family, const char* text, void* address) {
   int result = inet_pton(family, text, address);
   if (result < 0) {
      throw LastSystemError();
   }
   return result == 1;
}

Fundix::Service::Logger* OsLayerLogger() {
   return QordLog_Logger(QordLogModule::linuxqordOsLayer_linux);
}

// Frees the interface buffer and closes the socket on every way out.
struct InterfaceQuery {
   int fd = -1;
   std::vector<char> buffer;
   ~InterfaceQuery() {
      if (fd >= 0) {
         close(fd);
      }
   }
};

}  // namespace

int32_t CloseSocket(int32_t fd) { return close(fd); }

int32_t GetLastSocketError() { return errno; }

bool SetSocketNonBlocking(int32_t fd) {
   int on = 1;
   return ioctl(fd, FIONBIO, &on) != -1;
}

bool SetNonBlocking(int32_t fd) {
   if (!Util_SetFdNonBlocking(fd)) {
      // Named as the library's other panics name their units, not by the
      // path this file had on the build machine.
      Panic("NOT_IMPLEMENTED %s:%d\n", "qor/common/linux/qordOsLayer_linux", __LINE__);
   }
   return true;
}

bool IsIPv6Supported() {
   int32_t cached = gIPv6Supported.load(std::memory_order_relaxed);
   if (cached >= 0) {
      return cached == 1;
   }
   int fd = socket(AF_INET6, SOCK_STREAM, 0);
   if (fd >= 0) {
      close(fd);
      gIPv6Supported.store(1, std::memory_order_relaxed);
      return true;
   }
   if (errno == EAFNOSUPPORT) {
      gIPv6Supported.store(0, std::memory_order_relaxed);
      return false;
   }
   throw LastSystemError();
}

bool ParseIPv4Address(const char* text, void* address4) {
   return ParseAddress(AF_INET, text, address4);
}

bool ParseIPv6Address(const char* text, void* address16) {
   return ParseAddress(AF_INET6, text, address16);
}

std::string FormatAddress(const struct sockaddr* address) {
   char text[100];
   const void* bytes;
   if (address->sa_family == AF_INET) {
      bytes = &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr;
   } else {
      // Where an IPv6 socket address keeps its 16 address bytes.
      bytes = reinterpret_cast<const char*>(address) + 8;
   }
   if (inet_ntop(address->sa_family, bytes, text, sizeof text) == nullptr) {
      throw LastSystemError();
   }
   return text;
}

void GetNetworkAddressesList(std::vector<std::string>& list) {
   using Fundix::Service::Level::Error;
   using Fundix::Service::Level::Verbose;
   InterfaceQuery query;
   query.fd = socket(AF_INET, SOCK_DGRAM, 0);
   if (query.fd < 0) {
      Fundix::Service::LogTextIfEnabled(
          OsLayerLogger(), Error, "[QordOsLayer] GetNetworkAddressesList cannot create socket");
      return;
   }
   struct ifconf request;
   size_t size = kBufferStep;
   for (;;) {
      query.buffer.assign(size, 0);
      request.ifc_len = static_cast<int>(size);
      request.ifc_buf = query.buffer.data();
      if (ioctl(query.fd, SIOCGIFCONF, &request) < 0) {
         Fundix::Service::LogTextIfEnabled(OsLayerLogger(), Error,
                                           "[QordOsLayer] GetNetworkAddressesList ioctl failed\n");
         return;
      }
      // A full buffer may have cut the list short: grow it, up to the limit.
      if (static_cast<size_t>(request.ifc_len) != size || size >= kBufferLimit) {
         break;
      }
      size += kBufferStep;
   }
   size_t records = static_cast<size_t>(request.ifc_len) / kRecordSize;
   Fundix::Service::Logger* logger = OsLayerLogger();
   if (records > 99 && logger->IsEnabled(Verbose)) {
      Fundix::Service::Log1(logger, Verbose,
                            "[QordOsLayer] GetNetworkAddressesList too much interfaces, returning "
                            "only the first %1 ",
                            static_cast<uint32_t>(records));
   }
   for (size_t i = 0; i < records; ++i) {
      struct ifreq record;
      std::memcpy(&record, query.buffer.data() + i * kRecordSize, kRecordSize);
      std::string address = FormatAddress(&record.ifr_addr);
      if (logger->IsEnabled(Verbose)) {
         char name[IFNAMSIZ + 1] = {};
         std::memcpy(name, record.ifr_name, IFNAMSIZ);
         Fundix::Service::Log2(logger, Verbose,
                               "[QordOsLayer] GetNetworkAddressesList found iface=%1 with addr=%2",
                               name, address);
      }
      if (!QorUtil_IsLoopbackAddress(&record.ifr_addr)) {
         list.push_back(address);
      }
   }
}

}  // namespace QordOsLayer
