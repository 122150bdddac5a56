// BIO methods over transports of this system's own: the procedural TLS
// socket's descriptor (sslSocketIo.cpp) and the runtime's TLS stream over
// another stream (fundix/ssl/sslStreamBio.cpp). A BIO's data is its
// transport, attached by whoever makes the BIO; the method's create and
// destroy only leave the BIO without data and uninitialised, so the
// transport stays with its owner.
#pragma once

#include "lib/ssl/sslEntry.h"

// What a read or write clears first, and what it sets when OpenSSL should
// try it again.
constexpr int SSLBIO_RETRY_FLAGS = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;
constexpr int SSLBIO_RETRY_READ = BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY;
constexpr int SSLBIO_RETRY_WRITE = BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY;

// A new method of the type and name with the transport's write, read and
// control functions; null when OpenSSL cannot make one. Callers make one
// per process on first use and never free it (every BIO of it points to
// it).
BIO_METHOD* SSLNewBioMethod(int type, const char* name, int (*write)(BIO*, const char*, int),
                            int (*read)(BIO*, char*, int), long (*ctrl)(BIO*, int, long, void*));
