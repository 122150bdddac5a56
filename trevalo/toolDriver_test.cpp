#include "trevalo/toolDriver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/qorError.h"
#include "common/qorPasswordMunge.h"
#include "fundix/main/exception.h"
#include "testing/configDir/runProgram.h"
#include "testing/folderWatch.h"
#include "testing/forkedChild.h"
#include "testing/hostsim/hostsim.h"
#include "testing/logCapture.h"
#include "testing/pg/pgEnv.h"
#include "testing/pg/pgSchema.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "trevalo/toolLogger.h"

namespace Trevalo {
namespace {

// How often part stands in text.
int Occurrences(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

// The trevalo program over a configuration folder of its own: qord.cfg
// with the log in a private folder, and a server key and certificate made
// by openssl.
class ToolRun : public testing::Test {
protected:
   static void SetUpTestSuite() {
      s_keys = new TrevaloTesting::TempDir();
      std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=trevalo"
          " -keyout " +
          (*s_keys / "rui.key") + " -out " + (*s_keys / "rui.crt") + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
   }
   static void TearDownTestSuite() {
      delete s_keys;
      s_keys = nullptr;
   }

   void SetUp() override {
      std::filesystem::create_directories(_dir / "config/ssl");
      std::filesystem::create_directories(_dir / "log");
      for (const char* name : {"rui.key", "rui.crt"}) {
         std::filesystem::copy_file(*s_keys / name, _dir / ("config/ssl/" + std::string(name)));
      }
      WriteConfig("info");
   }

   // extra: more elements of ConfigRoot; fundixExtra: more elements of its
   // fundix element.
   void WriteConfig(const std::string& level, const std::string& extra = "",
                    const std::string& fundixExtra = "") {
      std::ofstream(_dir / "config/qord.cfg")
          << "<ConfigRoot>\n"
             "  <log>\n"
             "    <directory>"
          << (_dir / "log")
          << "</directory>\n"
             "    <level>"
          << level
          << "</level>\n"
             "    <outputToConsole>false</outputToConsole>\n"
             "  </log>\n"
             "  <fundix>\n"
             "    <sysCommand><enable>false</enable></sysCommand>\n"
             "    <alertOnMissingQuickExit>false</alertOnMissingQuickExit>\n"
          << fundixExtra << "  </fundix>\n"
          << extra << "</ConfigRoot>\n";
   }

   // A server key of another certificate: it still decrypts, but no SSL
   // context can be made from the pair.
   void PairTheKeyWithAnotherCertificate() {
      TrevaloTesting::TempDir other;
      const std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=x -keyout " +
          (other / "rui.key") + " -out " + (other / "rui.crt") + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
      std::filesystem::copy_file(other / "rui.key", _dir / "config/ssl/rui.key",
                                 std::filesystem::copy_options::overwrite_existing);
   }

   // Runs the tool with the options; the wait status, and the log in _log.
   TrevaloTesting::ChildResult Run(const std::vector<std::string>& options) {
      return RunProgram({TREVALO_BINARY_DIR "/trevalo"}, options);
   }
   // Runs the command (the tool, or a command that runs it) with the options
   // over the configuration folder; the wait status, and the log in _log.
   TrevaloTesting::ChildResult RunProgram(std::vector<std::string> command,
                                          const std::vector<std::string>& options = {}) {
      command.insert(command.end(), options.begin(), options.end());
      TrevaloTesting::ChildResult result =
          TrevaloTesting::RunWithConfigDir(_dir / "config", command);
      _log = TrevaloTesting::ReadWholeFile(_dir / "log/Trevalo.log");
      return result;
   }

   // The program in folder, which others may write into, beside OpenSSL
   // libraries that end any process that loads them (with 42, as soon as
   // they are loaded): its path.
   static std::string ProgramBesidePlantedOpenssl(const std::string& folder) {
      std::filesystem::create_directories(folder);
      std::error_code linked;
      std::filesystem::create_hard_link(TREVALO_BINARY_DIR "/trevalo", folder + "/trevalo", linked);
      if (linked) {
         std::filesystem::copy_file(TREVALO_BINARY_DIR "/trevalo", folder + "/trevalo");
      }
      for (const std::string name : {"libcrypto.so.3", "libssl.so.3"}) {
         std::filesystem::copy_file(TREVALO_BINARY_DIR "/testing/fakeOpenssl/planted/" + name,
                                    folder + "/" + name);
      }
      return folder + "/trevalo";
   }

   static TrevaloTesting::TempDir* s_keys;
   TrevaloTesting::TempDir _dir;
   std::string _log;
};

TrevaloTesting::TempDir* ToolRun::s_keys = nullptr;

#define SKIP_WITHOUT_NAMESPACE(result)                                     \
   if ((result).Exited(77)) {                                              \
      GTEST_SKIP() << "no private mount namespace here: " << (result).err; \
   }

TEST_F(ToolRun, ModeErrorsAndTheOptionThatDecides) {
   std::string out = _dir / "out";
   std::string ids = _dir / "ids.txt";
   struct Case {
      std::vector<std::string> options;
      const char* logged;
   };
   const Case cases[] = {
       {{}, "Program mode not set. -x or -q required."},
       {{"-x", "-o", out}, "-i and -o required."},
       {{"-x", "-i", ids}, "-i and -o required."},
       {{"-q"}, "-o required."},
       {{"-q", "-i", ids}, "-o required."},
       // The last of -q and -x decides the mode.
       {{"-q", "-x", "-o", out}, "-i and -o required."},
       {{"-x", "-q", "-i", ids}, "-o required."},
       // -f, an unknown option and an operand are skipped; the run gets past
       // the mode checks and fails only where the database is reached.
       {{"-f", "x", "-z", "-q", "operand", "-o", out}, "Failed during initialization."},
   };
   const char* modeErrors[] = {"Program mode not set.", "-o required.", "-i and -o required."};
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.options));
      std::filesystem::remove(_dir / "log/Trevalo.log");
      TrevaloTesting::ChildResult result = Run(c.options);
      SKIP_WITHOUT_NAMESPACE(result);
      EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
      EXPECT_NE(_log.find(std::string("] ") + c.logged), std::string::npos) << _log;
      for (const char* error : modeErrors) {
         if (std::string(c.logged).find(error) == std::string::npos) {
            EXPECT_EQ(_log.find(error), std::string::npos) << error;
         }
      }
   }
}

TEST_F(ToolRun, VerboseLogShowsTheStartUpStepsInOrder) {
   WriteConfig("verbose");
   TrevaloTesting::ChildResult result = Run({"-q"});
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255));
   const char* steps[] = {
       "Log path: ",           "Initializing SSL", "Creating SSL Contexts",
       "Starting Trevalo-cli", "-o required.",
   };
   size_t at = 0;
   for (const char* step : steps) {
      size_t found = _log.find(step, at);
      ASSERT_NE(found, std::string::npos) << step << " missing after offset " << at << ":\n"
                                          << _log;
      at = found;
   }
   EXPECT_EQ(_log.find("Failed"), std::string::npos) << _log;
}

TEST_F(ToolRun, MissingServerKeyLeavesNoContextsAndTheRunGoesOn) {
   std::filesystem::remove(_dir / "config/ssl/rui.key");
   WriteConfig("verbose");
   TrevaloTesting::ChildResult result = Run({"-q"});
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255));
   size_t failed = _log.find("Failed to initialize the SSL context: ");
   EXPECT_NE(failed, std::string::npos) << _log;
   EXPECT_NE(_log.find("Starting Trevalo-cli", failed), std::string::npos) << _log;
}

// The server key decrypts the hosts' passwords: without one the run ends
// at its initialisation, never later on a pool thread.
TEST_F(ToolRun, AMissingOrKeylessServerKeyEndsTheRunAtInitialization) {
   const std::string key = _dir / "config/ssl/rui.key";
   for (bool missing : {true, false}) {
      SCOPED_TRACE(missing);
      std::filesystem::remove(key);
      if (!missing) {
         std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
      }
      std::filesystem::remove(_dir / "log/Trevalo.log");
      TrevaloTesting::ChildResult result = Run({"-q", "-o", _dir / "hosts.txt"});
      SKIP_WITHOUT_NAMESPACE(result);
      EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
      size_t failed = _log.find(
          "[QordCertificate] Failed to read certificate: cannot read a "
          "private key from /etc/tamsic-qor/ssl/rui.key");
      EXPECT_NE(failed, std::string::npos) << _log;
      EXPECT_NE(_log.find("Failed during initialization.", failed), std::string::npos) << _log;
   }
}

// A server key that does not belong to the certificate still decrypts
// passwords, but no SSL context can be made from the pair: check mode ends
// with 255 before the database and any host are reached; list mode, which
// contacts no host, is not stopped by it.
TEST_F(ToolRun, CheckModeWithoutAClientContextEndsBeforeAnyHost) {
   PairTheKeyWithAnotherCertificate();
   const std::string ids = _dir / "ids.txt";
   std::ofstream(ids) << "10\n";
   const std::string out = _dir / "report";
   std::filesystem::create_directories(out);
   TrevaloTesting::ChildResult result = Run({"-x", "-i", ids, "-o", out, "-D", "nodsn"});
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
   size_t failed = _log.find("Failed to initialize the SSL context: ");
   ASSERT_NE(failed, std::string::npos) << _log;
   EXPECT_NE(_log.find("] No client SSL context (ssl/rui.key or ssl/rui.crt unusable): no host "
                       "can be checked.",
                       failed),
             std::string::npos)
       << _log;
   EXPECT_EQ(_log.find("Failed during initialization."), std::string::npos) << _log;
   EXPECT_TRUE(std::filesystem::is_empty(out));

   std::filesystem::remove(_dir / "log/Trevalo.log");
   result = Run({"-q", "-o", _dir / "hosts.txt", "-D", "nodsn"});
   EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
   EXPECT_NE(_log.find("Failed during initialization."), std::string::npos) << _log;
   EXPECT_EQ(_log.find("No client SSL context"), std::string::npos) << _log;
}

TEST_F(ToolRun, DatabasePasswordNeverReachesTheLog) {
   const std::string password = "Pa55-word-never-logged";
   WriteConfig("trivia");
   TrevaloTesting::ChildResult result =
       Run({"-q", "-o", _dir / "hosts.txt", "-D", "nodsn", "-U", "sa", "-P", password});
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255));
   EXPECT_NE(_log.find("Failed during initialization."), std::string::npos) << _log;
   EXPECT_EQ(_log.find(password), std::string::npos);
   EXPECT_EQ(_log.find(Qor_MungePassword(password.c_str())), std::string::npos);
   EXPECT_EQ(result.out.find(password), std::string::npos);
   EXPECT_EQ(result.err.find(password), std::string::npos);
}

// The command line of the running tool as the process list shows it, while
// its start-up waits for qord.cfg (a pipe here, which the test fills once it
// has looked): -P is already blank, although the start-up comes before the
// options are read. marker is an argument only this test's tool has.
std::string CommandLineDuringStartUp(const std::string& marker) {
   for (int attempt = 0; attempt < 600; attempt++) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
         std::error_code error;
         std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
         if (error || exe != TREVALO_BINARY_DIR "/trevalo") {
            continue;
         }
         std::string cmdline = TrevaloTesting::ReadWholeFile(entry.path() / "cmdline");
         for (char& c : cmdline) {
            if (c == '\0') c = ' ';
         }
         if (cmdline.find(marker) != std::string::npos) {
            return cmdline;
         }
      }
      usleep(100'000);
   }
   return "(not found)";
}

TEST_F(ToolRun, ThePasswordIsBlankInTheProcessListFromTheStartOfMain) {
   const std::string secret = "Pa55-blank-from-main-" + std::to_string(getpid());
   const std::string marker = _dir / "hosts-marker.txt";
   const std::string config = _dir / "config/qord.cfg";
   std::string content = TrevaloTesting::ReadWholeFile(config);
   std::filesystem::remove(config);
   ASSERT_EQ(0, ::mkfifo(config.c_str(), 0600));
   TrevaloTesting::ChildResult result;
   std::thread tool([&] {
      result = TrevaloTesting::RunWithConfigDir(
          _dir / "config",
          {TREVALO_BINARY_DIR "/trevalo", "-q", "-o", marker, "-D", "nodsn", "-P", secret});
   });
   // The pipe opens for writing once the tool opens it to read it, in its
   // start-up; a tool that never gets there finds a plain file instead.
   int writer = -1;
   for (int attempt = 0; attempt < 1200 && writer < 0; attempt++) {
      writer = ::open(config.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) usleep(50'000);
   }
   std::string cmdline = writer >= 0 ? CommandLineDuringStartUp(marker) : "(not opened)";
   if (writer >= 0) {
      ::fcntl(writer, F_SETFL, 0);
      EXPECT_EQ(static_cast<ssize_t>(content.size()),
                ::write(writer, content.data(), content.size()));
      ::close(writer);
   } else {
      std::filesystem::remove(config);
      TrevaloTesting::WriteWholeFile(config, content);
   }
   tool.join();
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_NE(cmdline.find(marker), std::string::npos) << cmdline;
   EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
   EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
}

// What ps shows while a program runs under the configuration wrapper (as
// the demo runs the tool with -P): no process above the program keeps a
// copy of its arguments.
TEST_F(ToolRun, TheConfigWrapperKeepsNoCopyOfTheArguments) {
   const std::string secret = "Pa55-only-in-argv-" + std::to_string(getpid());
   const char* walk =
       "p=$PPID\n"
       "while [ \"$p\" -gt 1 ]; do\n"
       "   tr '\\0' ' ' < /proc/$p/cmdline; echo\n"
       "   p=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$p/status)\n"
       "done\n";
   TrevaloTesting::ChildResult result = TrevaloTesting::RunWithConfigDir(
       _dir / "config", {"/bin/sh", "-c", walk, "sh", "-P", secret});
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << result.err;
   EXPECT_NE(result.out.find("test_trevalo"), std::string::npos) << result.out;
   EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
}

// The program in a folder that others may write into: OpenSSL libraries
// planted beside it are never loaded (these end the process with 42 as
// soon as they are; real ones would run code of their own in the tool);
// the system's libraries are.
TEST_F(ToolRun, OpensslLibrariesBesideTheProgramAreNeverLoaded) {
   const std::string folder = _dir / "shared";
   const std::string program = ProgramBesidePlantedOpenssl(folder);
   for (const std::string name : {"libcrypto.so.3", "libssl.so.3"}) {
      std::filesystem::create_directories(folder + "/libdir/lib/" + name);
      std::filesystem::copy_file(TREVALO_BINARY_DIR "/testing/fakeOpenssl/planted/" + name,
                                 folder + "/libdir/lib/" + name + "/" + name);
   }
   TrevaloTesting::ChildResult result = RunProgram({program, "-q"});
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255)) << result.status << result.err;
   EXPECT_NE(_log.find("] -o required."), std::string::npos) << _log;
}

// The program end to end over the sample database, connected with the
// operator's -D/-U/-P. Runs on both schema variants (see the CMake set-up).
class ToolOnDatabasePg : public ToolRun {
protected:
   void SetUp() override {
      ToolRun::SetUp();
      _env = Trevalo::Testing::LoadPgEnv();
      _clusterDir = std::filesystem::path(std::getenv("TREVALO_PG_ENV")).parent_path().string();
   }

   TrevaloTesting::ChildResult List(const std::string& out, const std::string& password) {
      return Run({"-q", "-o", out, "-D", _env.dsn, "-U", _env.user, "-P", password});
   }
   TrevaloTesting::ChildResult Check(const std::string& ids, const std::string& out) {
      return Run({"-x", "-i", ids, "-o", out, "-D", _env.dsn, "-U", _env.user, "-P",
                  _env.password});
   }
   // Check mode refuses to start without the agent and its signature: a
   // working folder of the test's own with them and the report's files.
   void UseAgentWorkingFolder() {
      const std::string work = _dir / "agent-work";
      std::filesystem::create_directories(work);
      std::filesystem::copy(TREVALO_BINARY_DIR "/locale", work + "/locale",
                            std::filesystem::copy_options::recursive);
      CopyStyleSheetsAndAgent(work);
      _agentWork = std::make_unique<TrevaloTesting::WorkingDirectoryGuard>(work);
      ASSERT_TRUE(_agentWork->Ok());
   }
   // The report's two style sheets and the simulated hosts' agent with its
   // signature, into the working folder work.
   static void CopyStyleSheetsAndAgent(const std::string& work) {
      for (const char* name :
           {"Tamsic-sondrel-report-template.css", "Tamsic-sondrel-host-report-template.css"}) {
         std::filesystem::copy_file(std::string(TREVALO_BINARY_DIR "/") + name, work + "/" + name);
      }
      std::filesystem::copy_file(TREVALO_SOURCE_DIR "/testing/hostsim/sondrelAgent.py",
                                 work + "/tamsic-sondrel");
      std::filesystem::copy_file(TREVALO_SOURCE_DIR "/testing/hostsim/sondrelAgent.sig",
                                 work + "/tamsic-sondrel.sig");
   }

   Trevalo::Testing::PgEnv _env;
   std::string _clusterDir;
   std::unique_ptr<TrevaloTesting::WorkingDirectoryGuard> _agentWork;
};

TEST_F(ToolOnDatabasePg, TheHostListEqualsPsqlsOutputOfTheSameQuery) {
   int status = -1;
   const std::string expected = TrevaloTesting::RunCommand(
       std::string(TREVALO_SOURCE_DIR) + "/testing/pg/hostlist " + _clusterDir, status);
   ASSERT_EQ(0, status) << expected;
   ASSERT_NE(expected.find("\n12, , "), std::string::npos) << expected;  // a NULL DNS name

   const std::string fresh = _dir / "hosts.txt";
   TrevaloTesting::ChildResult result = List(fresh, _env.password);
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   EXPECT_EQ(expected, TrevaloTesting::ReadWholeFile(fresh));
   struct stat st;
   ASSERT_EQ(0, ::stat(fresh.c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 07777);
   EXPECT_EQ(_log.find(_env.password), std::string::npos);
   // The Ardb service made at start-up reports nothing.
   EXPECT_EQ(_log.find("Ardb"), std::string::npos) << _log;

   // An existing, longer file is emptied first.
   const std::string existing = _dir / "existing.txt";
   std::ofstream(existing) << std::string(4096, 'x') << "\n";
   result = List(existing, _env.password);
   ASSERT_TRUE(result.Exited(0)) << _log;
   EXPECT_EQ(expected, TrevaloTesting::ReadWholeFile(existing));
}

// Names with line breaks, tabs and backslashes come out as psql's text
// output (COPY ... TO STDOUT) writes them, so no name can add a line to
// the list, and a C1 control as psql leaves it; the other hosts' lines are
// unchanged.
TEST_F(ToolOnDatabasePg, ControlCharactersOfNamesComeOutAsPsqlWritesThem) {
   const std::string schema = "tool_escape_" + std::to_string(getpid());
   Trevalo::Testing::OwnSchemaSource source(
       _env, schema,
       "INSERT INTO qor_entity (id, name, type_id, parent_id) VALUES (14, "
       "E'x\\n13, forged.dns, 10.6.6.6, forged\\r\\ttab\\\\', 4, 3);"
       " INSERT INTO qor_host (id, dns_name, ip_address) VALUES (14, E'a\\tb\\u009b', "
       "'127.0.0.15');");
   const std::string out = _dir / "hosts.txt";
   TrevaloTesting::ChildResult result =
       Run({"-q", "-o", out, "-D", source.Dsn(), "-U", _env.user, "-P", _env.password});
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   std::string copied = Trevalo::Testing::Psql(
       _env, "COPY (SELECT host.id, dns_name, ip_address, entity.name FROM " + schema +
                 ".qor_host host, " + schema + ".qor_entity entity, " + schema +
                 ".qor_entity parentEnt WHERE host.id = entity.id AND entity.parent_id = "
                 "parentEnt.id) TO STDOUT WITH (DELIMITER '|', NULL '')");
   std::multiset<std::string> expected;
   std::istringstream copy(copied + "\n");
   for (std::string line; std::getline(copy, line);) {
      for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', bar)) {
         line.replace(bar, 1, ", ");
      }
      expected.insert(line);
   }
   std::multiset<std::string> written;
   std::istringstream list(TrevaloTesting::ReadWholeFile(out));
   for (std::string line; std::getline(list, line);) {
      written.insert(line);
   }
   EXPECT_EQ(expected, written);
   EXPECT_EQ(1u, written.count("14, a\\tb\xC2\x9B, 127.0.0.15, x\\n13, forged.dns, 10.6.6.6, "
                               "forged\\r\\ttab\\\\"));
}

TEST_F(ToolOnDatabasePg, ARefusedLoginEndsInTheInitializationFailure) {
   // A refused login is a login failure, tried once more and given up, not
   // a database that is down and waited for ("maxDatabaseDowntime" keeps
   // its 30 minutes here): a wrong password, and none at all (-D without
   // -P, or -P ""). No pause between the two tries.
   WriteConfig("info", "  <qord><odbc><retryInterval>0</retryInterval></odbc></qord>\n");
   const std::string out = _dir / "hosts.txt";
   const std::string wrong = "not-" + _env.password;
   const std::vector<std::string> cases[] = {
       {"-P", wrong},
       {},
       {"-P", ""},
   };
   for (const std::vector<std::string>& password : cases) {
      SCOPED_TRACE(testing::PrintToString(password));
      std::vector<std::string> options = {"-q", "-o", out, "-D", _env.dsn, "-U", _env.user};
      options.insert(options.end(), password.begin(), password.end());
      std::filesystem::remove(_dir / "log/Trevalo.log");
      TrevaloTesting::ChildResult result = Run(options);
      SKIP_WITHOUT_NAMESPACE(result);
      EXPECT_TRUE(result.Exited(255)) << result.status << "\n" << _log;
      EXPECT_NE(_log.find("Encountered login error. Subsequent connection attempt failed"),
                std::string::npos)
          << _log;
      EXPECT_NE(_log.find("Failed during initialization."), std::string::npos) << _log;
      EXPECT_EQ(_log.find(wrong), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(out));
   }
}

// A link planted at the host list's name in a shared folder ends list mode
// with 255 and the refusal logged; nothing is written through it.
TEST_F(ToolOnDatabasePg, AnEntryPlantedAtTheHostListIsRefused) {
   const std::string victim = _dir / "victim";
   std::ofstream(victim) << "keep\n";
   const std::string out = _dir / "hosts.txt";
   std::filesystem::create_symlink(victim, out);
   TrevaloTesting::ChildResult result = List(out, _env.password);
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255)) << result.status << "\n" << _log;
   EXPECT_NE(_log.find("Exiting with error: Refusing to write over an entry that is not a regular "
                       "file of this user : " +
                       out),
             std::string::npos)
       << _log;
   EXPECT_EQ("keep\n", TrevaloTesting::ReadWholeFile(victim));
}

// Check mode over two of the four hosts, which no host serves: each check
// fails, and the run still ends with 0 and a report that says so.
TEST_F(ToolOnDatabasePg, CheckModeReportsTheSelectedHosts) {
   const std::string ids = _dir / "ids.txt";
   std::ofstream(ids) << "10, host-01.lab.test, 127.0.0.11, host-01.lab.test\n13\n";
   const std::string out = _dir / "report";
   std::filesystem::create_directories(out);
   UseAgentWorkingFolder();
   TrevaloTesting::ChildResult result = Check(ids, out);
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (const char* host : {"host-01.lab.test", "host-04 Z\xC3\xBCrich"}) {
      EXPECT_NE(_log.find(std::string("Error from host ") + host), std::string::npos) << _log;
   }
   EXPECT_EQ(_log.find("Error from host host-02"), std::string::npos) << _log;
   const std::string summary = out + "/Tamsic-Sondrel-Results.html";
   ASSERT_TRUE(std::filesystem::exists(summary)) << _log;
   EXPECT_EQ("", TrevaloTesting::XmllintHtml(summary));
}

// A host whose name takes 240 bytes (120 "ü", as VARCHAR(255) holds them)
// beside the sample hosts: its page name is cut to fit the file system, and
// every checked host still gets its page in a complete report.
TEST_F(ToolOnDatabasePg, AHostWithALongNameGetsItsPageBesideTheOthers) {
   Trevalo::Testing::OwnSchemaSource source(
       _env, "tool_longname",
       "INSERT INTO qor_entity (id, name, type_id, parent_id) VALUES (14, repeat('\xC3\xBC', 120), "
       "4, 3); INSERT INTO qor_host (id, ip_address) VALUES (14, '127.0.0.15');");
   const std::string ids = _dir / "ids.txt";
   std::ofstream(ids) << "10\n13\n14\n";
   const std::string out = _dir / "report";
   std::filesystem::create_directories(out);
   UseAgentWorkingFolder();
   TrevaloTesting::ChildResult result =
       Run({"-x", "-i", ids, "-o", out, "-D", source.Dsn(), "-U", _env.user, "-P", _env.password});
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   std::string umlauts;
   for (int i = 0; i < 115; i++) umlauts += "\xC3\xBC";
   const std::set<std::string> expected = {
       "Tamsic-Sondrel-Results.html", "host-01.lab.test-sondrel-results.html",
       "host-04 Z\xC3\xBCrich-sondrel-results.html", umlauts + "-14-sondrel-results.html"};
   std::set<std::string> written;
   for (const auto& entry : std::filesystem::directory_iterator(out)) {
      written.insert(entry.path().filename().string());
      EXPECT_EQ("", TrevaloTesting::XmllintHtml(entry.path().string()));
   }
   EXPECT_EQ(expected, written);
   EXPECT_EQ("", TrevaloTesting::CheckReportLinks(out));
}

// Check mode over simulated hosts entered in the database with their
// addresses, ports, thumbprints and stored passwords (testing/pg/simHosts.py),
// the tool running in a working folder of its own: a catalogue that
// describes codes 1 to 7, the style sheets, the check agent and its
// signature.
class ToolOnSimulatedHosts : public ToolOnDatabasePg {
protected:
   // setup: the hostsim's SETUP; rows: simHosts.py's per-host overrides.
   // sql: more statements run after the hosts' rows are in.
   void Start(const std::string& setup, const std::string& rows = "{}",
              const std::string& sql = "") {
      _sim = std::make_unique<TrevaloTesting::HostSim>(setup);
      ASSERT_TRUE(_sim->Started()) << _sim->StartOutput();
      const std::string work = _dir / "work";
      std::filesystem::create_directories(work + "/locale/en_us");
      CopyStyleSheetsAndAgent(work);
      std::ofstream catalogue(work + "/locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt");
      catalogue << TrevaloTesting::ReadWholeFile(
                       TREVALO_BINARY_DIR "/locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt")
                << "Error.total=7\n";
      for (int code = 2; code <= 7; code++) {
         catalogue << "E" << code << ".label=Finding " << code << "\nE" << code
                   << ".summary=The agent found problem " << code << ".\nE" << code
                   << ".supportUrl=https://support.example.com/E" << code << "\n";
      }
      catalogue.close();
      _work = std::make_unique<TrevaloTesting::WorkingDirectoryGuard>(work);
      ASSERT_TRUE(_work->Ok());

      std::ofstream(_dir / "rows.json") << rows;
      int status = -1;
      const std::string rowsSql = TrevaloTesting::RunCommand(
          "python3 " TREVALO_SOURCE_DIR "/testing/pg/simHosts.py '" + _sim->Dir() + "' '" +
              (_dir / "config/ssl/rui.crt") + "' '" + (_dir / "rows.json") + "'",
          status);
      ASSERT_EQ(0, status) << rowsSql;
      // A schema of this process's own: the tests run side by side on one
      // cluster.
      _source = std::make_unique<Trevalo::Testing::OwnSchemaSource>(
          _env, "tool_simhosts_" + std::to_string(getpid()), rowsSql + "\n" + sql);
      std::ofstream ids(_dir / "ids.txt");
      for (size_t i = 0; i < _names.size(); i++) {
         ids << 100 + i << "\n";
      }
      std::filesystem::create_directories(_dir / "report");
   }
   void TearDown() override {
      _source.reset();
      _work.reset();
      _sim.reset();
   }

   // The hostsim's SETUP of the hosts "esx-0" .. "esx-<count - 1>", each
   // with the fields that fields(i) gives it (JSON after its name); their
   // names go into _names.
   std::string Fleet(int count, const std::function<std::string(int)>& fields) {
      std::string setup = R"({"hosts": [)";
      for (int i = 0; i < count; i++) {
         _names.push_back("esx-" + std::to_string(i));
         setup += std::string(i > 0 ? "," : "") + R"({"name": "esx-)" + std::to_string(i) + "\"" +
                  fields(i) + "}";
      }
      return setup + "]}";
   }

   // Check mode over the started hosts, with the report in _dir/report.
   std::vector<std::string> CheckOptions() {
      return {"-x", "-i", _dir / "ids.txt", "-o", _dir / "report", "-D", _source->Dsn(), "-U",
              _env.user, "-P", _env.password};
   }
   TrevaloTesting::ChildResult CheckSimulated() { return Run(CheckOptions()); }
   // With the working folder's file set aside and plant(path) in its place,
   // the run ends with 255 and the line logged; then the file is put back.
   // The run has an address-space limit (but under the sanitizers, whose
   // shadow needs more), so a tool that read /dev/zero would end soon.
   void ExpectThePlantRefused(const std::string& file,
                              const std::function<void(const std::string&)>& plant,
                              const std::string& logged) {
      SCOPED_TRACE(logged);
      const std::string path = _dir / ("work/" + file);
      const std::string saved = _dir / "saved";
      std::filesystem::rename(path, saved);
      plant(path);
      std::filesystem::remove(_dir / "log/Trevalo.log");
      TrevaloTesting::ChildResult result =
#ifdef TREVALO_SANITIZER_BUILD
          CheckSimulated();
#else
          RunProgram({"/bin/sh", "-c", "ulimit -v 4194304 && exec \"$@\"", "sh",
                      TREVALO_BINARY_DIR "/trevalo"},
                     CheckOptions());
#endif
      std::filesystem::remove(path);
      std::filesystem::rename(saved, path);
      SKIP_WITHOUT_NAMESPACE(result);
      EXPECT_TRUE(result.Exited(255)) << result.status << "\n" << _log;
      EXPECT_NE(_log.find("] Exiting with error: " + logged), std::string::npos) << _log;
   }
   // The host heard nothing from the tool, which wrote no report.
   void ExpectNoContactWith(const std::string& name) {
      EXPECT_EQ(0, _sim->Count(name, "soap:connection"));
      EXPECT_EQ(0, _sim->Count(name, "authd:connection"));
      EXPECT_TRUE(std::filesystem::is_empty(_dir / "report"));
   }
   // As an administrator's shell starts it: a write to a peer that went away
   // would end the tool unless it ignores SIGPIPE itself.
   TrevaloTesting::ChildResult CheckSimulatedWithSigpipeAtItsDefault() {
      struct sigaction saved;
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      sigaction(SIGPIPE, &fallback, &saved);
      TrevaloTesting::ChildResult result = CheckSimulated();
      sigaction(SIGPIPE, &saved, nullptr);
      return result;
   }
   // Every request the host's API received.
   int SoapRequests(const std::string& host) {
      int count = 0;
      for (const char* method : {"RetrieveServiceContent", "Login", "RetrieveInternalContent",
                                 "KopiSystemManagement", "PrepareToUpgrade", "Upgrade"}) {
         count += _sim->Count(host, std::string("soap:request:") + method);
      }
      return count;
   }
   // The line the run logged for the host: "Done" or the error's text. Each
   // host must have exactly one.
   std::string Outcome(const std::string& name) {
      const std::string failed = "Error from host " + name + ": ";
      const std::string done = "Done with host " + name + ".";
      size_t at = _log.find(failed);
      size_t doneAt = _log.find(done);
      int lines = (at != std::string::npos) + (doneAt != std::string::npos);
      if (at != std::string::npos && _log.find(failed, at + 1) != std::string::npos) lines++;
      if (doneAt != std::string::npos && _log.find(done, doneAt + 1) != std::string::npos) lines++;
      if (lines != 1) {
         return "not one result line but " + std::to_string(lines);
      }
      if (doneAt != std::string::npos) {
         return "Done";
      }
      size_t end = _log.find('\n', at);
      return _log.substr(at + failed.size(), end - at - failed.size());
   }
   // The text of the host's error line with the lines that continue it
   // ("--> "); empty without one.
   std::string ErrorText(const std::string& name) {
      const std::string failed = "Error from host " + name + ": ";
      size_t at = _log.find(failed);
      if (at == std::string::npos) {
         return "";
      }
      size_t end = _log.find('\n', at);
      while (end != std::string::npos && _log.compare(end + 1, 4, "--> ") == 0) {
         end = _log.find('\n', end + 1);
      }
      return _log.substr(at + failed.size(), end - at - failed.size());
   }
   std::string Page(const std::string& name) {
      const std::string path = _dir / ("report/" + name + "-sondrel-results.html");
      return std::filesystem::exists(path) ? TrevaloTesting::ReadWholeFile(path) : "";
   }
   // The report's pages pass xmllint and checkReport.py, and no fetched
   // result file is left beside them.
   void ExpectACleanReport() {
      const std::string suffix = "-sondrel-results";
      for (const auto& entry : std::filesystem::directory_iterator(_dir / "report")) {
         const std::string name = entry.path().filename().string();
         EXPECT_FALSE(name.size() >= suffix.size() &&
                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
             << "a fetched result file was left: " << name;
         EXPECT_EQ("", TrevaloTesting::XmllintHtml(entry.path().string())) << name;
      }
      EXPECT_EQ("", TrevaloTesting::CheckReportLinks(_dir / "report"));
   }

   std::unique_ptr<TrevaloTesting::HostSim> _sim;
   std::unique_ptr<TrevaloTesting::WorkingDirectoryGuard> _work;
   std::unique_ptr<Trevalo::Testing::OwnSchemaSource> _source;
   std::vector<std::string> _names;
};

// Hosts that each fail in a step of their own, as entries of the hostsim's
// SETUP: a refused login (its row holds another password), a wrong
// certificate, a fault of PrepareToUpgrade, a connection closed during
// Upgrade, a refused put, an agent that leaves no result, and a host with
// nothing to verify it by (its row has neither DNS name nor thumbprint).
constexpr char kFailingHosts[] = R"(
      {"name": "esx-login"},
      {"name": "esx-cert", "faults": {"soap.tls": "wrongCertificate"}},
      {"name": "esx-prep", "faults": {"soap:PrepareToUpgrade":
          {"fault": {"type": "SystemError", "content": "<reason>busy</reason>"}}}},
      {"name": "esx-drop", "faults": {"soap:Upgrade": "close"}},
      {"name": "esx-put", "faults": {"kopi.put": {"error": 11, "text": "no"}}},
      {"name": "esx-none", "faults": {"agent": "noResult"}},
      {"name": "esx-anon"})";
// Their rows' overrides: members of simHosts.py's JSON object.
constexpr char kFailingHostRows[] = R"("esx-login": {"password": "not-the-hosts"},
    "esx-anon": {"dnsName": null, "thumbprint": null})";

// The bounds on answers of a host's API that the hostile hosts pass within
// a test's time: 6 s a call, 8 MiB a body, 4 MiB a value or markup token.
constexpr char kTightSoapBounds[] =
    "  <morvik><soapStubAdapter><blockingTimeoutSeconds>6</blockingTimeoutSeconds>"
    "<maxResponseBytes>8388608</maxResponseBytes><maxTextBytes>4194304</maxTextBytes>"
    "</soapStubAdapter></morvik>\n";

// Every kind of host at once (but the slow one, below): one result per
// host, the codes of each in the report (code 1 for every failure, garbage
// lines skipped), the failures where they belong, a link planted at a
// result's name untouched, pages that pass the outside checkers and render
// in a browser with the host names, and no secret in a trivia-level log.
TEST_F(ToolOnSimulatedHosts, CheckModeOverEveryKindOfHost) {
   _names = {"esx-find", "esx-clean", "esx-login", "esx-cert", "esx-prep", "esx-drop",
             "esx-put",  "esx-none",  "esx-anon",  "esx-link", "esx-junk"};
   Start(std::string(R"({"hosts": [
      {"name": "esx-find", "findings": [3, 7]},
      {"name": "esx-clean"},)") + kFailingHosts + R"(,
      {"name": "esx-link", "findings": [5]},
      {"name": "esx-junk", "findings": [4], "faults": {"agent": "garbage"}}]})",
         std::string("{") + kFailingHostRows + "}");
   WriteConfig("trivia");
   const std::string victim = _dir / "victim";
   std::ofstream(victim) << "keep\n";
   std::filesystem::create_symlink(victim, _dir / "report/esx-link-sondrel-results");

   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   EXPECT_EQ("Done", Outcome("esx-find"));
   EXPECT_EQ("Done", Outcome("esx-clean"));
   for (const char* name : {"esx-login", "esx-cert", "esx-prep", "esx-drop", "esx-put", "esx-none",
                            "esx-anon", "esx-link"}) {
      SCOPED_TRACE(name);
      std::string outcome = Outcome(name);
      EXPECT_NE("Done", outcome);
      EXPECT_NE(0u, outcome.rfind("not one result line", 0)) << outcome;
      // Every failed host is reported not checked, and only that.
      const std::string page = Page(name);
      EXPECT_NE(std::string::npos, page.find("Host not checked")) << page;
      EXPECT_EQ(std::string::npos, page.find("Finding ")) << page;
   }
   EXPECT_NE(std::string::npos, Outcome("esx-put").find("Kopi_PutFile failed. Host esx-put"))
       << Outcome("esx-put");
   EXPECT_NE(std::string::npos, Outcome("esx-none").find("Kopi_GetFile failed. Host esx-none"))
       << Outcome("esx-none");
   EXPECT_NE(std::string::npos, _log.find("PrepareToUpgrade failed on host esx-prep")) << _log;
   EXPECT_NE(std::string::npos, _log.find("There was an error running the agent on host esx-drop"))
       << _log;
   const std::string found = Page("esx-find");
   EXPECT_NE(std::string::npos, found.find("Finding 3")) << found;
   EXPECT_NE(std::string::npos, found.find("Finding 7")) << found;
   EXPECT_EQ(std::string::npos, found.find("Host not checked")) << found;
   EXPECT_EQ("", Page("esx-clean"));
   // Lines that are no findings are skipped; the finding among them counts.
   EXPECT_EQ("Done", Outcome("esx-junk"));
   const std::string junk = Page("esx-junk");
   EXPECT_NE(std::string::npos, junk.find("Finding 4")) << junk;
   EXPECT_EQ(std::string::npos, junk.find("Host not checked")) << junk;

   // The refused login never reached Kopi; the wrong certificate and the
   // host with nothing to verify it by never got a SOAP body.
   EXPECT_EQ(1, _sim->Count("esx-login", "jex:loginRefused"));
   EXPECT_EQ(0, _sim->Count("esx-login", "authd:connection"));
   EXPECT_EQ(0, SoapRequests("esx-cert"));
   EXPECT_EQ(0, SoapRequests("esx-anon"));
   EXPECT_EQ(1, _sim->Count("esx-find", "jex:agent"));
   EXPECT_EQ("keep\n", TrevaloTesting::ReadWholeFile(victim));
   EXPECT_TRUE(std::filesystem::is_symlink(_dir / "report/esx-link-sondrel-results"));
   std::filesystem::remove(_dir / "report/esx-link-sondrel-results");

   ExpectACleanReport();
   int status = -1;
   const std::string rendered = TrevaloTesting::RunCommand(
       "python3 " TREVALO_SOURCE_DIR "/testing/report/renderReport.py '" + (_dir / "rendered") +
           "' '" + (_dir / "report/Tamsic-Sondrel-Results.html") +
           "=esx-find|esx-login|esx-link' '" + (_dir / "report/esx-find-sondrel-results.html") +
           "=esx-find'",
       status);
   EXPECT_EQ(0, status) << rendered;

   for (const std::string& secret :
        {_env.password, std::string("secret"), std::string("not-the-hosts"),
         std::string("jex_session"), std::string("<sessionId>")}) {
      EXPECT_EQ(_log.find(secret), std::string::npos) << secret;
   }
}

// A host whose agent runs past the configured blocking time-out of 2 s: the
// call ends with the time-out and the host is reported not checked. (A run
// of its own, so that no other host's calls race the short time-out on a
// loaded machine.)
TEST_F(ToolOnSimulatedHosts, AnAnswerPastTheBlockingTimeOutFailsTheHost) {
   _names = {"esx-slow"};
   Start(R"({"hosts": [{"name": "esx-slow", "agentSeconds": 8}]})");
   WriteConfig("info",
               "  <morvik><soapStubAdapter><blockingTimeoutSeconds>2</blockingTimeoutSeconds>"
               "</soapStubAdapter></morvik>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   EXPECT_EQ("Operation timed out", Outcome("esx-slow"));
   EXPECT_NE(std::string::npos, _log.find("There was an error running the agent on host esx-slow"))
       << _log;
   EXPECT_NE(std::string::npos, Page("esx-slow").find("Host not checked"));
   ExpectACleanReport();
}

// Hosts that close their side in the middle of a step, or flood one, among
// clean ones, with the tool started with SIGPIPE at its default action:
// each of them fails with its own error, and the run goes on to its report.
TEST_F(ToolOnSimulatedHosts, HostsThatCloseTheirSideOrFloodAStepFailAloneAndTheRunGoesOn) {
   _names = {"esx-clean", "esx-kopi-close", "esx-authd-close", "esx-endless", "esx-extra",
             "esx-clean2"};
   Start(R"({"hosts": [
      {"name": "esx-clean"},
      {"name": "esx-kopi-close", "faults": {"kopi.put": "closeAfterMessage"}},
      {"name": "esx-authd-close", "faults": {"tls": "closeAfterHandshake"}},
      {"name": "esx-endless", "faults": {"banner": {"repeat": "220-more", "lines": 100000}}},
      {"name": "esx-extra", "faults": {"kopi.get": {"extra": 100000000}}},
      {"name": "esx-clean2", "findings": [6]}]})");
   WriteConfig("info");
   TrevaloTesting::ChildResult result = CheckSimulatedWithSigpipeAtItsDefault();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   EXPECT_EQ("Done", Outcome("esx-clean"));
   EXPECT_EQ("Done", Outcome("esx-clean2"));
   EXPECT_NE(std::string::npos, Page("esx-clean2").find("Finding 6"));
   EXPECT_EQ("Kopi_PutFile failed. Host esx-kopi-close, error code 3.", Outcome("esx-kopi-close"));
   EXPECT_EQ("Kopi_EstablishAuthdConnectionEx2 failed", Outcome("esx-authd-close"));
   EXPECT_EQ("Kopi_EstablishAuthdConnectionEx2 failed", Outcome("esx-endless"));
   EXPECT_EQ("Kopi_GetFile failed. Host esx-extra, error code 2.", Outcome("esx-extra"));
   EXPECT_NE(std::string::npos,
             _log.find("Too many lines in response from tamsic-authd (more than 1000)"))
       << _log;
   EXPECT_EQ(1, _sim->Count("esx-kopi-close", "fault:kopi.put"));
   EXPECT_EQ(1, _sim->Count("esx-authd-close", "authd:tls"));
   for (const char* name : {"esx-kopi-close", "esx-authd-close", "esx-endless", "esx-extra"}) {
      EXPECT_NE(std::string::npos, Page(name).find("Host not checked")) << name;
   }
   ExpectACleanReport();
}

// Hosts whose answers trickle in, never end, hold a huge value or come in
// one-byte chunks, among clean hosts: each hostile host fails with the bound
// it passed (the bounds set in the configuration file), the clean ones and
// the one-byte chunks are checked, and the run ends with 0. What the hosts
// counted shows that no answer was read far past its bound, and the trivia
// log holds the chunk reader's lines of a few chunks only.
TEST_F(ToolOnSimulatedHosts, HostileAnswersFailOnlyTheirHosts) {
   _names = {"esx-clean", "esx-drip", "esx-chunks", "esx-endless", "esx-text",
             "esx-fault", "esx-comment", "esx-flood", "esx-clean2", "esx-trailer"};
   const std::string huge = R"("chunkBytes": 65536, "huge": {"bytes": 25165824, "kind": )";
   Start(R"({"hosts": [
      {"name": "esx-clean", "findings": [3]},
      {"name": "esx-drip", "faults": {"soap:RetrieveServiceContent": {"dripMs": 100}}},
      {"name": "esx-chunks", "faults": {"soap:RetrieveServiceContent":
          {"dripMs": 100, "chunkBytes": 1}}},
      {"name": "esx-endless", "faults": {"soap:RetrieveServiceContent": {"endless": true}}},
      {"name": "esx-text", "faults": {"soap:RetrieveServiceContent": {)" + huge + R"("text"}}}},
      {"name": "esx-fault", "faults": {"soap:Login": {)" + huge + R"("faultstring"}}}},
      {"name": "esx-comment", "faults": {"soap:RetrieveServiceContent": {)" + huge +
         R"("comment"}}}},
      {"name": "esx-flood", "faults": {"soap:RetrieveServiceContent": {"chunkBytes": 1}}},
      {"name": "esx-clean2"},
      {"name": "esx-trailer", "faults": {"soap:RetrieveServiceContent":
          {"endlessTrailer": true}}}]})");
   WriteConfig("trivia", kTightSoapBounds);
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   for (const char* name : {"esx-clean", "esx-flood", "esx-clean2"}) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   EXPECT_NE(std::string::npos, Page("esx-clean").find("Finding 3"));
   const struct {
      const char* name;
      const char* failure;
   } failed[] = {
      {"esx-drip", "] was not complete within the blocking time-out of 6 s "
                   "(morvik/soapStubAdapter/blockingTimeoutSeconds)"},
      {"esx-chunks", "] was not complete within the blocking time-out of 6 s"},
      {"esx-endless", "] is longer than 8388608 bytes (morvik/soapStubAdapter/maxResponseBytes)"},
      {"esx-text", "XML element text exceeds configured maximum 4194304 bytes"},
      // A fault is a tree, whose memory is bounded before its text is.
      {"esx-fault", "parsing aborted (XML document takes too much memory: "},
      {"esx-comment", "XML markup token exceeds configured maximum 4194304 bytes"},
   };
   for (const auto& f : failed) {
      SCOPED_TRACE(f.name);
      EXPECT_NE(std::string::npos, Outcome(f.name).find(f.failure)) << Outcome(f.name);
      EXPECT_NE(std::string::npos, Page(f.name).find("Host not checked"));
   }
   // Six seconds of drips, far short of the answer.
   EXPECT_LT(_sim->Count("esx-drip", "soap:drip"), 200);
   EXPECT_LT(_sim->Count("esx-chunks", "soap:drip"), 200);
   EXPECT_LE(_sim->Count("esx-endless", "soap:MiB"), 16);
   for (const char* name : {"esx-text", "esx-fault", "esx-comment"}) {
      EXPECT_LT(_sim->Count(name, "soap:MiB"), 16) << name;
   }
   // The endless trailer fails its host once it is longer than a header
   // may be (its text continues the error line), read no further than
   // that: what the host sent beyond it filled the sockets' buffers.
   EXPECT_NE(0u, Outcome("esx-trailer").rfind("not one result line", 0));
   EXPECT_NE(std::string::npos, ErrorText("esx-trailer").find("Cannot find end of trailer; "))
       << ErrorText("esx-trailer");
   EXPECT_NE(std::string::npos, Page("esx-trailer").find("Host not checked"));
   EXPECT_LT(_sim->Count("esx-trailer", "soap:MiB"), 16);
   // The one-byte chunks of two answers: four chunks' lines each, the rest
   // counted.
   EXPECT_LE(Occurrences(_log, "Read chunk size: 1\n"), 8);
   EXPECT_NE(std::string::npos, _log.find("trivia lines of the ")) << _log.substr(0, 4000);
   ExpectACleanReport();
}

// A whole put's deadline that the hostile Kopi servers pass within a
// test's time (the agent and its signature go up in milliseconds).
constexpr char kTightPutDeadline[] = "  <kopi><putTimeoutMs>6000</putTimeoutMs></kopi>\n";

// One host of every hostile kind that ends within the configured bounds,
// at once, among clean hosts, with SIGPIPE at its default action: answers
// that trickle, stall after their header, never end, hold a huge value or
// come in one-byte chunks, a fault of millions of empty elements; an authd
// that closes after its handshake or floods a reply; a Kopi server that
// closes after a put's message, reads a put a byte every 100 ms, stops
// reading it or drips its answer, or sends more than it announced; pings
// whose answer never ends, trickles, holds a huge instance id or millions
// of empty elements (those hosts are checked); an answer, a fault and a
// ping's document that declare millions of attribute lists or one list of
// millions of defaults, or pack millions of attributes into one start tag.
// The run ends with 0, one result per host, the clean hosts checked, in
// bounded memory: the 24 MiB values, the endless answers, the trees of
// empty elements and what the declarations and tags would make the parser
// keep are never held.
TEST_F(ToolOnSimulatedHosts, EveryHostileKindAtOnceEndsTheRunInBoundedMemory) {
   const std::string huge = R"("chunkBytes": 65536, "huge": {"bytes": 25165824, "kind": )";
   // 1.5 million empty elements, within the body's bound of 8 MiB.
   const std::string elements =
       R"("chunkBytes": 65536, "huge": {"bytes": 6000000, "kind": "elements"}}})";
   // 6 MB within the body's bound of 8 MiB; "doctype", "defaults" and
   // "attributes" in turn, in an answer, a fault, a ping's document.
   auto declared = [](const char* kind, bool fault) {
      return std::string(R"("chunkBytes": 65536, "huge": {"bytes": 6000000, "fault": )") +
             (fault ? "true" : "false") + R"(, "kind": ")" + kind + R"("}}})";
   };
   const char* const kDeclaredKinds[] = {"doctype", "defaults", "attributes"};
   const std::pair<const char*, std::string> hostile[] = {
       {"esx-drip", R"({"soap:RetrieveServiceContent": {"dripMs": 100}})"},
       {"esx-stall", R"({"soap:RetrieveServiceContent": {"dripMs": 3600000}})"},
       {"esx-chunks", R"({"soap:RetrieveServiceContent": {"dripMs": 100, "chunkBytes": 1}})"},
       {"esx-endless", R"({"soap:RetrieveServiceContent": {"endless": true}})"},
       {"esx-text", R"({"soap:RetrieveServiceContent": {)" + huge + R"("text"}}})"},
       {"esx-fault", R"({"soap:Login": {)" + huge + R"("faultstring"}}})"},
       {"esx-fault-elements", R"({"soap:Login": {)" + elements},
       {"esx-comment", R"({"soap:RetrieveServiceContent": {)" + huge + R"("comment"}}})"},
       {"esx-authd-close", R"({"tls": "closeAfterHandshake"})"},
       {"esx-flood", R"({"banner": {"repeat": "220-more", "lines": 100000}})"},
       {"esx-kopi-close", R"({"kopi.put": "closeAfterMessage"})"},
       {"esx-extra", R"({"kopi.get": {"extra": 100000000}})"},
       {"esx-put-slow", R"({"kopi.put": {"readMs": 100, "readBytes": 1}})"},
       {"esx-put-stop", R"({"kopi.put": "stopAfterMessage"})"},
       {"esx-put-drip", R"({"kopi.done": {"dripMs": 100}})"},
       // An answer whose trailer never ends, and one that never comes.
       {"esx-trailer", R"({"soap:RetrieveServiceContent": {"endlessTrailer": true}})"},
       {"esx-silent", R"({"soap:RetrieveServiceContent": "silence"})"},
       {"esx-doctype", R"({"soap:RetrieveServiceContent": {)" + declared("doctype", false)},
       {"esx-defaults", R"({"soap:RetrieveServiceContent": {)" + declared("defaults", false)},
       {"esx-attributes", R"({"soap:RetrieveServiceContent": {)" + declared("attributes", false)},
       {"esx-fault-doctype", R"({"soap:Login": {)" + declared("doctype", true)},
       {"esx-fault-defaults", R"({"soap:Login": {)" + declared("defaults", true)},
       {"esx-fault-attributes", R"({"soap:Login": {)" + declared("attributes", true)},
   };
   // Hosts whose keep-alive pings (which start at Login) get an answer that
   // never ends, trickles or holds a huge instance id: the pings fail or are
   // ended with the check, which goes on.
   const std::pair<const char*, std::string> hostilePings[] = {
       {"esx-ping-endless", R"({"soap:service": {"endless": true}})"},
       {"esx-ping-drip", R"({"soap:service": {"dripMs": 200}})"},
       {"esx-ping-huge", R"({"soap:service": {)" + huge + R"("text"}}})"},
       {"esx-ping-elements", R"({"soap:service": {)" + elements},
       {"esx-ping-doctype", R"({"soap:service": {)" + declared("doctype", false)},
       {"esx-ping-defaults", R"({"soap:service": {)" + declared("defaults", false)},
       {"esx-ping-attributes", R"({"soap:service": {)" + declared("attributes", false)},
   };
   std::string setup = R"({"hosts": [{"name": "esx-clean", "findings": [3]}, {"name": "esx-clean2"})";
   _names = {"esx-clean", "esx-clean2"};
   auto add = [&](const std::pair<const char*, std::string>& host) {
      _names.push_back(host.first);
      setup += std::string(R"(, {"name": ")") + host.first + R"(", "faults": )" + host.second + "}";
   };
   for (const auto& host : hostile) add(host);
   for (const auto& host : hostilePings) add(host);
   Start(setup + "]}");
   WriteConfig("info", std::string(kTightSoapBounds) + kTightPutDeadline);
   TrevaloTesting::ChildResult result = CheckSimulatedWithSigpipeAtItsDefault();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   EXPECT_EQ("Done", Outcome("esx-clean"));
   EXPECT_EQ("Done", Outcome("esx-clean2"));
   EXPECT_NE(std::string::npos, Page("esx-clean").find("Finding 3"));
   for (const auto& [name, faults] : hostile) {
      SCOPED_TRACE(name);
      const std::string outcome = Outcome(name);
      EXPECT_NE("Done", outcome);
      EXPECT_NE(0u, outcome.rfind("not one result line", 0)) << outcome;
      EXPECT_NE(std::string::npos, Page(name).find("Host not checked"));
   }
   EXPECT_NE(std::string::npos, Outcome("esx-stall").find("within the blocking time-out of 6 s"))
       << Outcome("esx-stall");
   EXPECT_NE(std::string::npos, Outcome("esx-fault-elements")
                                    .find("parsing aborted (XML document takes too much memory: "))
       << Outcome("esx-fault-elements");
   // The Kopi servers that take the agent slowly, not at all or answer it a
   // byte at a time fail at the put's deadline, far short of what taking the
   // whole agent needs (a read of each of its 1802 bytes, 264 drips).
   for (const char* name : {"esx-put-slow", "esx-put-stop", "esx-put-drip"}) {
      EXPECT_EQ("Kopi_PutFile failed. Host " + std::string(name) + ", error code 9.",
                Outcome(name));
   }
   EXPECT_LT(_sim->Count("esx-put-slow", "read:kopi.put"), 901);
   EXPECT_LT(_sim->Count("esx-put-drip", "drip:kopi.done"), 132);
   EXPECT_EQ(0, _sim->Count("esx-put-slow", "kopi:put:stored"));
   // The sessions whose put broke off end without the end message: none
   // went into a connection its host had closed (or stopped reading).
   EXPECT_EQ(std::string::npos, _log.find("KopiSendMessage: send failed")) << _log;
   for (const auto& [name, faults] : hostilePings) {
      EXPECT_EQ("Done", Outcome(name)) << name;
      EXPECT_GE(_sim->Count(name, "soap:request:service"), 1) << name;
   }
   // The endless and the huge answer were read to their bounds (8 MiB a
   // body, 4 MiB a text), not on.
   EXPECT_LE(_sim->Count("esx-ping-endless", "soap:MiB"), 16);
   EXPECT_LT(_sim->Count("esx-ping-huge", "soap:MiB"), 16);
   // The documents of empty elements were refused long before their end.
   EXPECT_LT(_sim->Count("esx-fault-elements", "soap:MiB"), 5);
   EXPECT_LT(_sim->Count("esx-ping-elements", "soap:MiB"), 5);
   // A declaration or a start tag was refused once it passed its bound, the
   // bound named, having taken little of the 6 MB.
   const struct {
      const char* host;
      const char* failure;
   } declarations[] = {
      {"esx-doctype", "XML document type declaration exceeds maximum 1024 bytes"},
      {"esx-defaults", "XML document type declaration exceeds maximum 1024 bytes"},
      {"esx-attributes", "XML start tag attribute count exceeds maximum 1024"},
      {"esx-fault-doctype", "parsing aborted (XML document type declaration too long: "},
      {"esx-fault-defaults", "parsing aborted (XML document type declaration too long: "},
      {"esx-fault-attributes", "parsing aborted (XML start tag has too many attributes: 1025 "
                               "(max: 1024))"},
   };
   for (const auto& d : declarations) {
      EXPECT_NE(std::string::npos, Outcome(d.host).find(d.failure)) << Outcome(d.host);
   }
   for (const char* kind : kDeclaredKinds) {
      for (const std::string& host : {std::string("esx-") + kind, std::string("esx-fault-") + kind,
                                      std::string("esx-ping-") + kind}) {
         EXPECT_LT(_sim->Count(host, "soap:MiB"), 2) << host;
      }
   }
   EXPECT_NE(std::string::npos, ErrorText("esx-trailer").find("Cannot find end of trailer; "))
       << ErrorText("esx-trailer");
#ifndef TREVALO_SANITIZER_BUILD
   // The tool's peak (about 45 MiB): far below what holding the hosts'
   // values would take. (The sanitizers' shadow and quarantine make their
   // builds' figures say nothing of the tool's.)
   EXPECT_LT(result.maxRssKb, 200L * 1024) << result.maxRssKb << " KiB";
#endif
   ExpectACleanReport();
}

// Nine hosts whose status-200 answers hold one dynamic property of 8 MB of
// empty items (references, strings, data objects, Any arrays; in the first
// answer of a check, the login's, the service ticket's), within the body's
// bound, at once among clean hosts and one whose answer nests elements
// that declare prefixes (2 KiB start tags): each of the nine fails at its
// answer's memory budget (20 MiB: 8 MiB beyond three times the 4 MiB text bound)
// after reading about what the budget admits, the others are checked, and
// the run's peak stays far below what the values would take (a 6 MB answer
// of references built 240 MB when only the body's bound held it).
TEST_F(ToolOnSimulatedHosts, AnswersThatBuildTooMuchFailOnlyTheirHostsInBoundedMemory) {
   auto huge = [](const char* kind) {
      return std::string(R"({"chunkBytes": 65536, "huge": {"bytes": 8000000, "kind": ")") + kind +
             R"("}})";
   };
   const std::pair<const char*, std::string> hostile[] = {
       {"esx-refs", R"({"soap:RetrieveServiceContent": )" + huge("references") + "}"},
       {"esx-refs-login", R"({"soap:Login": )" + huge("references") + "}"},
       {"esx-refs-ticket", R"({"soap:KopiSystemManagement": )" + huge("references") + "}"},
       {"esx-strings", R"({"soap:RetrieveServiceContent": )" + huge("strings") + "}"},
       {"esx-strings-internal", R"({"soap:RetrieveInternalContent": )" + huge("strings") + "}"},
       {"esx-objects", R"({"soap:RetrieveServiceContent": )" + huge("objects") + "}"},
       {"esx-objects-ticket", R"({"soap:KopiSystemManagement": )" + huge("objects") + "}"},
       {"esx-any", R"({"soap:RetrieveServiceContent": )" + huge("anyArrays") + "}"},
       {"esx-any-login", R"({"soap:Login": )" + huge("anyArrays") + "}"},
   };
   std::string setup = R"({"hosts": [{"name": "esx-clean", "findings": [3]}, {"name": "esx-clean2"},
      {"name": "esx-prefixes", "faults": {"soap:RetrieveServiceContent": {"chunkBytes": 65536,
         "huge": {"bytes": 4000000, "kind": "prefixes"},
         "content": "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"}}})";
   _names = {"esx-clean", "esx-clean2", "esx-prefixes"};
   for (const auto& [name, faults] : hostile) {
      _names.push_back(name);
      setup += std::string(R"(, {"name": ")") + name + R"(", "faults": )" + faults + "}";
   }
   Start(setup + "]}");
   // The tight bounds of a body and a text, but time enough: an answer of
   // Any arrays is read to about its end, slowly under the sanitizers on a
   // loaded machine.
   WriteConfig("info",
               "  <morvik><soapStubAdapter><blockingTimeoutSeconds>300</blockingTimeoutSeconds>"
               "<maxResponseBytes>8388608</maxResponseBytes><maxTextBytes>4194304</maxTextBytes>"
               "</soapStubAdapter></morvik>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   for (const char* name : {"esx-clean", "esx-clean2", "esx-prefixes"}) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   EXPECT_NE(std::string::npos, Page("esx-clean").find("Finding 3"));
   for (const auto& [name, faults] : hostile) {
      SCOPED_TRACE(name);
      EXPECT_EQ(0u, Outcome(name).find("SOAP response takes too much memory: ")) << Outcome(name);
      EXPECT_NE(std::string::npos, Outcome(name).find(" bytes (max: 20971520)"));
      EXPECT_NE(std::string::npos, Page(name).find("Host not checked"));
      // Refused within what the budget admits: long before the answer's end
      // where an item builds thirty times its bytes, about its end where
      // (Any arrays) it builds twice them.
      EXPECT_LT(_sim->Count(name, "soap:MiB"), std::string(name).starts_with("esx-any") ? 8 : 7);
   }
#ifndef TREVALO_SANITIZER_BUILD
   // About 70 MiB (760 MiB when nothing but the body's bound held the values).
   EXPECT_LT(result.maxRssKb, 200L * 1024) << result.maxRssKb << " KiB";
#endif
   ExpectACleanReport();
}

// Answers that each load the reader beyond what a value or a tag holds fail
// only their hosts, in bounded memory: a type name of 24 MiB on the service
// content, three answers of references whose third (the ticket's) ends in
// one, a text of CDATA sections as the upgrade folder, a start tag of long
// attributes ahead of millions of strings, a comment ahead of a tag of a
// million attributes (an answer, the login's fault, the pings' document),
// an array of one-byte items past the body's bound; and the four answers of
// a check after comments, in one-byte chunks. Each hostile host fails at a
// bound, having sent little past it; the pinged host and the one-byte
// chunks are checked, and so are the clean hosts.
TEST_F(ToolOnSimulatedHosts, AnswersThatLoadTheReaderFailOnlyTheirHostsInBoundedMemory) {
   const std::string sessionManager =
       R"("content": "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>")";
   // 3 MB of comment, then a tag of a million attributes (11 MB): refused at
   // its 1025th attribute.
   auto commentAttributes = [](bool fault) {
      return std::string(R"({"chunkBytes": 65536, "huge": {"kind": "commentAttributes", )") +
             R"("bytes": 3000000, "attributes": 1000000, "fault": )" + (fault ? "true" : "false") +
             "}}";
   };
   // What a refused host may have sent: its answer's bytes up to the bound
   // that refused it (4 MiB a token or a text, 20 MiB of memory, 8 MiB a
   // body) and the few MiB the connections' buffers hold beyond (more on a
   // loaded machine); and the bound.
   const char* const kToken = "XML markup token exceeds configured maximum 4194304 bytes";
   const char* const kMemory = "SOAP response takes too much memory: ";
   const struct {
      const char* name;
      std::string faults;
      int maxMiB;
      const char* failure;
   } refused[] = {
       {"esx-type-name",
        R"({"soap:RetrieveServiceContent": {"chunkBytes": 65536, )"
        R"("huge": {"kind": "typeName", "bytes": 25165824}, )" +
            sessionManager + "}}",
        12, kToken},
       // Twenty thousand references in each answer, which are read; the
       // ticket's last one names a type in 24 MiB.
       {"esx-refs-type",
        R"({"soap:RetrieveServiceContent": {"huge": {"kind": "references", "bytes": 80000}, )" +
            sessionManager +
            R"(}, "soap:RetrieveInternalContent": {"huge": {"kind": "references", )"
            R"("bytes": 80000}, "content": "<agentManager type=\"AgentManager\">AgentManager)"
            R"(</agentManager><kopiService type=\"KopiService\">KopiService</kopiService>"}, )"
            R"("soap:KopiSystemManagement": {"chunkBytes": 65536, "huge": {"kind": )"
            R"("references", "bytes": 80000, "typeName": 25165824}, )"
            R"("content": "<sessionId>s</sessionId>"}})",
        12, kToken},
       {"esx-cdata",
        R"({"soap:PrepareToUpgrade": {"chunkBytes": 65536, )"
        R"("huge": {"kind": "cdata", "bytes": 25165824}}})",
        12, "XML element text exceeds configured maximum 4194304 bytes"},
       // 250 attributes of 16,000 bytes (a 4 MB tag, within the token's
       // bound), then four million strings (16 MB).
       {"esx-ignored-tag",
        R"({"soap:RetrieveServiceContent": {"chunkBytes": 65536, "huge": {"kind": )"
        R"("ignoredTag", "attributes": 250, "attributeBytes": 16000, "strings": 4000000}, )" +
            sessionManager + "}}",
        20, kMemory},
       {"esx-comment-attributes",
        R"({"soap:RetrieveServiceContent": )" + commentAttributes(false) + "}", 12,
        "XML start tag attribute count exceeds maximum 1024"},
       // A fault is a tree of 4 MiB at most, the comment's node included.
       {"esx-comment-fault", R"({"soap:Login": )" + commentAttributes(true) + "}", 12,
        "parsing aborted (XML document takes too much memory: "},
       {"esx-tiny-elements",
        R"({"soap:RetrieveServiceContent": {"chunkBytes": 65536, )"
        R"("huge": {"kind": "tinyElements", "bytes": 25165824}, )" +
            sessionManager + "}}",
        16, kMemory},
   };
   // 64 KiB of comments ahead of each answer, every byte a chunk.
   constexpr int kPadBytes = 65536;
   const char* const kCheckSteps[] = {"RetrieveServiceContent", "Login", "RetrieveInternalContent",
                                      "KopiSystemManagement"};
   std::string chunks;
   for (const char* step : kCheckSteps) {
      chunks += std::string(chunks.empty() ? "" : ", ") + R"("soap:)" + step +
                R"(": {"chunkBytes": 1, "padBytes": )" + std::to_string(kPadBytes) + "}";
   }
   std::string setup =
       R"({"hosts": [{"name": "esx-clean", "findings": [3]}, {"name": "esx-clean2"})";
   _names = {"esx-clean", "esx-clean2"};
   auto add = [&](const std::string& name, const std::string& faults) {
      _names.push_back(name);
      setup += R"(, {"name": ")" + name + R"(", "faults": )" + faults + "}";
   };
   add("esx-comment-ping", R"({"soap:service": )" + commentAttributes(false) + "}");
   add("esx-chunks", "{" + chunks + "}");
   for (const auto& host : refused) add(host.name, host.faults);
   Start(setup + "]}");
   // The tight bounds of a body and a text, and time enough for the
   // one-byte chunks under the sanitizers on a loaded machine.
   WriteConfig("info",
               "  <morvik><soapStubAdapter><blockingTimeoutSeconds>120</blockingTimeoutSeconds>"
               "<maxResponseBytes>8388608</maxResponseBytes><maxTextBytes>4194304</maxTextBytes>"
               "</soapStubAdapter></morvik>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   for (const char* name : {"esx-clean", "esx-clean2", "esx-comment-ping", "esx-chunks"}) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   EXPECT_NE(std::string::npos, Page("esx-clean").find("Finding 3"));
   EXPECT_GE(_sim->Count("esx-comment-ping", "soap:request:service"), 1);
   EXPECT_LT(_sim->Count("esx-comment-ping", "soap:MiB"), 8);
   for (const char* step : kCheckSteps) {
      EXPECT_EQ(1, _sim->Count("esx-chunks", std::string("soap:request:") + step)) << step;
   }
   EXPECT_GT(_sim->Count("esx-chunks", "soap:chunk"), 4 * kPadBytes);
   // The ticket's answer was asked for: the first two were read whole.
   EXPECT_EQ(1, _sim->Count("esx-refs-type", "soap:request:KopiSystemManagement"));
   for (const auto& host : refused) {
      SCOPED_TRACE(host.name);
      const std::string outcome = Outcome(host.name);
      EXPECT_NE(0u, outcome.rfind("not one result line", 0)) << outcome;
      EXPECT_NE(std::string::npos, outcome.find(host.failure)) << outcome;
      EXPECT_NE(std::string::npos, Page(host.name).find("Host not checked"));
      EXPECT_LT(_sim->Count(host.name, "soap:MiB"), host.maxMiB);
   }
#ifndef TREVALO_SANITIZER_BUILD
   // About 70 MiB.
   EXPECT_LT(result.maxRssKb, 200L * 1024) << result.maxRssKb << " KiB";
#endif
   ExpectACleanReport();
}

// A ping whose answer trickles holds a thread and a connection while its
// answer is read, and no longer than its host's check: with two hosts
// checked at once and four I/O threads, six hosts whose pings trickle and
// the clean hosts after them are all checked. (When a ping's read outlived
// its check, the first four held the I/O threads for the rest of the run,
// and every later host failed with "Operation timed out" without its
// calls being answered.)
TEST_F(ToolOnSimulatedHosts, TricklingPingsHoldNoThreadPastTheirHostsCheck) {
   std::string setup = R"({"hosts": [)";
   for (int i = 0; i < 6; i++) {
      _names.push_back("esx-ping-" + std::to_string(i));
      setup += R"({"name": "esx-ping-)" + std::to_string(i) +
               R"(", "faults": {"soap:service": {"dripMs": 200}}}, )";
   }
   _names.insert(_names.end(), {"esx-clean", "esx-clean2"});
   Start(setup + R"({"name": "esx-clean", "findings": [3]}, {"name": "esx-clean2"}]})");
   WriteConfig("info", kTightSoapBounds,
               "    <threadPool><TaskMax>2</TaskMax><IoMax>4</IoMax></threadPool>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (const std::string& name : _names) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   for (int i = 0; i < 6; i++) {
      const std::string name = "esx-ping-" + std::to_string(i);
      // Its ping went out, and its answer (119 bytes, 24 s) was never read
      // whole.
      EXPECT_GE(_sim->Count(name, "soap:request:service"), 1) << name;
      EXPECT_LT(_sim->Count(name, "soap:drip"), 100) << name;
   }
   EXPECT_NE(std::string::npos, Page("esx-clean").find("Finding 3"));
   ExpectACleanReport();
}

// Twelve silent hosts, more than there are task threads (TaskMax, 10), so
// that every task thread waits on one while the others wait their turn: the
// read time-out (5 s) ends each of them, far below the blocking time-out
// (120 s), and the clean hosts behind them are checked.
TEST_F(ToolOnSimulatedHosts, TheReadTimeOutEndsSilentHostsWhileEveryTaskThreadWaits) {
   constexpr int kSilent = 12;
   Start(Fleet(kSilent + 2, [](int i) {
      return i < kSilent ? R"(, "faults": {"soap:RetrieveServiceContent": "silence"})" : "";
   }));
   WriteConfig("info",
               "  <morvik><soapStubAdapter><blockingTimeoutSeconds>120</blockingTimeoutSeconds>"
               "</soapStubAdapter></morvik>\n",
               "    <http><defaultClientReadTimeoutSeconds>5</defaultClientReadTimeoutSeconds>"
               "</http>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (int i = 0; i < kSilent + 2; i++) {
      const std::string& name = _names[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(i < kSilent ? "Operation timed out" : "Done", Outcome(name));
      EXPECT_EQ(1, _sim->Count(name, "soap:request:RetrieveServiceContent"));
   }
   // Each silent host's stream was closed by the read time-out, none left
   // to the blocking time-out: the lines of the closes name the streams'
   // far ends.
   std::string closes;
   std::istringstream lines(_log);
   for (std::string line; std::getline(lines, line);) {
      if (line.find("Reading additional bytes from the stream timed out : Read timeout after "
                    "approximately 10000ms. Closing stream") != std::string::npos) {
         closes += line + "\n";
      }
   }
   for (int i = 0; i < kSilent; i++) {
      const TrevaloTesting::SimHost& host = _sim->Host(_names[i]);
      EXPECT_EQ(1, Occurrences(closes, ", <TCP '" + host.address + ":" +
                                           std::to_string(host.soapPort) + "'>"))
          << host.name << "\n"
          << closes;
   }
}

// The ping's timers hold while every task thread checks a host (two task
// threads, six hosts): each host's agent runs until its host has had three
// more pings (one a second), within the host's time limit (30 s). An honest
// host's pings keep coming through its agent's run, so it is done; a host
// whose pings are never answered cannot end its agent so, and fails at the
// ping time-out (5 s) instead. (As task work, the timers waited behind the
// checks: no ping came while the agents ran, and every host's agent ran
// into its time limit.)
TEST_F(ToolOnSimulatedHosts, ThePingsTimersHoldWhileEveryTaskThreadChecksAHost) {
   constexpr int kHosts = 6;
   auto silent = [](int i) { return i % 2 == 0; };
   Start(Fleet(kHosts, [&](int i) {
      return std::string(R"(, "agentUntil": {"event": "soap:request:service", "more": 3})") +
             (silent(i) ? R"(, "faults": {"soap:service": "silence"})" : "");
   }));
   WriteConfig("info",
               "  <morvik><soapStubAdapter><pingIntervalSeconds>1</pingIntervalSeconds>"
               "<pingTimeoutSeconds>5</pingTimeoutSeconds></soapStubAdapter></morvik>\n",
               "    <threadPool><TaskMax>2</TaskMax></threadPool>\n");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (int i = 0; i < kHosts; i++) {
      const std::string& name = _names[i];
      SCOPED_TRACE(name);
      if (silent(i)) {
         EXPECT_EQ("Operation was canceled", Outcome(name));
         EXPECT_NE(std::string::npos, Page(name).find("Host not checked"));
      } else {
         EXPECT_EQ("Done", Outcome(name));
         // Its agent ended on the pings, not at its time limit.
         EXPECT_EQ(1, _sim->Count(name, "jex:agent"));
      }
   }
}

// Sixteen hosts checked side by side (under --tsan: without a race), each
// with the findings of its own.
TEST_F(ToolOnSimulatedHosts, SixteenHostsEachWithItsOwnFindings) {
   Start(Fleet(16, [](int i) { return R"(, "findings": [)" + std::to_string(2 + i % 6) + "]"; }));
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (int i = 0; i < 16; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ("Done", Outcome(_names[i]));
      const std::string page = Page(_names[i]);
      EXPECT_NE(std::string::npos, page.find("Finding " + std::to_string(2 + i % 6))) << page;
      EXPECT_EQ(std::string::npos, page.find("Host not checked"));
   }
   ExpectACleanReport();
}

// Descriptors follow the checks that run at once, not the hosts checked:
// 150 hosts under a limit of 128 descriptors all end done. (A host whose
// connections outlived its check held one or two descriptors for a ping
// interval or for the pool's idle time, and the hosts after the hundredth
// or so failed with "Too many open files".)
TEST_F(ToolOnSimulatedHosts, AFleetLargerThanTheDescriptorLimitIsChecked) {
   Start(Fleet(150, [](int) { return ""; }));
   TrevaloTesting::ChildResult result = RunProgram(
       {"/bin/sh", "-c", "ulimit -n 128 && exec \"$@\"", "sh", TREVALO_BINARY_DIR "/trevalo"},
       CheckOptions());
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << result.err;
   for (const std::string& name : _names) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   ExpectACleanReport();
}

// Why a data limit of limitKb would not bound a process's memory here, or
// nothing: the hard limit may be below it, or the kernel may not count the
// anonymous mappings that malloc takes for large blocks.
std::string DataLimitUnmet(rlim_t limitKb) {
   struct rlimit limit;
   if (::getrlimit(RLIMIT_DATA, &limit) != 0) {
      return "getrlimit(RLIMIT_DATA) failed";
   }
   if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limitKb * 1024) {
      return "the hard data limit, " + std::to_string(limit.rlim_max) + " bytes, is below " +
             std::to_string(limitKb) + " KiB";
   }
   const TrevaloTesting::ChildResult probe = TrevaloTesting::RunInChild([&limit, limitKb] {
      const struct rlimit lowered = {limitKb * 1024, limit.rlim_max};
      if (::setrlimit(RLIMIT_DATA, &lowered) != 0) {
         _exit(2);
      }
      void* block = ::mmap(nullptr, 2 * limitKb * 1024, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      _exit(block == MAP_FAILED ? 0 : 3);
   });
   if (probe.Exited(3)) {
      return "the data limit does not count anonymous mappings on this kernel";
   }
   if (!probe.Exited(0)) {
      return "the data-limit probe " + TrevaloTesting::DescribeEnd(probe.status);
   }
   return "";
}

// Running out of memory ends the run at once: the runtime's new-handler
// reports it and aborts without unwinding. The files that were only on
// their way to the report go all the same, and nothing else in the folder.
// 150 hosts each name the 10000 codes the catalogue describes, under a data
// limit of 80 MiB and one malloc arena of glibc (so that the data follows
// what the tool holds, not how many threads allocated): the checks take
// about 50 MiB, the report holding every host's codes well over 100 MiB. So
// the run runs out while the report reads the results, with every host's
// result fetched and the summary's temporary page made; a file of another
// program's and an earlier run's summary beside them stay as they were.
// What the folder saw on the way shows the run ran out there; where it ran
// out elsewhere (another allocator's or kernel's accounting), the test
// fails saying where, and where the limit cannot hold it skips.
TEST_F(ToolOnSimulatedHosts, RunningOutOfMemoryLeavesNoFetchedFileOrTemporaryPage) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "the sanitizers' allocators do not keep to a data limit";
#endif
#ifndef __GLIBC__
   GTEST_SKIP() << "the bound of malloc's arenas (MALLOC_ARENA_MAX) is glibc's";
#endif
   constexpr rlim_t kDataLimitKb = 81920;
   const std::string unmet = DataLimitUnmet(kDataLimitKb);
   if (!unmet.empty()) {
      GTEST_SKIP() << unmet;
   }
   Start(Fleet(150, [](int) { return R"(, "findingRange": [1, 10000])"; }));
   std::ofstream(_dir / "work/locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt",
                 std::ios::app)
       << "Error.total=10000\n";
   const std::string report = _dir / "report";
   TrevaloTesting::WriteWholeFile(report + "/notes.txt", "not the tool's\n");
   TrevaloTesting::WriteWholeFile(report + "/Tamsic-Sondrel-Results.html", "earlier run\n");

   TrevaloTesting::FolderWatch watch(report);
   ASSERT_EQ("", watch.Error());
   // GLIBC_TUNABLES overrides MALLOC_ARENA_MAX: a caller's would undo the
   // bound.
   TrevaloTesting::ChildResult result =
       RunProgram({"/bin/sh", "-c",
                   "export MALLOC_ARENA_MAX=1 GLIBC_TUNABLES=glibc.malloc.arena_max=1; ulimit -d " +
                       std::to_string(kDataLimitKb) + " && exec \"$@\"",
                   "sh", TREVALO_BINARY_DIR "/trevalo"},
                  CheckOptions());
   SKIP_WITHOUT_NAMESPACE(result);
   const TrevaloTesting::FolderWatch::Events seen = watch.Take();
   ASSERT_EQ("", seen.error);

   // Where the run ran out, when not in its report as meant.
   int fetched = 0;
   int temporaryPages = 0;
   for (const std::string& name : seen.made) {
      const std::string suffix = "-sondrel-results";
      fetched += name.size() > suffix.size() &&
                 name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      temporaryPages += name.rfind(".Tamsic-page-", 0) == 0;
   }
   std::string elsewhere;
   if (!result.Exited(128 + SIGABRT) && !result.KilledBy(SIGABRT)) {
      elsewhere = "it did not abort: it " + TrevaloTesting::DescribeEnd(result.status);
   } else if (_log.find("Unable to allocate memory") == std::string::npos &&
              result.err.find("Unable to allocate memory") == std::string::npos) {
      // Where it runs out early, the log file may lose its last lines in
      // the abort; the panic's standard error keeps the line.
      elsewhere = "it aborted, but not for want of memory";
   } else if (fetched < 150) {
      elsewhere = "it ran out before the checks ended, after " + std::to_string(fetched) +
                  " of 150 result files were made";
   } else if (temporaryPages == 0) {
      elsewhere = "it ran out before the report made its temporary page";
   } else if (!seen.renamed.empty()) {
      elsewhere =
          "it ran out after " + std::to_string(seen.renamed.size()) + " pages were put in place";
   }
   ASSERT_EQ("", elsewhere) << "The run is meant to run out of memory while its report reads "
                               "the results (glibc's malloc, one arena, a data limit of "
                            << kDataLimitKb << " KiB).\n"
                            << result.err << "\n"
                            << _log.substr(_log.size() > 4000 ? _log.size() - 4000 : 0);
   EXPECT_NE(std::string::npos, _log.find("Unable to allocate memory")) << result.err;
   for (const std::string& name : _names) {
      ASSERT_EQ(1, _sim->Count(name, "kopi:get:sent")) << name;
   }
   std::set<std::string> left;
   for (const auto& entry : std::filesystem::directory_iterator(report)) {
      left.insert(entry.path().filename().string());
   }
   EXPECT_EQ((std::set<std::string>{"Tamsic-Sondrel-Results.html", "notes.txt"}), left);
   EXPECT_EQ("earlier run\n",
             TrevaloTesting::ReadWholeFile(report + "/Tamsic-Sondrel-Results.html"));
   EXPECT_EQ("not the tool's\n", TrevaloTesting::ReadWholeFile(report + "/notes.txt"));
}

// The default pool checks TaskMax (10) hosts at once, and no more: of twelve
// hosts whose agents each run a while, the simulated hosts saw ten agents
// running at the same time. (The tests' configuration leaves the child
// reaper off, whose loop would hold one of the ten task threads.)
TEST_F(ToolOnSimulatedHosts, TaskMaxHostsAreCheckedAtOnce) {
   Start(Fleet(12, [](int) { return R"(, "agentSeconds": 4)"; }));
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (const std::string& name : _names) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   EXPECT_EQ(10, _sim->AgentsAtOnce());
}

// Without a client SSL context no host hears from the tool at all.
TEST_F(ToolOnSimulatedHosts, WithoutAClientContextNoHostHearsFromTheTool) {
   _names = {"esx-a", "esx-b"};
   Start(R"({"hosts": [{"name": "esx-a"}, {"name": "esx-b"}]})");
   PairTheKeyWithAnotherCertificate();
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   EXPECT_TRUE(result.Exited(255)) << result.status << "\n" << _log;
   EXPECT_NE(_log.find("No client SSL context"), std::string::npos) << _log;
   for (const std::string& name : _names) {
      EXPECT_EQ(0, _sim->Count(name, "soap:connection")) << name;
      EXPECT_EQ(0, _sim->Count(name, "authd:connection")) << name;
   }
   EXPECT_TRUE(std::filesystem::is_empty(_dir / "report"));
}

// The agent and its signature come from a working folder others may write
// into: a link planted at either name (to a root-only key, say), a pipe, or
// a missing file ends the run with 255 before any host hears from the
// tool, and nothing is read through the link.
TEST_F(ToolOnSimulatedHosts, AMissingOrRefusedAgentEndsTheRunBeforeAnyHost) {
   _names = {"esx-a"};
   Start(R"({"hosts": [{"name": "esx-a"}]})");
   const std::string key = _dir / "rui.key";
   std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nnot for hosts\n";
   ASSERT_EQ(0, ::chmod(key.c_str(), 0600));
   const struct {
      const char* file;
      std::function<void(const std::string&)> plant;
      const char* logged;
   } cases[] = {
       {"tamsic-sondrel", [&](const std::string& path) { std::filesystem::create_symlink(key, path); },
        "Refusing the check agent file ./tamsic-sondrel: it is a link, not a regular file."},
       {"tamsic-sondrel.sig",
        [&](const std::string& path) { std::filesystem::create_symlink(key, path); },
        "Refusing the check agent file ./tamsic-sondrel.sig: it is a link, not a regular file."},
       {"tamsic-sondrel", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
        "Refusing the check agent file ./tamsic-sondrel: it is not a regular file."},
       {"tamsic-sondrel.sig", [](const std::string&) {},
        "The check agent file ./tamsic-sondrel.sig is missing from the working folder."},
   };
   for (const auto& c : cases) {
      ExpectThePlantRefused(c.file, c.plant, c.logged);
   }
   ExpectNoContactWith("esx-a");
}

// The catalogue and the style sheets come from the same working folder as
// the agent: a link planted at one of their names (to a root-only key, or
// to /dev/zero), a pipe, a file or a line past its bound, or a missing
// sheet ends the run with 255 before any host hears from the tool, and
// the line says which file and why. (Each run has an address-space limit,
// so that a tool that read /dev/zero would end soon.)
TEST_F(ToolOnSimulatedHosts, ARefusedCatalogueOrStyleSheetEndsTheRunBeforeAnyHost) {
   _names = {"esx-a"};
   Start(R"({"hosts": [{"name": "esx-a"}]})");
   const std::string key = _dir / "rui.key";
   std::ofstream(key) << "-----BEGIN PRIVATE KEY-----\nnot for pages\n";
   ASSERT_EQ(0, ::chmod(key.c_str(), 0600));
   const std::string catalogue = "locale/en_us/Tamsic-sondrel-error-descriptions-en_us.txt";
   const std::string refusedCatalogue = "Refusing the message catalogue ./" + catalogue;
   auto linkTo = [](const std::string& target) {
      return [target](const std::string& path) { std::filesystem::create_symlink(target, path); };
   };
   auto fileOf = [](const std::string& content) {
      return [content](const std::string& path) { TrevaloTesting::WriteWholeFile(path, content); };
   };
   const struct {
      std::string file;
      std::function<void(const std::string&)> plant;
      std::string logged;
   } cases[] = {
       {catalogue, linkTo(key), refusedCatalogue + ": it is a link, not a regular file."},
       {catalogue, linkTo("/dev/zero"), refusedCatalogue + ": it is a link, not a regular file."},
       {"Tamsic-sondrel-report-template.css", linkTo(key),
        "Refusing the style sheet ./Tamsic-sondrel-report-template.css: it is a link, not a "
        "regular file."},
       {"Tamsic-sondrel-host-report-template.css",
        [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
        "Refusing the style sheet ./Tamsic-sondrel-host-report-template.css: it is not a regular "
        "file."},
       {catalogue, fileOf(std::string((4 << 20) + 1, '\n')),
        refusedCatalogue + ": it is longer than 4194304 bytes."},
       {catalogue, fileOf("Title=T\n" + std::string((64 << 10) + 1, 'x') + "\n"),
        refusedCatalogue + ": a line of it is longer than 65536 bytes."},
       {"Tamsic-sondrel-host-report-template.css", [](const std::string&) {},
        "Cannot load CSS from " + std::filesystem::canonical(_dir / "work").string() +
            "/.//Tamsic-sondrel-host-report-template.css."},
   };
   for (const auto& c : cases) {
      ExpectThePlantRefused(c.file, c.plant, c.logged);
   }
   ExpectNoContactWith("esx-a");
}

// Hosts whose result files name millions of distinct codes the catalogue
// does not describe (54 MB each, within the fetch's bound): each page
// shows the described codes and counts the others up to the bound, and the
// run ends with its report in bounded memory. (Every host's codes were
// kept until the summary: about 45 bytes a code, 270 MB a host here.)
TEST_F(ToolOnSimulatedHosts, ResultFilesFloodedWithCodesCostABoundedAmount) {
   _names = {"esx-clean", "esx-flood", "esx-flood2"};
   Start(R"({"hosts": [
      {"name": "esx-clean", "findings": [3]},
      {"name": "esx-flood", "findings": [2], "findingRange": [1000000, 6000000]},
      {"name": "esx-flood2", "findingRange": [1000000, 6000000]}]})");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   for (const std::string& name : _names) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   const std::string counted = "<td class=\"tblData\">";
   EXPECT_NE(std::string::npos, Page("esx-clean").find(counted + "1</td>"));
   const std::string flood = Page("esx-flood");
   EXPECT_NE(std::string::npos, flood.find("Finding 2")) << flood.substr(0, 4000);
   EXPECT_NE(std::string::npos, flood.find(counted + "1001+</td>")) << flood.substr(0, 4000);
   EXPECT_NE(std::string::npos, Page("esx-flood2").find(counted + "1000+</td>"));
   EXPECT_EQ(2, Occurrences(_log, "] ParseFile stopped counting on file ")) << _log;
#ifndef TREVALO_SANITIZER_BUILD
   EXPECT_LT(result.maxRssKb, 200L * 1024) << result.maxRssKb << " KiB";
#endif
   ExpectACleanReport();
}

// A name from the database with a carriage return, escape sequences, a
// bell, a backspace and a delete, and one with C1 controls (CSI, OSC, NEL,
// DCS): its pages show each as an escape, its files take the id form with
// them percent-encoded, and no control character reaches a file name or,
// but the pages' own tabs and line feeds, a page. A plain name keeps its
// file names.
TEST_F(ToolOnSimulatedHosts, ControlCharactersOfANameAreEscapedInPagesAndFileNames) {
   _names = {"esx-ctl", "esx-plain", "esx-c1"};
   Start(R"({"hosts": [{"name": "esx-ctl", "findings": [2]}, {"name": "esx-plain",
      "findings": [3]}, {"name": "esx-c1", "findings": [4]}]})",
         "{}",
         "UPDATE qor_entity SET name = E'esx\\r\\x1b[2J\\x07\\x08\\x7f-ctl' WHERE id = 100; "
         "UPDATE qor_host SET product_fullname = E'Hyper\\x1b[0mvisor\\t7' WHERE id = 100; "
         "UPDATE qor_entity SET name = E'c1-csi\\u009b2J\\u009d0;t\\u0085\\u0090' WHERE id = 102; "
         "UPDATE qor_host SET product_fullname = E'Hyper\\u009b0mvisor \\u0159' WHERE id = 102;");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   // C0 and DEL, and C1 in UTF-8 (0xC2, then 0x80..0x9F).
   auto firstControl = [](const std::string& text, bool pageLayout) {
      for (size_t i = 0; i < text.size(); i++) {
         const unsigned char byte = static_cast<unsigned char>(text[i]);
         const bool layout = pageLayout && (text[i] == '\t' || text[i] == '\n');
         if ((byte < 0x20 && !layout) || byte == 0x7F ||
             (byte == 0xC2 && i + 1 < text.size() &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            return i;
         }
      }
      return std::string::npos;
   };
   const std::string out = _dir / "report";
   const std::set<std::string> expected = {
       "Tamsic-Sondrel-Results.html", "esx%0D%1B[2J%07%08%7F-ctl-100-sondrel-results.html",
       "esx-plain-sondrel-results.html",
       "c1-csi%C2%9B2J%C2%9D0;t%C2%85%C2%90-102-sondrel-results.html"};
   std::set<std::string> written;
   for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      written.insert(name);
      EXPECT_EQ(std::string::npos, firstControl(name, false)) << name;
      const std::string page = TrevaloTesting::ReadWholeFile(entry.path());
      const size_t raw = firstControl(page, true);
      EXPECT_EQ(std::string::npos, raw) << entry.path() << " at " << raw;
   }
   EXPECT_EQ(expected, written);
   const std::string shown = "esx\\x0D\\x1B[2J\\x07\\x08\\x7F-ctl";
   const std::string shownC1 = "c1-csi\\x9B2J\\x9D0;t\\x85\\x90";
   const std::string summary = TrevaloTesting::ReadWholeFile(out + "/Tamsic-Sondrel-Results.html");
   for (const std::string& name : {shown, shownC1}) {
      EXPECT_NE(std::string::npos, summary.find("target=\"_blank\">" + name + "</a></td>"))
          << summary;
   }
   const std::string page = Page("esx%0D%1B[2J%07%08%7F-ctl-100");
   EXPECT_NE(std::string::npos, page.find("<h2>Results:" + shown + "</h2>")) << page;
   EXPECT_NE(std::string::npos, page.find(">Hyper\\x1B[0mvisor\\x097</td>")) << page;
   const std::string pageC1 = Page("c1-csi%C2%9B2J%C2%9D0;t%C2%85%C2%90-102");
   EXPECT_NE(std::string::npos, pageC1.find("<h2>Results:" + shownC1 + "</h2>")) << pageC1;
   EXPECT_NE(std::string::npos, pageC1.find(">Hyper\\x9B0mvisor \xC5\x99</td>")) << pageC1;
   ExpectACleanReport();
}

// Every file, link, pipe and folder below dir but its report and log
// folders: its kind, its name, and a file's SHA-256 or a link's target.
std::string TreeChecksums(const std::string& dir) {
   int status = -1;
   const std::string listing = TrevaloTesting::RunCommand(
       "cd '" + dir + "' && find . \\( -path ./report -o -path ./log \\) -prune -o -printf "
       "'%y %p %l\\n' | LC_ALL=C sort && find . \\( -path ./report -o -path ./log \\) -prune -o "
       "-type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum",
       status);
   return status == 0 ? listing : "(find failed)\n" + listing;
}

// A check run with every plant a shared output folder, working folder and
// program folder may hold, over hosts that fail in each way a host can (the
// hostile answers included), ends with its report: one row per host, each
// planted entry refused where it stands, and nothing outside the output
// folder changed. The tool runs as a copy in a folder beside OpenSSL
// libraries that end any process that loads them.
TEST_F(ToolOnSimulatedHosts, ARunOverEveryPlantAndFaultEndsWithItsReport) {
   _names = {"esx-find", "esx-login",  "esx-cert",     "esx-prep",    "esx-drop",
             "esx-put",  "esx-none",   "esx-anon",     "esx-junk",    "esx-link",
             "esx-hard", "esx-fifo",   "esx-pagelink", "esx-pagedir", "esx-ticket",
             "esx-folder", "esx-relative", "esx-latin", "esx-nl"};
   std::string many;
   for (int code = 1000; code < 13000; code++) {
      many += (many.empty() ? "" : ", ") + std::to_string(code);
   }
   const std::string stored = Qor_MungePassword("caf\xe9-latin1");
   std::string storedJson;
   for (char c : stored) {
      if (c == '"' || c == '\\') storedJson += '\\';
      storedJson += c;
   }
   Start(std::string(R"({"hosts": [
      {"name": "esx-find", "findings": [3, 7]},)") + kFailingHosts + R"(,
      {"name": "esx-junk", "findings": [4], "faults": {"agent": "garbage"}},
      {"name": "esx-link", "findings": [5]},
      {"name": "esx-hard", "findings": [2]},
      {"name": "esx-fifo", "findings": [)" + many + R"(]},
      {"name": "esx-pagelink", "findings": [5]},
      {"name": "esx-pagedir", "findings": [6]},
      {"name": "esx-ticket", "faults": {"soap:KopiSystemManagement": {"content":
          "<returnval><sessionId>t&#13;&#10;PROXY evil&#13;&#10;SESSION 52bb</sessionId></returnval>"}}},
      {"name": "esx-folder", "faults": {"soap:PrepareToUpgrade": {"content": "<returnval></returnval>"}}},
      {"name": "esx-relative", "faults": {"soap:PrepareToUpgrade":
          {"content": "<returnval>var/tmp/upgrade-9</returnval>"}}},
      {"name": "esx-latin"},
      {"name": "esx-nl", "findings": [2]}]})",
         std::string("{") + kFailingHostRows + R"(,
             "esx-latin": {"stored": ")" + storedJson + R"("}})",
         "UPDATE qor_entity SET name = E'esx-nl\\n999, forged.dns, 10.6.6.6, forged' "
         "WHERE id = 118;");
   WriteConfig("trivia");

   // What others put into the output folder.
   const std::string out = _dir / "report";
   auto victim = [&](const std::string& name) {
      const std::string path = _dir / name;
      std::ofstream(path) << "keep " << name << "\n";
      return path;
   };
   std::filesystem::create_symlink(victim("victim-link"), out + "/esx-link-sondrel-results");
   std::filesystem::create_hard_link(victim("victim-hard"), out + "/esx-hard-sondrel-results");
   ASSERT_EQ(0, ::mkfifo((out + "/esx-fifo-sondrel-results").c_str(), 0666));
   std::filesystem::create_symlink(victim("victim-page"),
                                   out + "/esx-pagelink-sondrel-results.html");
   std::filesystem::create_directory(out + "/esx-pagedir-sondrel-results.html");
   const std::string program = ProgramBesidePlantedOpenssl(_dir / "shared");
   // A reader on the pipe takes whatever would be written into it.
   std::atomic<bool> stop{false};
   std::atomic<size_t> piped{0};
   std::thread reader([&] {
      int fd = ::open((out + "/esx-fifo-sondrel-results").c_str(), O_RDONLY | O_NONBLOCK);
      char buffer[4096];
      while (!stop) {
         ssize_t n = ::read(fd, buffer, sizeof buffer);
         if (n > 0) piped += static_cast<size_t>(n); else usleep(2000);
      }
      ::close(fd);
   });

   const std::string before = TreeChecksums(_dir.Path());
   TrevaloTesting::ChildResult result = RunProgram({program}, CheckOptions());
   stop = true;
   reader.join();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;
   EXPECT_EQ(before, TreeChecksums(_dir.Path()));
   EXPECT_EQ(0u, piped.load());

   const std::string refused = "Refusing to make a file where an entry already stands : " + out;
   EXPECT_EQ(refused + "/esx-link-sondrel-results", Outcome("esx-link"));
   EXPECT_EQ(refused + "/esx-hard-sondrel-results", Outcome("esx-hard"));
   EXPECT_EQ(refused + "/esx-fifo-sondrel-results", Outcome("esx-fifo"));
   EXPECT_EQ("Host esx-ticket: the file-service ticket's session id holds control characters.",
             Outcome("esx-ticket"));
   EXPECT_EQ("Host esx-folder: the upgrade folder it named is not an absolute path.",
             Outcome("esx-folder"));
   EXPECT_EQ("Host esx-relative: the upgrade folder it named is not an absolute path.",
             Outcome("esx-relative"));
   EXPECT_EQ("The decrypted password is not valid UTF-8", Outcome("esx-latin"));
   for (const char* name : {"esx-find", "esx-junk", "esx-pagelink", "esx-pagedir"}) {
      EXPECT_EQ("Done", Outcome(name)) << name;
   }
   EXPECT_EQ(0, _sim->Count("esx-ticket", "authd:connection"));
   EXPECT_EQ(0, _sim->Count("esx-folder", "kopi:put"));
   EXPECT_EQ(0, _sim->Count("esx-latin", "soap:connection"));

   // One row per host; the planted pages' hosts say theirs are missing.
   const std::string summary = TrevaloTesting::ReadWholeFile(out + "/Tamsic-Sondrel-Results.html");
   EXPECT_EQ(static_cast<int>(_names.size()), Occurrences(summary, "<td class=\"hostname\">"))
       << summary;
   for (const std::string& name : _names) {
      if (name == "esx-nl") continue;
      const std::string cell = name == "esx-pagelink" || name == "esx-pagedir"
                                   ? ">" + name + " (its page could not be written)</td>"
                                   : ">" + name + "</a></td>";
      EXPECT_EQ(1, Occurrences(summary, cell)) << name;
   }
   EXPECT_EQ(1, Occurrences(summary, ">esx-nl\\x0A999, forged.dns, 10.6.6.6, forged</a></td>"))
       << summary;
   EXPECT_EQ(1, Occurrences(
                    _log, "] The page of host esx-pagelink could not be written: Refusing"));
   EXPECT_TRUE(std::filesystem::is_directory(out + "/esx-pagedir-sondrel-results.html"));
   EXPECT_TRUE(std::filesystem::is_symlink(out + "/esx-pagelink-sondrel-results.html"));
   // No fetched result file is left; the planted entries stay as they were.
   for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 16 && name.compare(name.size() - 16, 16, "-sondrel-results") == 0) {
         EXPECT_NE(std::string::npos, std::string("esx-link esx-hard esx-fifo")
                                          .find(name.substr(0, name.size() - 16)))
             << "a fetched result file was left: " << name;
      } else if (entry.is_regular_file() && !entry.is_symlink()) {
         EXPECT_EQ("", TrevaloTesting::XmllintHtml(entry.path().string())) << name;
      }
   }
   for (const std::string& secret : {_env.password, std::string("secret"),
                                     std::string("not-the-hosts"), std::string("jex_session")}) {
      EXPECT_EQ(_log.find(secret), std::string::npos) << secret;
   }
}

// Names from the database reach the log as text, never as control
// characters: a host named with a carriage return cannot forge a "Done"
// line on the administrator's terminal, nor one whose name or DNS name
// holds escape sequences clear it or set its title (the DNS name comes back
// in the failed verification's message). A stored password that decrypts
// to "P", a NUL and more fails its host before the host is contacted,
// although the host's password is "P".
TEST_F(ToolOnSimulatedHosts, ControlCharactersOfNamesNeverReachTheLogRaw) {
   _names = {"esx-cr", "esx-esc", "esx-nul"};
   Start(R"({"hosts": [{"name": "esx-cr", "findings": [2]}, {"name": "esx-esc"},
                       {"name": "esx-nul", "password": "P"}]})",
         R"({"esx-esc": {"dnsName": "esx-esc\u001b]0;owned\u0007\u001b[2J\u001b[H",
                         "thumbprint": "wrong"},
             "esx-nul": {"password": "P\u0000tail"}})",
         "UPDATE qor_entity SET name = E'esx-cr\\rDone with host forged-by-cr.' WHERE id = 100;"
         "UPDATE qor_entity SET name = E'esx-esc\\x1b[2J\\x07\\x08\\x7f' WHERE id = 101;");
   WriteConfig("trivia");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log;

   std::string controls(1, '\0');
   for (char c = 1; c < 0x20; c++) {
      if (c != '\n' && c != '\t') controls += c;
   }
   controls += '\x7f';
   const size_t raw = _log.find_first_of(controls);
   EXPECT_EQ(std::string::npos, raw) << "a raw control character in:\n"
                                     << _log.substr(raw < 200 ? 0 : raw - 200, 400);
   // Every line is the file's section line, a record's header line or a
   // continuation of one.
   const std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* \[.*)");
   std::istringstream lines(_log);
   for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, record) || line.rfind("--> ", 0) == 0 ||
                  line.rfind("Section for ", 0) == 0)
          << line;
   }
   // The forged text stands only behind its rendered carriage return, or
   // its percent form in the result file's name.
   EXPECT_NE(std::string::npos, _log.find("host esx-cr\\x0dDone with host forged-by-cr.")) << _log;
   EXPECT_EQ(Occurrences(_log, "\\x0dDone with host forged-by-cr.") +
                 Occurrences(_log, "%0DDone with host forged-by-cr."),
             Occurrences(_log, "Done with host forged-by-cr."));
   EXPECT_NE(std::string::npos, _log.find("Error from host esx-esc\\x1b[2J\\x07\\x08\\x7f: "))
       << _log;
   EXPECT_NE(std::string::npos, _log.find("esx-esc\\x1b]0;owned\\x07\\x1b[2J\\x1b[H")) << _log;

   EXPECT_EQ("The decrypted password holds a NUL character", Outcome("esx-nul"));
   EXPECT_EQ(0, _sim->Count("esx-nul", "soap:connection"));
}

// Hosts whose answers hold long texts, beside two clean ones, at the
// verbose level: an xsi:type of 16 KiB that names no type (start tags have
// a bound of their own), and upgrade folders of 4 MiB (the most a text may hold). Every host keeps
// its result line, the folders are refused by their length, and the log
// stays far below its rotation size (10 MiB). (With the texts quoted whole,
// each folder took a log line of its length, and the rotations deleted result
// lines.)
TEST_F(ToolOnSimulatedHosts, LongTextsOfHostsAddABoundedAmountToTheLog) {
   constexpr int kEach = 4;
   const std::string type(16 * 1024, 't');
   std::string setup = R"({"hosts": [{"name": "esx-clean-0"}, {"name": "esx-clean-1"})";
   _names = {"esx-clean-0", "esx-clean-1"};
   for (int i = 0; i < kEach; i++) {
      const std::string n = std::to_string(i);
      _names.push_back("esx-type-" + n);
      _names.push_back("esx-folder-" + n);
      setup += R"(, {"name": "esx-type-)" + n + R"(", "faults": {"soap:RetrieveServiceContent": )"
               R"({"content": "<returnval xsi:type=\")" + type + R"(\"/>"}}})";
      setup += R"(, {"name": "esx-folder-)" + n +
               R"(", "faults": {"soap:PrepareToUpgrade": {"huge": {"kind": "text", "bytes": )"
               R"(4194304}}}})";
   }
   Start(setup + "]}");
   WriteConfig("verbose");
   TrevaloTesting::ChildResult result = CheckSimulated();
   SKIP_WITHOUT_NAMESPACE(result);
   ASSERT_TRUE(result.Exited(0)) << result.status << "\n" << _log.substr(0, 20000);

   EXPECT_EQ("Done", Outcome("esx-clean-0"));
   EXPECT_EQ("Done", Outcome("esx-clean-1"));
   const std::string quotedType = std::string(256, 't') + "... (16384 bytes in all)";
   for (int i = 0; i < kEach; i++) {
      const std::string typeHost = "esx-type-" + std::to_string(i);
      const std::string folderHost = "esx-folder-" + std::to_string(i);
      EXPECT_EQ("", Outcome(typeHost));
      EXPECT_EQ(0u, ErrorText(typeHost).find("\n--> Unable to find specified dynamic type \"" +
                                             quotedType + "\"\n--> Specified dynamic type " +
                                             quotedType + " is not a DataObject type."))
          << ErrorText(typeHost).substr(0, 2000);
      EXPECT_EQ("Host " + folderHost +
                    ": the upgrade folder it named is 4194304 bytes long, "
                    "longer than any path (at most 4095 bytes).",
                Outcome(folderHost));
      EXPECT_EQ(1, Occurrences(_log, "Host " + folderHost + " has result in " +
                                         std::string(256, 'x') + "... (4194304 bytes in all)\n"));
      EXPECT_EQ(0, _sim->Count(folderHost, "authd:connection"));
   }
   EXPECT_LT(_log.size(), 128u * 1024) << _log.substr(0, 20000);
}

// Exceptions of every kind that leave the steps end in one error line and
// the failure status; none reaches std::terminate.
TEST(RunGuarded, EveryExceptionEndsInALoggedFailure) {
   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   if (!GetToolLogger()) {
      Fundix::Ref<Fundix::Service::Logger> logger;
      Fundix::Service::GetDefaultLogger()->GetLogger("Trevalo", 0, logger);
      SetToolLogger(logger);
   }
   struct Case {
      std::function<int()> steps;
      const char* logged;
   };
   const Case cases[] = {
       {[] { return 0; }, nullptr},
       {[]() -> int { throw TamRootError(7, "database gone", "detail"); }, "Exiting with error."},
       {[]() -> int { throw Fundix::Exception("Output directory doesn't exist."); },
        "Exiting with error: Output directory doesn't exist."},
       {[]() -> int { throw std::runtime_error("out of luck"); },
        "Exiting with error: out of luck"},
       {[]() -> int { throw 42; }, "Exiting with error: unknown exception"},
   };
   for (const Case& c : cases) {
      int status = RunGuarded(c.steps);
      std::string records = capture->Records();
      if (c.logged == nullptr) {
         EXPECT_EQ(status, 0);
         EXPECT_EQ(records, "");
      } else {
         EXPECT_EQ(status, -1);
         EXPECT_EQ(records, std::string("[error] ") + c.logged + "\n");
      }
      capture = std::make_unique<TrevaloTesting::LogCapture>();
   }
}

}  // namespace
}  // namespace Trevalo
