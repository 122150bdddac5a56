// TCP of the POSIX family: name resolution into an address list, the
// binding information of a TCP end, the texts that describe descriptors and
// addresses, the TCP socket options, and the TCP stream over a connected
// descriptor. The POSIX TCP client and server sockets are built from these.
// Traces and warnings go to the "TCP" logger, which exists only while a
// POSIX pool does.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "fundix/main/object.h"
#include "fundix/posix/genericSocket.h"
#include "fundix/system/tcpSocket.h"

namespace Fundix::System {

// One TCP end by its numeric address and port; never changes.
class TCPBindingInfoImpl : public virtual TCPBindingInfo, public ObjectImpl {
public:
   // An address that cannot be converted gives an empty host and port 0.
   TCPBindingInfoImpl(const sockaddr* address, socklen_t length);

   std::string GetHost() override { return _host; }
   int GetPort() override { return _port; }
   // "[host]:port" for IPv6, "host:port" otherwise.
   std::string ToString() const override;

private:
   std::string _host;
   int32_t _port = 0;
   int32_t _family = 0;
};

// A getaddrinfo result list and the next entry to try.
class IpAddrInfo {
public:
   addrinfo* GetHead() const { return _head; }
   addrinfo* GetNext() const { return _next; }
   void SetNext(addrinfo* next) { _next = next; }

protected:
   IpAddrInfo(addrinfo* head) : _head(head), _next(head) {}
   ~IpAddrInfo();
   IpAddrInfo(const IpAddrInfo&) = delete;
   IpAddrInfo& operator=(const IpAddrInfo&) = delete;

   addrinfo* _head;  // owned; freed with the object
   addrinfo* _next;
};

class IpAddresses : public IpAddrInfo, public ObjectImpl {
public:
   explicit IpAddresses(addrinfo* head) : IpAddrInfo(head) {}
   // "{" each entry as DescribeSockAddr writes it, joined by ", ", "}".
   std::string ToString() const override;
};

// Resolves for stream sockets; SystemException with an errno-style code and
// the resolver's text on failure.
void ResolveTCPAddress(const std::string& host, int port, Ref<IpAddresses>& out);
// The errno-style code of a getaddrinfo result (EAI_SYSTEM excluded).
int ResolverErrorCode(int result);

// "TCP(null)", "TCP(fd=%1 name=%2:%3)" or a fixed text when the descriptor
// has no address.
std::string DescribeTCPSocket(int fd);
// "host:port", "[host]:port" or "family=%1, host=%2, service=%3".
std::string DescribeSockAddr(const sockaddr* address, socklen_t length);

void SetTcpNoDelay(int fd);
void SetReuseAddress(int fd);
// Ignores a failure on a host without IPv4.
void SetIPv6Only(int fd);
// SO_SNDBUF or SO_RCVBUF; a refusal is logged as a warning, then thrown.
void SetSocketBufferSize(int fd, int option, int size);

bool IsIPv4Supported();
bool IsIPv6Supported();
bool IsAddressFamilySupported(int family);

// The binding information and text of a TCP stream of the POSIX family.
template <class T>
class TCPStreamPosixT : public T {
public:
   TCPStreamPosixT() : T(GenericSocketPosix::KIND_TCP) {}

   // TCPBindingInfo: the two ends; NotInitializedException without a
   // descriptor; both null when the descriptor is not an IP socket.
   void GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                       Ref<BindingInfo>& remote) override;
   // "TCP(<null>)", "TCP(local=%1, peer=%2)" or "TCP(error:%1)".
   std::string ToString() const override;
};

// The parts of the template that do not depend on the stream class.
void GetTCPBindingInfos(int fd, Ref<BindingInfo>& local, Ref<BindingInfo>& remote);
std::string DescribeTCPStream(int fd);

template <class T>
void TCPStreamPosixT<T>::GetBindingInfo(const std::type_info& type, Ref<BindingInfo>& local,
                                        Ref<BindingInfo>& remote) {
   if (type != typeid(TCPBindingInfo)) {
      StreamBase::GetBindingInfo(type, local, remote);
      return;
   }
   GetTCPBindingInfos(this->GetFd(), local, remote);
}

template <class T>
std::string TCPStreamPosixT<T>::ToString() const {
   return DescribeTCPStream(this->GetFd());
}

// Wraps a connected descriptor, which the stream owns from then on.
void CreateTCPStream(Socket& handle, Ref<TCPStreamPosixT<GenericStreamPosix>>& out);

}  // namespace Fundix::System
