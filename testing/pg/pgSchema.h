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
#include <iterator>
#include <string>
#include <vector>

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
      Psql(env, "DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " + name +
                    "; CREATE TABLE " + name + ".qor_entity AS SELECT * FROM public.qor_entity;" +
                    " CREATE TABLE " + name + ".qor_host AS SELECT * FROM public.qor_host; SET " +
                    "search_path TO " + name + ";\n" + objects + "\n" + sql);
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
      Psql(_env, "DROP SCHEMA IF EXISTS " + _name + " CASCADE");
   }
   OwnSchemaSource(const OwnSchemaSource&) = delete;
   OwnSchemaSource& operator=(const OwnSchemaSource&) = delete;

   const std::string& Dsn() const { return _name; }

private:
   PgEnv _env;
   std::string _name;
   std::string _savedOdbcIni;
   TrevaloTesting::TempDir _dir;
};

// psql reading its statements from the test as it sends them; its output
// is dropped. Close (or destruction) ends its input and waits for it.
class PsqlSession {
public:
   explicit PsqlSession(const PgEnv& env) {
      int input[2];
      if (pipe(input) != 0) {
         return;
      }
      std::vector<std::string> args = {"psql",   "-X",     "-q",        "-v",     "ON_ERROR_STOP=1",
                                       "-h",     env.host, "-p",        env.port, "-U",
                                       env.user, "-d",     env.database};
      TrevaloTesting::ExecArgs psql(std::move(args));
      psql.SetVariable("PGPASSWORD", env.password);
      _pid = fork();
      if (_pid == 0) {
         dup2(input[0], STDIN_FILENO);
         close(input[0]);
         close(input[1]);
         int null = open("/dev/null", O_WRONLY);
         dup2(null, STDOUT_FILENO);
         psql.Exec();
      }
      close(input[0]);
      _input = input[1];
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

   void Close() {
      if (_input >= 0) {
         close(_input);
         _input = -1;
      }
      if (_pid > 0) {
         waitpid(_pid, nullptr, 0);
         _pid = -1;
      }
   }

private:
   pid_t _pid = -1;
   int _input = -1;
};

}  // namespace Trevalo::Testing
