// The front end against a PostgreSQL cluster of the test's own that holds a
// prepared repository (the repository lock is one per schema, so a shared
// cluster would let parallel tests refuse each other). Each instance runs
// in a forked child with its own application and connections; the test
// process only forks and looks.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/qorCrypt.h"
#include "common/qordCertificate.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "kdb/kdbError.h"
#include "kdb/kdbStatement.h"
#include "lib/ssl/ssl.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordKdbTesting.h"
#include "testing/forkedChild.h"
#include "testing/kdb/forkedInstance.h"
#include "testing/logCapture.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"
#include "testing/testApp.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

const char kLockRefused[] =
    "Unable to get exclusive access to Plenarch repository.                           Please check "
    "if another Plenarch instance is                           running against the same database "
    "schema.";

class QordKdbPg : public Trevalo::Testing::OwnClusterTest {
protected:
   static void SetUpTestSuite() {
      StartCluster("qord_kdb");
      if (!started) {
         return;
      }
      // A data source on a port where nothing listens: the server is down.
      // Two on the cluster that the server refuses: a database that does
      // not exist, and one that pg_hba.conf (below) lets nobody reach.
      auto source = [](const std::string& name, const std::string& port,
                       const std::string& database) {
         return "\n[" + name + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + port +
                "\nDatabase=" + database + "\nSSLmode=disable\n";
      };
      std::ofstream(env.odbcIni, std::ios::app) << source("trevalo_down", "1", "trevalo")
                                                << source("trevalo_nodb", env.port, "no_such_db")
                                                << source("trevalo_nohba", env.port, "postgres");
      setenv("ODBCSYSINI", env.odbcSysIni.c_str(), 1);
      setenv("ODBCINI", env.odbcIni.c_str(), 1);
      AdmitOnlyTheTestDatabase();
   }

   // Replaces the cluster's pg_hba.conf by one that admits logins to the
   // test database and to one that does not exist only, and waits until the
   // server has read it again.
   static void AdmitOnlyTheTestDatabase() {
      const std::string data = dir + "/data";
      std::ofstream(data + "/pg_hba.conf", std::ios::trunc)
          << "host " << env.database << ",no_such_db all 127.0.0.1/32 scram-sha-256\n";
      std::ifstream pidFile(data + "/postmaster.pid");
      pid_t server = 0;
      pidFile >> server;
      ASSERT_GT(server, 0);
      ASSERT_EQ(0, kill(server, SIGHUP));
      Trevalo::Testing::PgEnv other = env;
      other.database = "postgres";
      for (int attempt = 0;; attempt++) {
         int status = 0;
         Trevalo::Testing::RunPsql(other, "SELECT 1", status);
         if (status != 0) {
            return;
         }
         ASSERT_LT(attempt, 600) << "the server never read its new pg_hba.conf";
         usleep(50000);
      }
   }
};


// In the child: a quiet application with quick retries, and a capture of
// what the front end logs, printed when the body is done.
void RunFrontEnd(const std::function<void(TrevaloTesting::LogCapture&)>& body) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("qord/odbc/retryInterval", "10");
   root->Set("qord/odbc/connections", "2");
   JexKdb::Kdb::LockTimings timings;
   timings.monitorPeriodMicros = 100000;
   timings.heartbeatWatchMicros = 1000000;
   timings.unlockPollMicros = 20000;
   QordKdb_SetLockTimings(timings);
   TrevaloTesting::LogCapture capture;
   body(capture);
   printf("%s", capture.Records().c_str());
   fflush(stdout);
}

// In the child: the application over a qord.cfg in folder, as the server
// reads it, with the front end's quick retries.
void StartFromFile(const std::string& path, const std::string& content) {
   std::ofstream(path) << content;
   Fundix::Ref<Fundix::Service::Config> config;
   Fundix::Service::CreateXmlConfig(path, -1, 0, config);
   config->Load();
   Fundix::Service::InitAppFromConfig(config.Get());
}

std::string ReadWhole(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The registry entries of a qord.cfg, with the quiet application settings.
std::string QordCfg(const std::string& registry) {
   return "<ConfigRoot><log><level>warning</level><outputToConsole>false</outputToConsole>"
          "<outputToFiles>false</outputToFiles></log><fundix><sysCommand><enable>false</enable>"
          "</sysCommand><alertOnMissingQuickExit>false</alertOnMissingQuickExit></fundix>"
          "<qord><odbc><retryInterval>10</retryInterval><connections>2</connections></odbc>"
          "</qord><registry><DB>" +
          registry + "</DB></registry></ConfigRoot>\n";
}

// The body of a forked instance that answers what QordKdb_Init gave it
// ("true" or "false") and holds it until the test closes its input.
TrevaloTesting::ForkedInstance::Body Holding(const std::function<bool()>& init) {
   return [init](FILE* in, FILE* out) {
      RunFrontEnd([&](TrevaloTesting::LogCapture&) {
         fprintf(out, "%s\n", init() ? "true" : "false");
         while (fgetc(in) != EOF) {
         }
      });
      return 0;
   };
}

TEST_F(QordKdbPg, InstanceZeroLocksTheRepositoryAndASecondProcessIsRefused) {
   ChildResult first = RunInChild([] {
      RunFrontEnd([](TrevaloTesting::LogCapture&) {
         bool ok = QordKdb_Init(0, false, false, env.dsn, env.user, StoredPassword(env.password),
                                nullptr);
         printf("init %s\n", ok ? "true" : "false");
         if (!ok) {
            return;
         }
         Fundix::Ref<QordKdb> object;
         QordKdb_GetKdb(0, object);
         printf("locked %d type %d\n", object->repositoryLocked, static_cast<int>(object->dbType));
         // The 26 sequences are registered: a gap id is not.
         printf("entity %d\n", object->GetNextSequenceValue(0));
         try {
            object->GetNextSequenceValue(3);
         } catch (const JexKdb::KdbError& e) {
            printf("id 3 %d\n", e.GetCode());
         }
         // Same id again, and another id on the same login: the same object,
         // without a second login.
         printf("again %d\n", QordKdb_Init(0, false, false, "elsewhere", "nobody", "", nullptr));
         printf("shared %d\n", QordKdb_Init(2, false, false, env.dsn, env.user, "", nullptr));
         Fundix::Ref<QordKdb> second;
         QordKdb_GetKdb(2, second);
         printf("same %d\n", second.Get() == object.Get());
         printf("remove0 %d remove2 %d\n", QordKdb_Remove(0), QordKdb_Remove(2));
      });
   });
   ASSERT_TRUE(first.Exited(0)) << first.err;
   EXPECT_NE(first.out.find("init true\n"), std::string::npos) << first.out;
   EXPECT_NE(first.out.find("[verbose] Successfully locked Plenarch repository\n"),
             std::string::npos)
       << first.out;
   EXPECT_NE(first.out.find("locked 1 type 3\n"), std::string::npos) << first.out;
   EXPECT_NE(first.out.find("entity 1000\n"), std::string::npos) << first.out;
   EXPECT_NE(first.out.find("id 3 -3\n"), std::string::npos) << first.out;
   EXPECT_NE(first.out.find("again 1\nshared 1\nsame 1\nremove0 0 remove2 1\n"), std::string::npos)
       << first.out;

   // While one instance holds the lock (its monitor beating), another
   // process is refused.
   TrevaloTesting::ForkedInstance holder(env, Holding([] {
      return QordKdb_Init(0, false, false, env.dsn, env.user, StoredPassword(env.password),
                          nullptr);
   }));
   ASSERT_EQ(holder.Reply(), "true");
   ChildResult refused = RunInChild([] {
      RunFrontEnd([](TrevaloTesting::LogCapture&) {
         bool ok = QordKdb_Init(0, false, false, env.dsn, env.user, StoredPassword(env.password),
                                nullptr);
         printf("init %s\n", ok ? "true" : "false");
         try {
            QordKdb_FindKdb(0);
         } catch (const JexKdb::KdbError& e) {
            printf("find %d\n", e.GetCode());
         }
      });
   });
   ASSERT_TRUE(refused.Exited(0)) << refused.err;
   EXPECT_NE(refused.out.find("init false\n"), std::string::npos) << refused.out;
   EXPECT_NE(refused.out.find(std::string("[error] ") + kLockRefused + "\n"), std::string::npos)
       << refused.out;
   EXPECT_NE(refused.out.find("find -24\n"), std::string::npos) << refused.out;
   holder.Wait();
}

// Refused logins, an unknown data source and a server that is down: the
// start fails cleanly with the reason logged, and the password never shows.
// A refusal that no retry can change is a login failure, tried once more
// and given up (here at once: no down time is allowed); only a server that
// cannot be reached is treated as down and waited for.
TEST_F(QordKdbPg, FailedLoginsAnswerFalseWithoutThePassword) {
   const std::string secret = "Zq9-not-the-password-Xy";
   const char kLoginFailure[] =
       "[warning] [QordKdb::SetDBType]: Login failure - retrying once...\n";
   const std::vector<std::string> loginFailure = {
       kLoginFailure, "[error] Error getting configuration info from the database\n"};
   struct Case {
      const char* what;
      std::string dsn;
      std::string user;
      std::string storedPassword;
      std::vector<std::string> lines;
   };
   auto with = [](std::vector<std::string> lines, const char* line) {
      lines.insert(lines.begin(), line);
      return lines;
   };
   const Case cases[] = {
       // psqlODBC reports each refusal as 08001 with the server's (or
       // libpq's) text.
       {"wrong password", env.dsn, env.user, StoredPassword(secret),
        with(loginFailure, "password authentication failed")},
       // The tool's -D without -P, or with -P "": no stored form at all.
       {"no password", env.dsn, env.user, "", with(loginFailure, "no password supplied")},
       {"no such database", "trevalo_nodb", env.user, StoredPassword(env.password),
        with(loginFailure, "database \"no_such_db\" does not exist")},
       {"no such role", env.dsn, "no_such_role", StoredPassword(secret), loginFailure},
       {"no pg_hba.conf entry", "trevalo_nohba", env.user, StoredPassword(env.password),
        with(loginFailure, "no pg_hba.conf entry")},
       {"no such data source",
        "no_such_dsn",
        env.user,
        StoredPassword(secret),
        {"[warning] [QordKdb::SetDBType]: Database error: ",
         "[error] Error getting configuration info from the database\n"}},
       // A data source text that carries a password: its value is masked.
       {"a password in the data source text",
        "no_such_dsn;PWD=" + secret + ";Password={" + secret + ";}}}",
        env.user,
        StoredPassword(secret),
        {"[info] [QordKdb::SetDBType] Logging in to DSN: no_such_dsn;PWD=********;"
         "Password=******** with username ",
         "[warning] [QordKdb::SetDBType]: Database error: "}},
       {"server down",
        "trevalo_down",
        env.user,
        StoredPassword(secret),
        {"[warning] [QordKdb::SetDBType] Failed to connect to database: ", "Retry attempt: 1 ...\n",
         "[warning] [QordKdb::SetDBType] Aborting after 1 retries.\n",
         "[error] Error getting configuration info from the database\n"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ChildResult result = RunInChild([&] {
         RunFrontEnd([&](TrevaloTesting::LogCapture&) {
            TrevaloTesting::TestAppRoot()->Set("qord/odbc/maxDatabaseDowntime", "0");
            bool ok = QordKdb_Init(0, false, false, c.dsn, c.user, c.storedPassword, nullptr);
            printf("init %s\n", ok ? "true" : "false");
         });
      });
      ASSERT_TRUE(result.Exited(0)) << result.err;
      EXPECT_NE(result.out.find("init false\n"), std::string::npos) << result.out;
      for (const std::string& line : c.lines) {
         EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
      }
      if (std::find(c.lines.begin(), c.lines.end(), kLoginFailure) == c.lines.end()) {
         EXPECT_EQ(result.out.find(kLoginFailure), std::string::npos) << result.out;
      }
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find(env.password), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
   }
}

// Creating the repository runs the PostgreSQL scripts of the script folder
// in their order, with no job script (PostgreSQL runs no database jobs) and
// no trigger script, and gives the lock back at the end. Each script of the
// test's folder records its own name.
TEST_F(QordKdbPg, RepositoryCreationRunsTheScriptsInOrder) {
   const char* const kRun[] = {"check_req_privilege",
                               "PLENDB_undo",
                               "PLENDB",
                               "PLENDB_views",
                               "stats_rollup1_proc",
                               "stats_rollup2_proc",
                               "stats_rollup3_proc",
                               "purge_stat2_proc",
                               "purge_stat3_proc",
                               "l_stats_rollup1_proc",
                               "l_stats_rollup2_proc",
                               "l_stats_rollup3_proc",
                               "l_purge_stat2_proc",
                               "l_purge_stat3_proc",
                               "insert_stats_proc",
                               "load_stats_proc",
                               "delete_stats_proc",
                               "load_usage_stats_proc",
                               "purge_usage_stats_proc",
                               "cleanup_events",
                               "upsert_last_event_proc",
                               "TopN_DB",
                               "calc_topn1_proc",
                               "calc_topn2_proc",
                               "calc_topn3_proc",
                               "calc_topn4_proc",
                               "clear_topn1_proc",
                               "clear_topn2_proc",
                               "clear_topn3_proc",
                               "clear_topn4_proc",
                               "rule_topn1_proc",
                               "rule_topn2_proc",
                               "rule_topn3_proc",
                               "rule_topn4_proc",
                               "process_performance_data"};
   std::string scripts = dir + "/sql/";
   std::filesystem::create_directories(scripts);
   std::string expected;
   for (const char* name : kRun) {
      std::string file = std::string(name) + "_PostgreSQL.sql";
      std::ofstream out(scripts + file);
      if (std::string(name) == "check_req_privilege") {
         out << "CREATE TABLE IF NOT EXISTS script_log (n serial PRIMARY KEY, name text);\n";
      }
      out << "INSERT INTO script_log (name) VALUES ('" << file << "');\n";
      expected += file + "\n";
   }
   // With dropAll the drop script takes the undo script's place.
   std::ofstream(scripts + "PLENDB_nuke_PostgreSQL.sql")
       << "INSERT INTO script_log (name) VALUES ('PLENDB_nuke_PostgreSQL.sql')";

   ChildResult result = RunInChild([&] {
      RunFrontEnd([&](TrevaloTesting::LogCapture&) {
         for (bool dropAll : {false, true}) {
            Fundix::Ref<QordKdb> object(new QordKdb(5));
            object->SetCredentials(env.dsn, env.user, StoredPassword(env.password), 50);
            object->scriptDirectory = scripts;
            printf("init %d\n", object->InitImpl(true, dropAll, nullptr));
            printf("locked %d\n", object->repositoryLocked);
            JexKdb::KdbNestedWriteConnection write(&object->kdb);
            {
               JexKdb::KdbStatement names(&write, "SELECT name FROM script_log ORDER BY n");
               names.Execute();
               while (names.Fetch()) {
                  printf("ran %s\n", names.GetResult(0)->GetString().c_str());
               }
            }
            JexKdb::KdbStatement clear(&write, "DELETE FROM script_log");
            clear.Execute();
            write.Commit();
         }
      });
   });
   ASSERT_TRUE(result.Exited(0)) << result.err;
   std::string ran;
   for (size_t at = result.out.find("ran "); at != std::string::npos;
        at = result.out.find("ran ", at + 1)) {
      ran += result.out.substr(at + 4, result.out.find('\n', at) + 1 - at - 4);
   }
   std::string withDrop = expected;
   withDrop.replace(withDrop.find("PLENDB_undo"), 11, "PLENDB_nuke");
   EXPECT_EQ(ran, expected + withDrop);
   EXPECT_NE(result.out.find("init 1\nlocked 0\n"), std::string::npos) << result.out;
   EXPECT_NE(result.out.find("[verbose] [QordKdb::InitImpl] Repository creation completed\n"),
             std::string::npos);
   EXPECT_NE(result.out.find("[verbose] Successfully unlocked PLEN repository\n"),
             std::string::npos);
   EXPECT_EQ(result.out.find("[Kdb::Monitor]"), std::string::npos);
}

// The server's own settings: data source, user and the munged password in
// the registry of qord.cfg. Instance 0 asked for before it was set up is
// made from them. Nothing is written back: the munged form stays (there is
// no certificate to move it to), and the file is left as it was.
TEST_F(QordKdbPg, InstanceZeroFromTheRegistryOfTheConfigurationFile) {
   std::string path = dir + "/qord.cfg";
   std::string content =
       QordCfg("<key_1>" + env.dsn + "</key_1><key_2>" + env.user + "</key_2><key_3>" +
               StoredPassword(env.password) + "</key_3><key_5>12abc</key_5>");
   ChildResult result = RunInChild([&] {
      StartFromFile(path, content);
      TrevaloTesting::LogCapture capture;
      Fundix::Ref<QordKdb> object;
      QordKdb_GetKdb(0, object);
      printf("locked %d connections %d max %d\n", object->repositoryLocked,
             static_cast<int>(object->kdb.GetPoolSize()), object->kdb.GetMaxConnections());
      printf("%s", capture.Records().c_str());
      fflush(stdout);
   });
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(result.out.find("locked 1 connections 2 max 50\n"), std::string::npos) << result.out;
   EXPECT_NE(result.out.find("Registry Item DB 5 value '12abc' has incorrect format"),
             std::string::npos);
   EXPECT_NE(result.out.find("[verbose] Successfully locked Plenarch repository\n"),
             std::string::npos);
   EXPECT_EQ(result.out.find(env.password), std::string::npos);
   EXPECT_EQ(ReadWhole(path), content);

   // The certificate-protected form cannot be read without the server
   // certificate: the start fails cleanly.
   std::string protectedForm = QordCfg("<key_1>" + env.dsn + "</key_1><key_2>" + env.user +
                                       "</key_2><key_3>*c2VhbGVk</key_3>");
   ChildResult refused = RunInChild([&] {
      StartFromFile(path, protectedForm);
      TrevaloTesting::LogCapture capture;
      printf("init %d\n", QordKdb_InitFromRegistry(0, false, false, nullptr));
      printf("%s", capture.Records().c_str());
      fflush(stdout);
   });
   ASSERT_TRUE(refused.Exited(0)) << refused.err;
   EXPECT_NE(refused.out.find("init 0\n"), std::string::npos) << refused.out;
   EXPECT_NE(refused.out.find("[error] Error getting configuration info from the database\n"),
             std::string::npos)
       << refused.out;
   EXPECT_EQ(ReadWhole(path), protectedForm);
}

// Credentials the operator gave (-D, -U, -P) are used and never stored: the
// configuration file keeps the server's own entries byte for byte.
TEST_F(QordKdbPg, OperatorCredentialsAreNeverWrittenToTheConfiguration) {
   std::string path = dir + "/qord.cfg";
   std::string content = QordCfg("<key_1>server-dsn</key_1><key_2>server-user</key_2><key_3>" +
                                 StoredPassword("server-password") + "</key_3>");
   ChildResult result = RunInChild([&] {
      StartFromFile(path, content);
      TrevaloTesting::LogCapture capture;
      bool ok =
          QordKdb_Init(0, false, false, env.dsn, env.user, StoredPassword(env.password), nullptr);
      printf("init %d\n%s", ok, capture.Records().c_str());
      fflush(stdout);
   });
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(result.out.find("init 1\n"), std::string::npos) << result.out;
   EXPECT_EQ(result.out.find(env.password), std::string::npos);
   EXPECT_EQ(ReadWhole(path), content);
}

// With the server certificate in place: a password the certificate
// protects (here encrypted by openssl) logs in, and a munged one is
// rewritten in qord.cfg to the protected form, which openssl decrypts.
TEST_F(QordKdbPg, CertificateProtectedRegistryPasswords) {
   const std::string certificate = TrevaloTesting::TlsCert("cn.crt");
   const std::string key = TrevaloTesting::TlsCert("leaf.key");
   std::filesystem::create_directories(dir + "/ssl");
   std::filesystem::copy_file(certificate, dir + "/ssl/rui.crt",
                              std::filesystem::copy_options::overwrite_existing);
   std::filesystem::copy_file(key, dir + "/ssl/rui.key",
                              std::filesystem::copy_options::overwrite_existing);
   std::string path = dir + "/qord.cfg";
   // In a child: the server certificate, then instance 0 from the registry.
   auto loginFromRegistry = [&](const std::string& content) {
      return RunInChild([&] {
         StartFromFile(path, content);
         SSLLoadSharedLibraries(nullptr, nullptr, 0);
         QorCrypt_Init();
         QordCert_SetCertDirectory(dir + "/ssl");
         bool certificateRead = QordCertificate_Init(nullptr, "");
         TrevaloTesting::LogCapture capture;
         printf("certificate %d init %d\n", certificateRead,
                QordKdb_InitFromRegistry(0, false, false, nullptr));
         printf("%s", capture.Records().c_str());
         fflush(stdout);
      });
   };

   TrevaloTesting::WriteWholeFile(dir + "/plain", env.password);
   TrevaloTesting::Openssl("pkeyutl -encrypt -certin -inkey '" + certificate +
                           "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + dir + "/plain' -out '" +
                           dir + "/block'");
   std::string stored = "*" + TrevaloTesting::ReversedBase64OfFile(dir + "/block");
   ASSERT_EQ(stored.size(), 345u);
   std::string content = QordCfg("<key_1>" + env.dsn + "</key_1><key_2>" + env.user +
                                 "</key_2><key_3>" + stored + "</key_3>");
   ChildResult result = loginFromRegistry(content);
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(result.out.find("certificate 1 init 1\n"), std::string::npos) << result.out;
   EXPECT_EQ(ReadWhole(path), content);

   content = QordCfg("<key_1>" + env.dsn + "</key_1><key_2>" + env.user + "</key_2><key_3>" +
                     StoredPassword(env.password) + "</key_3>");
   result = loginFromRegistry(content);
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(result.out.find("certificate 1 init 1\n"), std::string::npos) << result.out;
   EXPECT_NE(result.out.find("[QordKdb] Converted munged password in registry"), std::string::npos)
       << result.out;
   EXPECT_EQ(result.out.find(env.password), std::string::npos);
   std::string rewritten = ReadWhole(path);
   size_t begin = rewritten.find("<key_3>*");
   ASSERT_NE(begin, std::string::npos) << rewritten;
   begin += 8;
   std::string protectedForm = rewritten.substr(begin, rewritten.find("</key_3>") - begin);
   ASSERT_TRUE(TrevaloTesting::WriteBlockOfReversedBase64(protectedForm, dir + "/ours"));
   EXPECT_EQ(TrevaloTesting::Openssl("pkeyutl -decrypt -inkey '" + key +
                                     "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + dir + "/ours'"),
             env.password);
}

}  // namespace
