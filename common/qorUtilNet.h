// Network-address tests of the server's utility unit.
#pragma once

#include <sys/socket.h>

// An IPv6 address (family 10) is a loopback when it is "::1"; every other
// address is taken as IPv4 and is one when it lies in 127.0.0.0/8.
bool QorUtil_IsLoopbackAddress(const struct sockaddr* address);
