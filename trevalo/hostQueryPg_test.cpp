// The host query against PostgreSQL through psqlODBC. CTest runs these tests
// on both schema variants of the testing/pg clusters: "pg" has SOAP_PORT and
// AUTHD_PORT, "pg_noports" lacks them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "kdb/kdb.h"
#include "kdb/kdbStatement.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/pg/pgEnv.h"
#include "testing/pg/pgSchema.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/hostListFile.h"
#include "trevalo/hostQuery.h"

extern "C" const char* __lsan_default_suppressions() {
   // psqlODBC leaks an error record of its own whenever the server refuses
   // a prepared statement at execution (the rejected port probe).
   return "leak:psqlodbcw.so\n";
}

namespace Trevalo {
namespace {

using JexKdb::Kdb;
using JexKdb::KdbStatement;

class HostQueryPg : public ::testing::Test {
protected:
   void SetUp() override {
      env = Trevalo::Testing::LoadPgEnv();
      // The env file lies in the cluster's folder, named after its fixture.
      clusterDir = std::filesystem::path(std::getenv("TREVALO_PG_ENV")).parent_path().string();
      withPorts = std::filesystem::path(clusterDir).filename() == "pg";
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 1, 4, 30, 100);
   }
   void TearDown() override { kdb->Terminate(); }

   Trevalo::Testing::PgEnv env;
   std::string clusterDir;
   bool withPorts = false;
   Fundix::Ref<Kdb> kdb;
};

unsigned ModeOf(const std::string& path) {
   struct stat st;
   return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

TEST_F(HostQueryPg, TheHostListEqualsPsqlsOutputOfTheSameQuery) {
   HostList hosts;
   FetchHostsFrom(kdb.Get(), nullptr, hosts);
   ASSERT_EQ(4u, hosts.size());

   int status = -1;
   const std::string expected = TrevaloTesting::RunCommand(
       std::string(TREVALO_SOURCE_DIR) + "/testing/pg/hostlist " + clusterDir, status);
   ASSERT_EQ(0, status) << expected;

   TrevaloTesting::TempDir dir;
   const std::string fresh = dir / "fresh.txt";
   WriteHostList(hosts, fresh.c_str());
   EXPECT_EQ(expected, TrevaloTesting::ReadWholeFile(fresh));
   EXPECT_EQ(0600u & ~TrevaloTesting::CurrentUmask(), ModeOf(fresh));

   const std::string existing = dir / "existing.txt";
   TrevaloTesting::WriteWholeFile(existing, std::string(10000, 'x') + "\n");
   WriteHostList(hosts, existing.c_str());
   EXPECT_EQ(expected, TrevaloTesting::ReadWholeFile(existing));
}

// Every read column of the sample hosts; a NULL column is the empty text,
// and the ports are read only where the schema has them.
TEST_F(HostQueryPg, ReadsEachColumnIntoItsFieldWithNullAsTheEmptyText) {
   struct Expected {
      const char* id;
      const char* name;
      const char* dnsName;
      const char* ipAddress;
      const char* userName;
      const char* thumbprint;
      const char* product;
      const char* soapPort;
      const char* authdPort;
   };
   const Expected expected[] = {
       {"10", "host-01.lab.test", "host-01.lab.test", "127.0.0.11", "root",
        "5C:1B:8E:42:07:D3:9A:6F:10:C4:E2:77:B8:35:A9:0D:62:F1:4E:C8",
        "Tamsic Host 6.7.0 build-1000010", "443", "902"},
       {"11", "host-02, rack 4", "host-02.lab.test", "127.0.0.12", "root",
        "9E:04:D7:21:6A:B3:58:EF:C0:13:7D:92:4A:E6:08:BB:31:5F:C9:70",
        "Tamsic Host 6.7.0 build-1000010", "10443", "10902"},
       {"12", "host-03", "", "127.0.0.13", "", "", "", "", ""},
       {"13", "host-04 Z\xC3\xBCrich", "host-04.lab.test", "127.0.0.14", "admin",
        "A1:66:0F:3C:D8:95:2E:7B:E4:49:B0:1D:86:C2:5A:F3:07:68:9D:E1",
        "Tamsic Host 7.0.3 build-2000003", "10443", ""},
   };
   HostList hosts;
   FetchHostsFrom(kdb.Get(), nullptr, hosts);
   ASSERT_EQ(std::size(expected), hosts.size());
   for (const Expected& e : expected) {
      SCOPED_TRACE(e.id);
      auto found = std::find_if(hosts.begin(), hosts.end(),
                                [&](const Fundix::Ref<HostInfo>& h) { return h->id == e.id; });
      ASSERT_NE(hosts.end(), found);
      const HostInfo& host = **found;
      EXPECT_EQ(e.name, host.name);
      EXPECT_EQ(e.dnsName, host.dnsName);
      EXPECT_EQ(e.ipAddress, host.ipAddress);
      EXPECT_EQ(e.userName, host.userName);
      EXPECT_EQ("", host.password);  // the stored form of the samples is empty or NULL
      EXPECT_EQ(e.thumbprint, host.expectedSslThumbprint);
      EXPECT_EQ(e.product, host.productFullName);
      EXPECT_EQ(withPorts ? e.soapPort : "", host.soapPort);
      EXPECT_EQ(withPorts ? e.authdPort : "", host.authdPort);
   }
}

// Sets ODBCINI to a copy of the cluster's odbc.ini with one more data source
// for each rollback level of psqlODBC ("Protocol=7.4-<level>": 0 leaves a
// failed statement's transaction aborted, 1 rolls the whole transaction
// back, 2 only the statement), and back at the end.
class RollbackLevelSources {
public:
   explicit RollbackLevelSources(const std::string& odbcIni) : _saved(odbcIni) {
      // The file holds the one section "[trevalo]"; its settings are copied.
      std::string ini = TrevaloTesting::ReadWholeFile(odbcIni);
      const std::string settings = ini.substr(ini.find('\n', ini.find("[trevalo]")) + 1);
      for (int level = 0; level <= 2; ++level) {
         ini += "\n[trevalo_rollback" + std::to_string(level) + "]\n" + settings + "Protocol=7.4-" +
                std::to_string(level) + "\n";
      }
      TrevaloTesting::WriteWholeFile(_dir / "odbc.ini", ini);
      setenv("ODBCINI", (_dir / "odbc.ini").c_str(), 1);
   }
   ~RollbackLevelSources() { setenv("ODBCINI", _saved.c_str(), 1); }

private:
   std::string _saved;
   TrevaloTesting::TempDir _dir;
};

// The port probe fails on the schema without the port columns. Whatever the
// driver then does with the transaction, the host query still reads every
// host, and a write transaction the caller has open on its thread keeps what
// it wrote before the query.
TEST_F(HostQueryPg, AFailedPortProbeSpoilsNeitherTheQueryNorTheCallersTransaction) {
   RollbackLevelSources sources(env.odbcIni);
   for (int level = 0; level <= 2; ++level) {
      SCOPED_TRACE("rollback level " + std::to_string(level));
      Fundix::Ref<Kdb> db(new Kdb());
      TrevaloTesting::SetThreadHooks(*db);
      db->Init("trevalo_rollback" + std::to_string(level), env.user,
               TrevaloTesting::Password(env.password), 1, 4, 30, 100);
      {
         JexKdb::KdbWriteConnection write(db.Get(), false);
         KdbStatement(&write, "CREATE TEMP TABLE written (n integer)").Execute();
         KdbStatement(&write, "INSERT INTO written VALUES (1)").Execute();

         HostList hosts;
         EXPECT_NO_THROW(FetchHostsFrom(db.Get(), nullptr, hosts));
         EXPECT_EQ(4u, hosts.size());

         KdbStatement(&write, "INSERT INTO written VALUES (2)").Execute();
         KdbStatement count(&write, "SELECT count(*) FROM written");
         count.Execute();
         ASSERT_TRUE(count.Fetch());
         EXPECT_EQ(2, count.GetResult(0)->GetInt64());
      }
      db->Terminate();
   }
}

// The port probe's connection is lost, again on every replay, while the
// columns are there: that is a failed query, not a database without port
// columns (only the probe's refusal with "undefined column" means absence).
// The probe's own backend ends itself as it reads QOR_HOST (the schema
// without the port columns gets them first), so each attempt fails at once
// whatever the machine's load; a sequence, which no rollback resets, counts
// the attempts. The host query itself would read its rows.
TEST_F(HostQueryPg, ALostConnectionDuringThePortProbeFailsTheQuery) {
   const std::string schema = "hostquery_probe_" + std::to_string(getpid());
   Trevalo::Testing::OwnSchemaSource source(
       env, schema,
       "ALTER TABLE qor_host ADD COLUMN IF NOT EXISTS soap_port INTEGER;"
       " ALTER TABLE qor_host ADD COLUMN IF NOT EXISTS authd_port INTEGER;"
       " ALTER TABLE qor_host RENAME TO qor_host_rows; CREATE SEQUENCE probes_lost;"
       " CREATE FUNCTION lose_the_probe() RETURNS boolean LANGUAGE plpgsql VOLATILE AS $$"
       " BEGIN IF current_query() LIKE '%SELECT SOAP_PORT, AUTHD_PORT FROM QOR_HOST%' THEN"
       " PERFORM nextval('probes_lost'); PERFORM pg_terminate_backend(pg_backend_pid());"
       // The end comes at the next check for interrupts, here at the latest.
       " PERFORM pg_sleep(60); END IF; RETURN true; END $$;"
       " CREATE VIEW qor_host AS SELECT * FROM qor_host_rows WHERE lose_the_probe();");
   Fundix::Ref<Kdb> db(new Kdb());
   TrevaloTesting::SetThreadHooks(*db);
   db->Init(source.Dsn(), env.user, TrevaloTesting::Password(env.password), 1, 4, 30, 100);
   // Each replay at once: the pause is for a database that restarts.
   db->replayIntervalMs = 0;

   HostList hosts;
   EXPECT_THROW(FetchHostsFrom(db.Get(), nullptr, hosts), JexKdb::KdbSQLExecError);
   EXPECT_TRUE(hosts.empty()) << "the hosts were read without their ports: " << hosts.size();
   db->Terminate();
   const int lost = std::stoi(Trevalo::Testing::Psql(
       env,
       "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + schema + ".probes_lost"));
   EXPECT_GE(lost, 1);
   EXPECT_LE(lost, 2 * db->GetMaxConnections());
}

}  // namespace
}  // namespace Trevalo
