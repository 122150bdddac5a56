// Shared by the tests of the authd connection and the Kopi client:
// preferences set for one test, OpenSSL loaded with a short handshake
// limit, and verify records for a simulated host.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslSettingsTesting.h"
#include "lib/ssl/sslVerify.h"
#include "testing/hostsim/hostsim.h"
#include "testing/preferences.h"

namespace CnxTesting {

// Preferences of the procedural libraries for the life of the object.
using Preferences = TrevaloTesting::Preferences;

// OpenSSL loaded, a peer that goes away never ends the test, and a TLS
// handshake that cannot finish gives up soon.
inline void LoadOpenssl() {
   signal(SIGPIPE, SIG_IGN);
   SSLLoadSharedLibraries(nullptr, nullptr, 0);
   SSLTestSeam_SetHandshakeLimitMs(5000);
}

// A record that expects the given thumbprint (and names the host).
inline SSLVerifyParam Expecting(const std::string& thumbprint, const std::string& name = "") {
   SSLVerifyParam record = {};
   name.copy(record.hostName, sizeof record.hostName - 1);
   thumbprint.copy(record.expectedThumbprint, sizeof record.expectedThumbprint - 1);
   return record;
}

// A hostsim that must have started.
#define CNX_REQUIRE_STARTED(sim) ASSERT_TRUE((sim).Started()) << (sim).StartOutput()

}  // namespace CnxTesting
