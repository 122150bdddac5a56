// The OpenSSL functions that Boost.Asio's TLS code calls, defined for this
// program only. Nothing links libssl or libcrypto: each definition forwards
// to the run-time loader's entry point of the same function (lib/ssl), so
// Boost.Asio's TLS streams use the libraries the loader opened. They are
// hidden: the program never exports them, and a library loaded later that
// brings its own OpenSSL (libpq, for one) keeps it. Before the loader has
// run, a call ends the process with the entry point's panic.
//
// Adding one: a Boost.Asio call that needs another OpenSSL function fails to
// link with its name; give it a row in lib/ssl/sslFunctions.def and a
// forwarder here with OpenSSL 3's signature.
#include "lib/ssl/sslEntry.h"

#define OPENSSL_FORWARDER extern "C" __attribute__((visibility("hidden")))

// Error queue.
OPENSSL_FORWARDER unsigned long ERR_get_error(void) { return Ossl::ERR_get_error(); }
OPENSSL_FORWARDER void ERR_clear_error(void) { Ossl::ERR_clear_error(); }
OPENSSL_FORWARDER const char* ERR_reason_error_string(unsigned long error) {
   return Ossl::ERR_reason_error_string(error);
}

// Memory BIO pairs between the TLS engine and the socket.
OPENSSL_FORWARDER int BIO_new_bio_pair(BIO** bio1, size_t writeBuffer1, BIO** bio2,
                                       size_t writeBuffer2) {
   return Ossl::BIO_new_bio_pair(bio1, writeBuffer1, bio2, writeBuffer2);
}
OPENSSL_FORWARDER int BIO_free(BIO* bio) { return Ossl::BIO_free(bio); }
OPENSSL_FORWARDER int BIO_read(BIO* bio, void* data, int length) {
   return Ossl::BIO_read(bio, data, length);
}
OPENSSL_FORWARDER int BIO_write(BIO* bio, const void* data, int length) {
   return Ossl::BIO_write(bio, data, length);
}
OPENSSL_FORWARDER long BIO_ctrl(BIO* bio, int command, long argument, void* pointer) {
   return Ossl::BIO_ctrl(bio, command, argument, pointer);
}
OPENSSL_FORWARDER size_t BIO_ctrl_pending(BIO* bio) { return Ossl::BIO_ctrl_pending(bio); }

// Contexts.
OPENSSL_FORWARDER const SSL_METHOD* TLS_method(void) { return Ossl::SSLv23_method(); }
OPENSSL_FORWARDER const SSL_METHOD* TLS_client_method(void) {
   return Ossl::SSLv23_client_method();
}
OPENSSL_FORWARDER const SSL_METHOD* TLS_server_method(void) {
   return Ossl::SSLv23_server_method();
}
OPENSSL_FORWARDER SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
   return Ossl::SSL_CTX_new(method);
}
OPENSSL_FORWARDER void SSL_CTX_free(SSL_CTX* context) { Ossl::SSL_CTX_free(context); }
OPENSSL_FORWARDER long SSL_CTX_ctrl(SSL_CTX* context, int command, long argument,
                                    void* pointer) {
   return Ossl::SSL_CTX_ctrl(context, command, argument, pointer);
}
OPENSSL_FORWARDER uint64_t SSL_CTX_set_options(SSL_CTX* context, uint64_t options) {
   return Ossl::SSL_CTX_set_options(context, options);
}
OPENSSL_FORWARDER void* SSL_CTX_get_ex_data(const SSL_CTX* context, int index) {
   return Ossl::SSL_CTX_get_ex_data(context, index);
}
OPENSSL_FORWARDER int SSL_CTX_set_ex_data(SSL_CTX* context, int index, void* data) {
   return Ossl::SSL_CTX_set_ex_data(context, index, data);
}
OPENSSL_FORWARDER void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* context) {
   return Ossl::SSL_CTX_get_default_passwd_cb_userdata(context);
}
OPENSSL_FORWARDER void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX* context, void* data) {
   Ossl::SSL_CTX_set_default_passwd_cb_userdata(context, data);
}

// Connections.
OPENSSL_FORWARDER SSL* SSL_new(SSL_CTX* context) { return Ossl::SSL_new(context); }
OPENSSL_FORWARDER void SSL_free(SSL* ssl) { Ossl::SSL_free(ssl); }
OPENSSL_FORWARDER void SSL_set_bio(SSL* ssl, BIO* readBio, BIO* writeBio) {
   Ossl::SSL_set_bio(ssl, readBio, writeBio);
}
OPENSSL_FORWARDER long SSL_ctrl(SSL* ssl, int command, long argument, void* pointer) {
   return Ossl::SSL_ctrl(ssl, command, argument, pointer);
}
OPENSSL_FORWARDER void* SSL_get_ex_data(const SSL* ssl, int index) {
   return Ossl::SSL_get_ex_data(ssl, index);
}
OPENSSL_FORWARDER int SSL_set_ex_data(SSL* ssl, int index, void* data) {
   return Ossl::SSL_set_ex_data(ssl, index, data);
}
OPENSSL_FORWARDER int SSL_connect(SSL* ssl) { return Ossl::SSL_connect(ssl); }
OPENSSL_FORWARDER int SSL_accept(SSL* ssl) { return Ossl::SSL_accept(ssl); }
OPENSSL_FORWARDER int SSL_read(SSL* ssl, void* buffer, int length) {
   return Ossl::SSL_read(ssl, buffer, length);
}
OPENSSL_FORWARDER int SSL_pending(const SSL* ssl) { return Ossl::SSL_pending(ssl); }
OPENSSL_FORWARDER int SSL_write(SSL* ssl, const void* data, int length) {
   return Ossl::SSL_write(ssl, data, length);
}
OPENSSL_FORWARDER int SSL_shutdown(SSL* ssl) { return Ossl::SSL_shutdown(ssl); }
OPENSSL_FORWARDER int SSL_get_shutdown(const SSL* ssl) { return Ossl::SSL_get_shutdown(ssl); }
OPENSSL_FORWARDER int SSL_get_error(const SSL* ssl, int result) {
   return Ossl::SSL_get_error(ssl, result);
}
