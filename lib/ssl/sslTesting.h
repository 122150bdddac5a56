// Set-up shared by the OpenSSL module's tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include "lib/ssl/ssl.h"
#include "testing/tls/tlsPeers.h"

namespace SSLTesting {

// For SetUpTestSuite: OpenSSL loaded, the test certificates made, and a
// peer that goes away never ends the test with SIGPIPE.
inline void LoadWithCertificates() {
   signal(SIGPIPE, SIG_IGN);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   ASSERT_FALSE(TrevaloTesting::TlsCertDir().empty());
}

}  // namespace SSLTesting
