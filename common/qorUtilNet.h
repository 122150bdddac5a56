// Network names and addresses of the server's utility unit: address-text
// tests, loopback and local-host tests, name resolution helpers, and a free
// local port. Lookups use the platform's getaddrinfo and getnameinfo; the
// numeric form of an address is getnameinfo's numeric text (dotted IPv4 or
// IPv6). Failed lookups are no errors here: they give false or the input.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

// Four decimal numbers 0..255 joined by ".", without leading zeros. With
// bytes, the four numbers are stored there in text order.
bool QorUtil_IsIpV4Address(const std::string& text, uint8_t* bytes = nullptr);
// getaddrinfo takes the text as a numeric address.
bool QorUtil_IsNumericAddress(const std::string& text);
// A numeric address of the IPv6 family.
bool QorUtil_IsIpV6Literal(const std::string& text);
// Whether the text is an IPv6 address; isLinkLocal tells whether it lies in
// fe80::/10. A text that is none is logged and gives false.
bool QorUtil_IsIpV6AddrLinkLocal(const std::string& text, bool& isLinkLocal);

// An IPv6 address (family 10) is a loopback when it is "::1"; every other
// address is taken as IPv4 and is one when it lies in 127.0.0.0/8. The
// first call may throw Fundix::SystemException from the OS layer's IPv6
// probe.
bool QorUtil_IsLoopbackAddress(const struct sockaddr* address);
// Whether any address of the host is a loopback; a failed lookup throws
// Fundix::SystemException with getaddrinfo's code and text.
bool QorUtil_IsLoopbackHost(const std::string& host);
// Whether the text is the numeric form of one of the local host name's
// addresses.
bool QorUtil_IsLocalHostAddress(const std::string& address);

// The local host name, or "".
std::string QorUtil_GetHostName();
// The name of the first address the text resolves to, or the text itself.
std::string QorUtil_GetNameOfAddress(const std::string& text);
// The name up to its first "."; for a numeric address, of its name (the
// address whole when it has none).
std::string QorUtil_GetShortHostName(const std::string& text);
// The canonical name of the host in lower case, or the host trimmed of
// blanks, carriage returns, line feeds and tabs when it has none.
std::string QorUtil_GetCanonicalHostName(const std::string& host);
// Appends the numeric form of each of the host's addresses, in the order
// of getaddrinfo (one record per socket type, so an address usually comes
// more than once); the trimmed host when the lookup fails. A host that
// trims to nothing appends nothing.
void QorUtil_ResolveAddresses(const std::string& host, std::vector<std::string>& list);
// The first text QorUtil_ResolveAddresses appends; "" for a blank host.
std::string QorUtil_ResolveFirstAddress(const std::string& host);
// Whether the two names share an address; when either does not resolve,
// whether they are the same text.
bool QorUtil_IsSameHost(const std::string& a, const std::string& b);

// getaddrinfo itself.
int QorUtil_GetAddrInfo(const char* node, const char* service, const struct addrinfo* hints,
                        struct addrinfo** result);

// The first port from first on (count ports) that a server socket of the
// system factory can listen on at "localhost", or -1. Exceptions other than
// a port in use pass to the caller. Runs on a thread of the pool.
int32_t QorUtil_FindFreeLocalPort(int32_t first, int32_t count);
