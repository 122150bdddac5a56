// For tests that need hosts or locks of their own on a shared testing/pg
// cluster: a schema with a copy of the sample host tables and the test's
// own rows, reached through a data source of its own, and a psql session
// that stays open (to hold a lock while the code under test runs).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/helperProcess.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"
#include "testing/tempDir.h"

namespace Trevalo::Testing {

// A schema named name on the cluster: a repository of its own (the objects
// of schema/repository.sql, so a tool run there takes the schema's own
// repository lock), QOR_ENTITY and QOR_HOST as the cluster has them (with or
// without the port columns), then sql run with that schema first in the
// search path. ODBCINI names, while the object lives, a copy of the
// cluster's odbc.ini with one more data source, also called name, whose
// connections see the schema first and carry name as their application
// name, so the test can find its own sessions in pg_stat_activity.
class OwnSchemaSource {
public:
   OwnSchemaSource(const PgEnv& env, const std::string& name, const std::string& sql)
       : _env(env), _name(name), _savedOdbcIni(env.odbcIni) {
      std::ifstream repository(TREVALO_SOURCE_DIR "/testing/pg/schema/repository.sql");
      const std::string objects((std::istreambuf_iterator<char>(repository)),
                                std::istreambuf_iterator<char>());
      Psql(env, EndLeftovers() + "DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " +
                    name + "; CREATE TABLE " + name +
                    ".qor_entity AS SELECT * FROM public.qor_entity; CREATE TABLE " + name +
                    ".qor_host AS SELECT * FROM public.qor_host; SET search_path TO " + name +
                    ";\n" + objects + "\n" + sql);
      std::ifstream in(env.odbcIni);
      std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The settings of the section "[trevalo]" are copied.
      const size_t start = ini.find('\n', ini.find("[trevalo]")) + 1;
      const size_t end = ini.find("\n[", start);
      std::string settings =
          ini.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
      if (!settings.empty() && settings.back() != '\n') settings += '\n';
      ini += "\n[" + name + "]\n" + settings + "ConnSettings=SET search_path TO " + name +
             ", public; SET application_name TO '" + name + "'\n";
      std::ofstream(_dir / "odbc.ini") << ini;
      setenv("ODBCINI", (_dir / "odbc.ini").c_str(), 1);
   }
   ~OwnSchemaSource() {
      setenv("ODBCINI", _savedOdbcIni.c_str(), 1);
      Psql(_env, std::string(kLockGuard) + "DROP SCHEMA IF EXISTS " + _name + " CASCADE");
   }
   OwnSchemaSource(const OwnSchemaSource&) = delete;
   OwnSchemaSource& operator=(const OwnSchemaSource&) = delete;

   const std::string& Dsn() const { return _name; }

private:
   // A statement that waits for a lock fails after a minute instead of
   // hanging the test.
   static constexpr char kLockGuard[] = "SET lock_timeout = '60s'; ";

   // Ends the sessions that an earlier run of the test left holding or
   // waiting for a lock on the schema's tables (a run killed before it
   // could end them), so the DROP never waits on them.
   std::string EndLeftovers() const {
      return std::string(kLockGuard) +
             "SELECT count(pg_terminate_backend(l.pid)) FROM pg_locks l JOIN pg_class c ON "
             "l.relation = c.oid JOIN pg_namespace n ON c.relnamespace = n.oid WHERE "
             "l.pid <> pg_backend_pid() AND n.nspname = '" +
             _name + "'; ";
   }

   PgEnv _env;
   std::string _name;
   std::string _savedOdbcIni;
   TrevaloTesting::TempDir _dir;
};

// psql reading its statements from the test as it sends them; its output
// is dropped. Close (or destruction) ends its input and waits for it. The
// psql ends with the thread that made the session (make it on the test's
// thread), so a session of a test that dies holds no lock for later ones.
class PsqlSession {
public:
   explicit PsqlSession(const PgEnv& env) {
      std::vector<std::string> args = {"psql",   "-X",     "-q",        "-v",     "ON_ERROR_STOP=1",
                                       "-h",     env.host, "-p",        env.port, "-U",
                                       env.user, "-d",     env.database};
      TrevaloTesting::ExecArgs psql(std::move(args));
      psql.SetVariable("PGPASSWORD", env.password);
      const TrevaloTesting::PipedHelper helper =
          TrevaloTesting::StartPiped(psql, TrevaloTesting::HelperOutput::kDiscarded);
      if (helper.pid < 0) {
         return;
      }
      _input = helper.input;
      _watch.Watch(helper.pid);
   }
   ~PsqlSession() { Close(); }
   PsqlSession(const PsqlSession&) = delete;
   PsqlSession& operator=(const PsqlSession&) = delete;

   void Send(const std::string& sql) {
      std::string text = sql + "\n";
      for (size_t done = 0; _input >= 0 && done < text.size();) {
         ssize_t n = write(_input, text.data() + done, text.size() - done);
         if (n <= 0) break;
         done += static_cast<size_t>(n);
      }
   }

   // Calls done (which looks at the database, with Psql say) until it is
   // true; fails at once, with psql's exit status, when this session's psql
   // has ended (a statement failed, its connection was lost, it was
   // killed), and gives up after a minute.
   ::testing::AssertionResult WaitUntil(const std::function<bool()>& done) {
      return TrevaloTesting::WaitWhileRunning(_watch, "the psql session", done);
   }

   // psql's process id until Close; -1 then.
   pid_t Pid() const { return _watch.Pid(); }

   // Ends psql's input and waits for it; its wait status.
   int Close() {
      if (_input >= 0) {
         close(_input);
         _input = -1;
      }
      return _watch.Wait();
   }

private:
   TrevaloTesting::ChildWatch _watch;
   int _input = -1;
};

}  // namespace Trevalo::Testing
