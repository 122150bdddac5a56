#include "trevalo/hostQuery.h"

#include <utility>
#include <vector>

#include "fundix/main/assert.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "qord/util/qordKdb.h"
#include "trevalo/toolLogger.h"

namespace Trevalo {

namespace {

// Fixed texts: nothing from outside goes into them.
constexpr const char kPortProbe[] = "SELECT SOAP_PORT, AUTHD_PORT FROM QOR_HOST";

constexpr const char kHostsWithPorts[] =
    "SELECT HOST.ID, ENTITY.NAME, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, "
    "EXPECTED_SSL_THUMBPRINT, HOST.PRODUCT_FULLNAME, ENTITY.TYPE_ID, ENTITY.PARENT_ID, "
    "SOAP_PORT, AUTHD_PORT, parentEnt.NAME AS PARENT_NAME, parentEnt.TYPE_ID AS "
    "PARENT_TYPE_ID,parentEnt.PARENT_ID AS PARENT_PARENT_ID FROM QOR_HOST host, QOR_ENTITY "
    "entity, QOR_ENTITY parentEnt WHERE host.id=entity.id AND entity.parent_id = parentEnt.id";

constexpr const char kHostsWithoutPorts[] =
    "SELECT HOST.ID, ENTITY.NAME, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, "
    "EXPECTED_SSL_THUMBPRINT, HOST.PRODUCT_FULLNAME, ENTITY.TYPE_ID, ENTITY.PARENT_ID, "
    "parentEnt.NAME AS PARENT_NAME, parentEnt.TYPE_ID AS PARENT_TYPE_ID,parentEnt.PARENT_ID "
    "AS PARENT_PARENT_ID FROM QOR_HOST host, QOR_ENTITY entity, QOR_ENTITY parentEnt WHERE "
    "host.id=entity.id AND entity.parent_id = parentEnt.id";

// Column positions of the two port columns in kHostsWithPorts.
constexpr int32_t kSoapPortColumn = 10;
constexpr int32_t kAuthdPortColumn = 11;

// Instance 0 of the database front end; the reference is dropped at once,
// as the front end keeps its instances alive for the whole process.
JexKdb::Kdb* GetToolDatabase() {
   Fundix::Ref<QordKdb> instance;
   QordKdb_GetKdb(0, instance);
   return &instance->kdb;
}

// SQLSTATEs of a column that does not exist: PostgreSQL's own, and the
// ODBC form other drivers report.
bool IsUndefinedColumn(const JexKdb::KdbSQLExecError& e) {
   const std::string state = e.GetSqlState();
   return state == "42703" || state == "42S22";
}

// Whether QOR_HOST has the SOAP_PORT and AUTHD_PORT columns: the probe
// statement is refused with "undefined column" when it has not. Any other
// failure (a lost connection that the database layer could not recover, a
// missing table) is an error of the query like any other, not a reason to
// read every host without its ports. On PostgreSQL a rejected statement
// aborts the transaction around it, and every later statement of that
// transaction would fail too, so the probe runs on a pooled connection of
// its own whose end rolls its transaction back; the host query then starts
// on a clean one. Never the thread's write connection: a failed probe must
// not spoil its caller's transaction.
bool HasPortColumns(JexKdb::Kdb* kdb) {
   JexKdb::KdbNestedWriteConnection probeConnection(kdb);
   JexKdb::KdbStatement probe(&probeConnection, kPortProbe);
   // Only whether the columns exist matters: a driver that streams reads a
   // single row of QOR_HOST, not the whole table.
   probe.StreamRows(1);
   try {
      probe.Execute();
   } catch (const JexKdb::KdbSQLExecError& e) {
      if (IsUndefinedColumn(e)) {
         return false;
      }
      throw;
   }
   return true;
}

}  // namespace

void FetchHostsFrom(JexKdb::Kdb* kdb, Fundix::Service::Logger* logger, HostList& hosts) {
   FUNDIX_ASSERT(kdb != nullptr);
   try {
      const bool withPorts = HasPortColumns(kdb);
      JexKdb::Kdb::ConnectionGuard guard(kdb);
      JexKdb::KdbStatement query(&guard, withPorts ? kHostsWithPorts : kHostsWithoutPorts);
      query.StreamRows(kHostRowsPerBlock);
      std::vector<int32_t> textColumns = {0, 1, 2, 3, 4, 5, 6, 7};
      if (withPorts) {
         textColumns.push_back(kSoapPortColumn);
         textColumns.push_back(kAuthdPortColumn);
      }
      query.ReadTextsInBlocks(std::move(textColumns), kHostRowsPerFetch);
      query.Execute();
      while (query.Fetch()) {
         Fundix::Ref<HostInfo> host(new HostInfo);
         host->id = query.GetResult(0)->GetString();
         host->name = query.GetResult(1)->GetString();
         host->dnsName = query.GetResult(2)->GetString();
         host->ipAddress = query.GetResult(3)->GetString();
         host->userName = query.GetResult(4)->GetString();
         host->password = query.GetResult(5)->GetString();
         host->expectedSslThumbprint = query.GetResult(6)->GetString();
         host->productFullName = query.GetResult(7)->GetString();
         if (withPorts) {
            host->soapPort = query.GetResult(kSoapPortColumn)->GetString();
            host->authdPort = query.GetResult(kAuthdPortColumn)->GetString();
         }
         hosts.push_back(std::move(host));
      }
   } catch (const JexKdb::KdbSQLExecError& e) {
      if (logger != nullptr && logger->IsEnabled(Fundix::Service::Level::Error)) {
         Fundix::Service::Log1(logger, Fundix::Service::Level::Error, "Failed to fetch hosts: %1",
                               e.GetMessage());
      }
      throw;
   }
}

void FetchHosts(HostList& hosts) {
   JexKdb::Kdb* kdb = GetToolDatabase();
   FetchHostsFrom(kdb, GetToolLogger().Get(), hosts);
}

}  // namespace Trevalo
