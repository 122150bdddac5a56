/*
 * Turns host names into owned address lists, addresses into numeric texts, and resolver or errno
 * failures into exceptions. ResolveTCPAddress wraps the getaddrinfo result in an IpAddresses,
 * which frees it. The describing functions and TCPBindingInfoImpl share NumericName, so they do no
 * reverse lookup. Failures of setsockopt are thrown, except for the IPv6-only option on a host
 * without IPv4, which a probe with a real socket finds out. A descriptor of -1 means "none": the
 * texts have a fixed answer for it, while GetTCPBindingInfos throws.
 */
#include "fundix/posix/tcp.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fundix/main/narrow.h"
#include "fundix/main/printFormatter.h"
#include "fundix/posix/tcpLog.h"
#include "fundix/system/socketLayer.h"
#include "fundix/system/systemException.h"
#include "lib/misc/hostinfo.h"

namespace Fundix::System {

namespace {

// Given as the buffer length to getsockname and getpeername, so it must not exceed
// sizeof(sockaddr_storage), or the kernel could write past the variable.
constexpr socklen_t kAddressRoom = 128;
constexpr size_t kHostRoom = 1025;
constexpr size_t kServiceRoom = 32;

// Numeric host and service of an address; false when getnameinfo fails.
bool NumericName(const sockaddr* address, socklen_t length, std::string& host,
                 std::string& service) {
   char hostText[kHostRoom];
   char serviceText[kServiceRoom];
   if (getnameinfo(address, length, hostText, sizeof hostText, serviceText, sizeof serviceText,
                   NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return false;
   }
   // Written only on success, so a caller's strings keep their old values when false is returned.
   host = hostText;
   service = serviceText;
   return true;
}

void SetOption(int fd, int level, int option) {
   int on = 1;
   if (setsockopt(fd, level, option, &on, sizeof on) != 0) {
      // Depends on errno, so no other call may come between setsockopt and this one.
      ThrowLastError();
   }
}

// socket(2) of the family as a probe: EAFNOSUPPORT is "no".
bool ProbeFamily(int family) {
   int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd == -1) {
      if (errno == EAFNOSUPPORT) {
         return false;
      }
      // Other errors, such as EMFILE, say nothing about the family and are thrown instead of being
      // answered with "no".
      ThrowLastError();
   }
   close(fd);
   return true;
}

}  // namespace

IpAddrInfo::~IpAddrInfo() {
   // The check is needed because POSIX does not define freeaddrinfo(nullptr). _next points into
   // the same list and is not freed separately.
   if (_head != nullptr) {
      freeaddrinfo(_head);
   }
   _head = nullptr;
   _next = nullptr;
}

std::string IpAddresses::ToString() const {
   std::string text = "{";
   // Starts at _head, not _next, so addresses already tried are listed too; an empty list gives
   // "{}".
   for (const addrinfo* entry = _head; entry != nullptr; entry = entry->ai_next) {
      if (entry != _head) {
         text += ", ";
      }
      text += DescribeSockAddr(entry->ai_addr, entry->ai_addrlen);
   }
   return text + "}";
}

TCPBindingInfoImpl::TCPBindingInfoImpl(const sockaddr* address, socklen_t length)
   : _family(address->sa_family) {
   std::string service;
   if (NumericName(address, length, _host, service)) {
      // NI_NUMERICSERV makes the service plain digits, so "8080" becomes 8080.
      _port = atoi(service.c_str());
   } else {
      _host.clear();
   }
}

std::string TCPBindingInfoImpl::ToString() const {
   return Format2(_family == AF_INET6 ? "[%1]:%2" : "%1:%2", _host, _port);
}

int ResolverErrorCode(int result) {
   switch (result) {
      case EAI_BADFLAGS:
      case EAI_ALLDONE:
      case EAI_IDN_ENCODE:
         return EINVAL;
      case EAI_NONAME:
      case EAI_NODATA:
      case EAI_ADDRFAMILY:
         return ENOENT;
      case EAI_AGAIN:
         return EAGAIN;
      case EAI_FAIL:
         return EIO;
      case EAI_FAMILY:
         return EAFNOSUPPORT;
      case EAI_SOCKTYPE:
      case EAI_SERVICE:
         return EOPNOTSUPP;
      case EAI_MEMORY:
         return ENOMEM;
      case EAI_OVERFLOW:
         return E2BIG;
      case EAI_CANCELED:
         return ECANCELED;
      case EAI_INTR:
         return EINTR;
      // Zero and EAI_SYSTEM would land here too, so ResolveTCPAddress sorts both out before it
      // calls this function.
      default:
         FUNDIX_NOT_REACHED();
   }
}

void ResolveTCPAddress(const std::string& host, int port, Ref<IpAddresses>& out) {
   addrinfo hints = {};
   // AF_UNSPEC asks for IPv4 and IPv6 alike; the stream type keeps an address from coming back
   // once per socket type.
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_STREAM;
   if (HostType_OSIsPureKelvo()) {
      hints.ai_flags = AI_ADDRCONFIG;
   }
   std::string service = std::to_string(port);
   addrinfo* result = nullptr;
   int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
   // EAI_SYSTEM means that the real cause is in errno, so it is handled before anything else can
   // change it.
   if (rc == EAI_SYSTEM) {
      ThrowLastError();
   }
   if (rc != 0) {
      throw SystemException(ResolverErrorCode(rc), gai_strerror(rc));
   }
   // Owns the result at once, so it is freed even if the logging throws; out is set last and stays
   // untouched on failure.
   Ref<IpAddresses> list(new IpAddresses(result));
   if (IsTCPLogEnabled(Service::Level::Trivia)) {
      Service::Log3(GetTCPLog(), Service::Level::Trivia,
                    "getaddrinfo(%1, %2, &hints, &result) returns %3", host, service,
                    list->ToString());
   }
   out = list;
}

std::string DescribeTCPSocket(int fd) {
   if (fd == -1) {
      return "TCP(null)";
   }
   sockaddr_storage address;
   socklen_t length = kAddressRoom;
   if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return errno == ENOTSOCK ? "TCP(descriptor is not open or not a socket)"
                               : "TCP(Unknown Address Family)";
   }
   std::string host;
   std::string service;
   if (!NumericName(reinterpret_cast<sockaddr*>(&address), length, host, service)) {
      return "TCP(resolution failed)";
   }
   // IPv6 gets no brackets here: host "::" and port 80 give "name=:::80".
   return Format3("TCP(fd=%1 name=%2:%3)", fd, host, service);
}

std::string DescribeSockAddr(const sockaddr* address, socklen_t length) {
   std::string host;
   std::string service;
   if (!NumericName(address, length, host, service)) {
      return "(resolution failed)";
   }
   switch (address->sa_family) {
      case AF_INET:
         return host + ":" + service;
      case AF_INET6:
         // Brackets keep the port apart from the colons of the address: "::1" and "8080" give
         // "[::1]:8080".
         return "[" + host + "]:" + service;
      default:
         return Format3("family=%1, host=%2, service=%3", static_cast<int>(address->sa_family),
                        host, service);
   }
}

void SetTcpNoDelay(int fd) { SetOption(fd, IPPROTO_TCP, TCP_NODELAY); }

void SetReuseAddress(int fd) { SetOption(fd, SOL_SOCKET, SO_REUSEADDR); }

void SetIPv6Only(int fd) {
   int on = 1;
   if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      // Saved first, because the IPv4 probe makes system calls that can overwrite errno.
      int code = errno;
      // Without IPv4 nothing else could take the port's IPv4 side.
      if (IsIPv4Supported()) {
         ThrowSystemException(code);
      }
   }
}

void SetSocketBufferSize(int fd, int option, int size) {
   int32_t value = size;
   int rc;
   do {
      rc = setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
   } while (rc != 0 && errno == EINTR);
   if (rc == 0) {
      return;
   }
   // Logging may change errno, so the code is kept for both the warning and the exception.
   int code = errno;
   const char* name = option == SO_SNDBUF   ? "SO_SNDBUF "
                      : option == SO_RCVBUF ? "SO_RCVBUF"
                                            : "UNKNOWN";
   if (IsTCPLogEnabled(Service::Level::Warning)) {
      Service::Log4(GetTCPLog(), Service::Level::Warning,
                    "Failed to set socket buffer size: sock=%1  bufOpt=%2  size=%3  error=%4", fd,
                    name, size, ErrorText(code));
   }
   ThrowSystemException(code);
}

bool IsIPv4Supported() { return ProbeFamily(AF_INET); }

bool IsIPv6Supported() { return ProbeFamily(AF_INET6); }

bool IsAddressFamilySupported(int family) {
   switch (family) {
      case AF_INET:
         return IsIPv4Supported();
      case AF_INET6:
         return IsIPv6Supported();
      default:
         return false;
   }
}

void GetTCPBindingInfos(int fd, Ref<BindingInfo>& local, Ref<BindingInfo>& remote) {
   if (fd == -1) {
      throw NotInitializedException();
   }
   sockaddr_storage localAddress;
   sockaddr_storage peerAddress;
   socklen_t localLength = kAddressRoom;
   socklen_t peerLength = kAddressRoom;
   // An unconnected socket passes getsockname but fails getpeername with ENOTCONN; neither output
   // has been changed by then.
   if (getsockname(fd, reinterpret_cast<sockaddr*>(&localAddress), &localLength) != 0 ||
       getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0) {
      ThrowLastError();
   }
   if (localAddress.ss_family != AF_INET && localAddress.ss_family != AF_INET6) {
      local.Reset();
      remote.Reset();
      return;
   }
   local = new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&localAddress), localLength);
   remote = new TCPBindingInfoImpl(reinterpret_cast<sockaddr*>(&peerAddress), peerLength);
}

std::string DescribeTCPStream(int fd) {
   if (fd == -1) {
      return "TCP(<null>)";
   }
   try {
      Ref<BindingInfo> local;
      Ref<BindingInfo> remote;
      GetTCPBindingInfos(fd, local, remote);
      const TCPBindingInfo* localTcp = Narrow<TCPBindingInfo>(local.Get());
      const TCPBindingInfo* remoteTcp = Narrow<TCPBindingInfo>(remote.Get());
      // A descriptor that is not an IP socket leaves both ends null, which print as "(null)".
      return Format2("TCP(local=%1, peer=%2)", static_cast<const Object*>(localTcp),
                     static_cast<const Object*>(remoteTcp));
   } catch (const Exception& e) {
      return std::string("TCP(error:") + e.what() + ")";
   }
}

void CreateTCPStream(Socket& handle, Ref<TCPStreamPosixT<GenericStreamPosix>>& out) {
   Ref<TCPStreamPosixT<GenericStreamPosix>> stream(new TCPStreamPosixT<GenericStreamPosix>());
   // Attached before out is set, so a failure here leaves the caller's reference as it was.
   stream->AttachHandle(handle);
   out = stream;
}

// Nothing to start on this platform.
void InitSocketLayer(Service::Config::View*) {}

}  // namespace Fundix::System
