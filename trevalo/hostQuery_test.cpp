// The host query's failures, on the database layer's scripted driver.
#include "trevalo/hostQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "testing/kdb/fakeOdbc.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/logCapture.h"

namespace Trevalo {
namespace {

using TrevaloTesting::FakeOdbc;

const std::string kPortProbe = "SELECT SOAP_PORT, AUTHD_PORT FROM QOR_HOST";

const std::string kHostsWithPorts =
    "SELECT HOST.ID, ENTITY.NAME, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, "
    "EXPECTED_SSL_THUMBPRINT, HOST.PRODUCT_FULLNAME, ENTITY.TYPE_ID, ENTITY.PARENT_ID, "
    "SOAP_PORT, AUTHD_PORT, parentEnt.NAME AS PARENT_NAME, parentEnt.TYPE_ID AS "
    "PARENT_TYPE_ID,parentEnt.PARENT_ID AS PARENT_PARENT_ID FROM QOR_HOST host, QOR_ENTITY "
    "entity, QOR_ENTITY parentEnt WHERE host.id=entity.id AND entity.parent_id = parentEnt.id";

class HostQueryFake : public ::testing::Test {
protected:
   void SetUp() override {
      kdb = new JexKdb::Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init("ds", "user", TrevaloTesting::Password("pw"), 1, 2, 0, 1);
   }
   void TearDown() override {
      kdb->Terminate();
      EXPECT_EQ(0, fake.misuse);
   }

   FakeOdbc fake;
   Fundix::Ref<JexKdb::Kdb> kdb;
};

// A statement the database rejects while the hosts are read is logged on the
// tool's logger with its message and thrown on.
TEST_F(HostQueryFake, ARejectedHostQueryIsLoggedAndThrownOn) {
   struct Case {
      const char* what;
      std::function<void(FakeOdbc&)> script;
   };
   const Case cases[] = {
       {"execution",
        [](FakeOdbc& f) {
           f.executeAlways[kHostsWithPorts] =
               TrevaloTesting::Failure("42P01", 7, "relation \"qor_entity\" does not exist");
        }},
       {"fetch", [](FakeOdbc& f) { f.fetchFailures.insert(kHostsWithPorts); }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fake.executeAlways.clear();
      fake.fetchFailures.clear();
      c.script(fake);
      HostList hosts;
      TrevaloTesting::LogCapture capture;
      std::string message;
      try {
         FetchHostsFrom(kdb.Get(), Fundix::Service::GetDefaultLogger(), hosts);
         ADD_FAILURE() << "no exception";
      } catch (const JexKdb::KdbSQLExecError& e) {
         message = e.GetMessage();
      }
      EXPECT_FALSE(message.empty());
      EXPECT_NE(std::string::npos,
                capture.Records().find("[error] Failed to fetch hosts: " + message + "\n"))
          << capture.Records();
   }
}

// Only "undefined column" of the port probe means a database without port
// columns; any other refusal of the probe fails the query.
TEST_F(HostQueryFake, OnlyAnUndefinedColumnMeansThereAreNoPortColumns) {
   struct Case {
      const char* sqlState;
      bool withoutPorts;  // else the query fails
   };
   const Case cases[] = {{"42703", true}, {"42S22", true}, {"42501", false}, {"42P01", false}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.sqlState);
      fake.executeAlways.clear();
      fake.calls.clear();
      fake.executeAlways[kPortProbe] = TrevaloTesting::Failure(c.sqlState, 7, "refused probe");
      HostList hosts;
      TrevaloTesting::LogCapture capture;
      bool threw = false;
      try {
         FetchHostsFrom(kdb.Get(), Fundix::Service::GetDefaultLogger(), hosts);
      } catch (const JexKdb::KdbSQLExecError&) {
         threw = true;
      }
      EXPECT_EQ(!c.withoutPorts, threw);
      EXPECT_EQ(!c.withoutPorts,
                capture.Records().find("[error] Failed to fetch hosts: ") != std::string::npos);
      // The host query runs, without the port columns, only after "undefined
      // column".
      const auto hostQueries = std::count_if(
          fake.calls.begin(), fake.calls.end(),
          [](const std::string& call) { return call.rfind("Execute SELECT HOST.ID", 0) == 0; });
      EXPECT_EQ(c.withoutPorts ? 1 : 0, hostQueries);
      EXPECT_EQ(0u, fake.Count("Execute " + kHostsWithPorts));
   }
}

}  // namespace
}  // namespace Trevalo
