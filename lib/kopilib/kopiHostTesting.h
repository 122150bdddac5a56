// For the Kopi tests against the simulated hosts (testing/hostsim): a
// session opened the way the check tool opens one.
#pragma once

#include <cstdlib>
#include <string>

#include "lib/connect/cnx.h"
#include "lib/connect/cnxTesting.h"
#include "lib/kopilib/kopiInternal.h"

namespace KopiTesting {

struct Opened {
   KopiSession* session = nullptr;
   bool ok = false;
   std::string errorText;
   SSLVerifyParam record = {};
};

// The session id, "kopissl", and a record with the host's name and
// thumbprint (another thumbprint when given).
inline Opened OpenToolSession(const TrevaloTesting::SimHost& host, const std::string& session,
                              const volatile uint8_t* cancel, const std::string& thumbprint = "") {
   Opened opened;
   opened.record = CnxTesting::Expecting(thumbprint.empty() ? host.thumbprint : thumbprint,
                                         "esx-01.lab.test");
   char* text = nullptr;
   CnxConnection* connection = nullptr;
   opened.ok = Kopi_NewAuthdConnection(host.address.c_str(), &opened.record, nullptr,
                                       session.c_str(), true, cancel, host.authdPort, true,
                                       &opened.session, &connection, &text);
   opened.errorText = text != nullptr ? text : "";
   free(text);
   Cnx_FreeConnection(connection);
   return opened;
}

}  // namespace KopiTesting
