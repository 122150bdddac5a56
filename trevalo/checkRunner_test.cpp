// The check runner on the test application's thread pool, with fake host
// checks behind the worker's interface.
#include "trevalo/checkRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "testing/logCapture.h"
#include "testing/report/reportFixture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace Trevalo {
namespace {

Fundix::Ref<Fundix::Service::Logger> ToolLogger() {
   return Fundix::Ref<Fundix::Service::Logger>(Fundix::Service::GetDefaultLogger());
}

HostList MakeHosts(int count) {
   HostList hosts;
   for (int i = 1; i <= count; ++i) {
      Fundix::Ref<HostInfo> host(new HostInfo);
      host->id = std::to_string(i);
      host->name = "host-" + std::to_string(i);
      hosts.push_back(host);
   }
   return hosts;
}

// A check that runs a scripted body and, when it returns, "fetched" the
// result file the worker would have.
class FakeCheck : public HostCheck {
public:
   FakeCheck(std::function<void()> body, std::string resultPath)
       : _body(std::move(body)), _pendingPath(std::move(resultPath)) {}
   void Check() override {
      _body();
      _resultPath = _pendingPath;
   }
   const std::string& GetResultPath() const override { return _resultPath; }

private:
   std::function<void()> _body;
   std::string _pendingPath;
   std::string _resultPath;
};

// Makes FakeChecks from a body per host id (a host without one succeeds)
// and records what each check was made with. Used from the pool threads.
class FakeChecks {
public:
   std::map<std::string, std::function<void()>> bodies;
   // Thrown by the factory itself for these ids.
   std::set<std::string> failToMake;

   HostCheckFactory Factory() {
      return [this](const Fundix::Ref<Fundix::Service::Logger>& logger,
                    const Fundix::Ref<HostInfo>& host, const std::string& outputDir,
                    const std::string& fileName) {
         {
            std::lock_guard<std::mutex> lock(_mutex);
            _made.push_back(host->id);
            _loggers.insert(logger.Get());
            _outputDirs.insert(outputDir);
            _fileNames[host->id] = fileName;
         }
         if (failToMake.count(host->id) != 0) {
            throw std::runtime_error("no worker for " + host->name);
         }
         auto body = bodies.find(host->id);
         return std::unique_ptr<HostCheck>(
             new FakeCheck(body == bodies.end() ? std::function<void()>([] {}) : body->second,
                           outputDir + "/" + fileName + "-sondrel-results"));
      };
   }
   std::vector<std::string> Made() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _made;
   }
   std::set<Fundix::Service::Logger*> Loggers() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _loggers;
   }
   std::set<std::string> OutputDirs() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _outputDirs;
   }
   std::map<std::string, std::string> FileNames() {
      std::lock_guard<std::mutex> lock(_mutex);
      return _fileNames;
   }

private:
   std::mutex _mutex;
   std::vector<std::string> _made;
   std::set<Fundix::Service::Logger*> _loggers;
   std::set<std::string> _outputDirs;
   std::map<std::string, std::string> _fileNames;  // host id -> base name
};

class CheckRunnerTest : public ::testing::Test {
protected:
   void SetUp() override { TrevaloTesting::TestAppRoot(); }

   TrevaloTesting::TempDir out;
   FakeChecks checks;
};

// Every host ends in exactly one result, whatever its check threw: seven
// with the fetched file's path, three failed with an empty one, each with
// the time its check ended.
TEST_F(CheckRunnerTest, TenHostsOfWhichThreeFailGiveTenResults) {
   checks.bodies["3"] = [] { throw Fundix::Exception("Failed to decrypt password"); };
   checks.failToMake.insert("6");
   checks.bodies["9"] = [] { throw 42; };
   const HostList hosts = MakeHosts(10);
   TrevaloTesting::LogCapture capture;

   CheckRunner runner(ToolLogger(), hosts, out.Path().c_str(), checks.Factory());
   const int64_t before = Fundix::System::DateTime::LocalNow().ToMicros();
   runner.Run();
   const int64_t after = Fundix::System::DateTime::LocalNow().ToMicros();

   const RawHostResultList& results = runner.GetResults();
   ASSERT_EQ(10u, results.size());
   std::set<std::string> ids;
   for (const Fundix::Ref<RawHostResult>& result : results) {
      const std::string& id = result->host->id;
      SCOPED_TRACE(id);
      ids.insert(id);
      const bool failed = id == "3" || id == "6" || id == "9";
      EXPECT_EQ(failed ? "" : out / (result->host->name + "-sondrel-results"), result->resultPath);
      EXPECT_LE(before, result->scanTime.ToMicros());
      EXPECT_GE(after, result->scanTime.ToMicros());
   }
   EXPECT_EQ(10u, ids.size());
   EXPECT_EQ(10u, checks.Made().size());
   EXPECT_EQ(std::set<Fundix::Service::Logger*>{Fundix::Service::GetDefaultLogger()},
             checks.Loggers());
   EXPECT_EQ(std::set<std::string>{out.Path()}, checks.OutputDirs());

   const std::string records = capture.Records();
   for (const char* line : {"[info] Done with host host-1.\n", "[info] Done with host host-10.\n",
                            "[info] Error from host host-3: Failed to decrypt password\n",
                            "[info] Error from host host-6: no worker for host-6\n",
                            "[info] Error from host host-9: an exception of an unknown type\n"}) {
      EXPECT_NE(std::string::npos, records.find(line)) << line << records;
   }
   EXPECT_EQ(std::string::npos, records.find("Done with host host-3."));
}

// A host's failure is reported by the first 4 KiB of its text and its
// length: a reason that quotes much of what a host sent cannot push other
// hosts' lines out of the log.
TEST_F(CheckRunnerTest, AFailureIsReportedByTheStartOfItsText) {
   const std::string reason = std::string(5000, 'r') + "\nand more\n" + std::string(1 << 20, 's');
   checks.bodies["1"] = [&] { throw Fundix::Exception(reason); };
   checks.bodies["2"] = [&] { throw std::runtime_error(reason); };
   checks.bodies["3"] = [] { throw Fundix::Exception(std::string(4096, 'e')); };
   TrevaloTesting::LogCapture capture;
   CheckRunner runner(ToolLogger(), MakeHosts(3), out.Path().c_str(), checks.Factory());
   runner.Run();
   const std::string records = capture.Records();
   const std::string shown =
       std::string(4096, 'r') + "... (" + std::to_string(reason.size()) + " bytes in all)\n";
   EXPECT_NE(std::string::npos, records.find("[info] Error from host host-1: " + shown));
   EXPECT_NE(std::string::npos, records.find("[info] Error from host host-2: " + shown));
   EXPECT_NE(std::string::npos,
             records.find("[info] Error from host host-3: " + std::string(4096, 'e') + "\n"));
   EXPECT_LT(records.size(), 16u * 1024);
}

// The runner holds no lock while hosts are checked: two checks that each
// wait for the other to start both finish.
TEST_F(CheckRunnerTest, HostsAreCheckedInParallel) {
   std::mutex mutex;
   std::condition_variable started;
   int running = 0;
   auto meetTheOther = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++running;
      started.notify_all();
      if (!started.wait_for(lock, std::chrono::seconds(10), [&] { return running == 2; })) {
         throw Fundix::Exception("the other check never started");
      }
   };
   checks.bodies["1"] = meetTheOther;
   checks.bodies["2"] = meetTheOther;

   CheckRunner runner(ToolLogger(), MakeHosts(2), out.Path().c_str(), checks.Factory());
   runner.Run();
   ASSERT_EQ(2u, runner.GetResults().size());
   for (const Fundix::Ref<RawHostResult>& result : runner.GetResults()) {
      EXPECT_FALSE(result->resultPath.empty()) << result->host->id;
   }
}

TEST_F(CheckRunnerTest, AMissingOrPlainOutputPathStopsBeforeAnyHost) {
   TrevaloTesting::WriteWholeFile(out / "plain", "x");
   for (const std::string& path : {out / "missing", out / "plain"}) {
      SCOPED_TRACE(path);
      CheckRunner runner(ToolLogger(), MakeHosts(3), path.c_str(), checks.Factory());
      try {
         runner.Run();
         ADD_FAILURE() << "no exception";
      } catch (const Fundix::Exception& e) {
         EXPECT_STREQ("Output directory doesn't exist.", e.what());
      }
      EXPECT_TRUE(runner.GetResults().empty());
   }
   EXPECT_TRUE(checks.Made().empty());
}

TEST_F(CheckRunnerTest, NoHostsReturnsAtOnceWithNoResults) {
   CheckRunner runner(ToolLogger(), HostList(), out.Path().c_str(), checks.Factory());
   runner.Run();
   EXPECT_TRUE(runner.GetResults().empty());
}

// A host's files are named as the report names them: a name from the
// database that is no safe file name, or that two hosts share, never
// reaches the result file's path.
TEST_F(CheckRunnerTest, ChecksGetTheReportsSafeDistinctFileNames) {
   HostList hosts = MakeHosts(4);
   auto host = hosts.begin();
   (*host++)->name = "../x";
   (*host++)->name = "dup";
   (*host++)->name = "dup";
   CheckRunner runner(ToolLogger(), hosts, out.Path().c_str(), checks.Factory());
   runner.Run();
   std::map<std::string, std::string> names = checks.FileNames();
   HostFileNameMap expected = MakeHostFileNames(hosts);
   ASSERT_EQ(4u, names.size());
   for (const Fundix::Ref<HostInfo>& each : hosts) {
      SCOPED_TRACE(each->name);
      EXPECT_EQ(expected.at(each.Get()), names.at(each->id));
      EXPECT_TRUE(IsSafeFileName(names.at(each->id)));
   }
   EXPECT_EQ("host-4", names.at("4"));
   EXPECT_NE(names.at("2"), names.at("3"));
   for (const Fundix::Ref<RawHostResult>& result : runner.GetResults()) {
      EXPECT_EQ(0u, result->resultPath.rfind(out.Path() + "/", 0)) << result->resultPath;
      EXPECT_EQ(std::string::npos, result->resultPath.find("/../")) << result->resultPath;
   }
}

}  // namespace
}  // namespace Trevalo
