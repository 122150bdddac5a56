/*
 * Provokes a real OpenSSL failure, compares GetErrorString's text with what the openssl command
 * prints for the same code, then checks that clearing leaves the queue empty.
 */
#include "fundix/asio/sslErrorQueue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslEntry.h"
#include "testing/tls/tlsPeers.h"

namespace {

TEST(SslErrorQueue, EmptiedOnlyOnceOpenSSLIsLoadedAndTextsAreOpenSSLs) {
   if (!SSL_IsLoaded()) {
      // Nothing to empty, and no entry point may be called yet.
      Fundix::Ssl::ClearErrorQueue();
      SSLLoadSharedLibraries(nullptr, nullptr, 0);
   }
   EXPECT_EQ(nullptr, Ossl::BIO_new_file("/nonexistent/trevalo", "r"));
   // Peeking leaves the error queued, so the clear at the end has something to remove.
   unsigned long code = Ossl::ERR_peek_error();
   ASSERT_NE(0UL, code);

   char hex[32];
   snprintf(hex, sizeof hex, "%lx", code);
   TrevaloTesting::PeerProcess errstr({"openssl", "errstr", hex});
   errstr.CloseInput();
   ASSERT_TRUE(errstr.WaitFor("\n"));
   // The command ends its text with a newline, which GetErrorString does not add.
   EXPECT_EQ(errstr.Output(), Fundix::Ssl::GetErrorString(code) + "\n");

   Fundix::Ssl::ClearErrorQueue();
   EXPECT_EQ(0UL, Ossl::ERR_peek_error());
}

}  // namespace
