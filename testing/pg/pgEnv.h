// The settings of a testing/pg cluster, for tests that use it: read from the
// env file that testing/pg/start writes. Tests that require the cluster
// through trevalo_require_pg() find the file's path in TREVALO_PG_ENV, and
// ODBCSYSINI and ODBCINI already set in their environment.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Trevalo::Testing {

struct PgEnv {
   std::string dsn;       // ODBC data-source name
   std::string user;      // database user
   std::string password;  // its password
   std::string host;      // the server's address and port, for psql
   std::string port;
   std::string database;
   std::string odbcSysIni;  // folder of odbcinst.ini
   std::string odbcIni;     // file of the data source
};

// Parses the text of an env file: lines "export NAME='VALUE'" (VALUE holds no
// quote), blank lines and "#" comments. Throws std::runtime_error naming the
// line that does not parse or the setting that is missing.
inline PgEnv ParsePgEnv(std::string_view text) {
   struct Field {
      std::string_view name;
      std::string PgEnv::*member;
      bool seen;
   };
   Field fields[] = {
      {"TREVALO_PG_DSN", &PgEnv::dsn, false},
      {"TREVALO_PG_USER", &PgEnv::user, false},
      {"TREVALO_PG_PASSWORD", &PgEnv::password, false},
      {"TREVALO_PG_HOST", &PgEnv::host, false},
      {"TREVALO_PG_PORT", &PgEnv::port, false},
      {"TREVALO_PG_DATABASE", &PgEnv::database, false},
      {"ODBCSYSINI", &PgEnv::odbcSysIni, false},
      {"ODBCINI", &PgEnv::odbcIni, false},
   };
   constexpr std::string_view kExport = "export ";
   PgEnv env;
   size_t lineNumber = 0;
   while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      ++lineNumber;
      if (line.empty() || line[0] == '#') {
         continue;
      }
      size_t eq = line.find('=');
      bool ok = line.starts_with(kExport) && eq != std::string_view::npos &&
                line.size() >= eq + 3 && line[eq + 1] == '\'' && line.back() == '\'';
      std::string_view value = ok ? line.substr(eq + 2, line.size() - eq - 3) : std::string_view();
      if (!ok || value.find('\'') != std::string_view::npos) {
         throw std::runtime_error("pg env: line " + std::to_string(lineNumber) +
                                  " is not export NAME='VALUE': " + std::string(line));
      }
      std::string_view name = line.substr(kExport.size(), eq - kExport.size());
      for (Field& field : fields) {
         if (field.name == name) {
            env.*field.member = value;
            field.seen = true;
         }
      }
   }
   for (const Field& field : fields) {
      if (!field.seen || (env.*field.member).empty()) {
         throw std::runtime_error("pg env: " + std::string(field.name) + " is missing");
      }
   }
   return env;
}

inline PgEnv ReadPgEnvFile(const std::string& path) {
   std::ifstream in(path);
   if (!in) {
      throw std::runtime_error("pg env: cannot read " + path +
                               " (start the cluster with testing/pg/start DIR)");
   }
   std::ostringstream text;
   text << in.rdbuf();
   return ParsePgEnv(text.str());
}

// The cluster this test was given: the env file named by TREVALO_PG_ENV.
inline PgEnv LoadPgEnv() {
   const char* path = std::getenv("TREVALO_PG_ENV");
   if (path == nullptr || *path == '\0') {
      throw std::runtime_error(
         "TREVALO_PG_ENV is not set: run the test through ctest, or start a cluster with "
         "testing/pg/start DIR, load DIR/env and set TREVALO_PG_ENV=DIR/env");
   }
   return ReadPgEnvFile(path);
}

}  // namespace Trevalo::Testing
