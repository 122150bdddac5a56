// The application's service registry and plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fundix/main/appImpl.h"
#include "fundix/main/exception.h"
#include "testing/forkedChild.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/deathTest.h"

namespace Fundix::Service {
namespace {

const char kLibraryPlugin[] = TREVALO_BINARY_DIR "/testing/libtrevaloTestPlugin.so";

// Plug-ins linked into this program; each reports what the application
// asks of it on standard output.
class ProgramPlugin : public Plugin, public ObjectImpl {
public:
   explicit ProgramPlugin(std::string name, int refusals = 0)
      : _name(std::move(name)), _refusals(refusals) {}
   std::string GetName() override { return _name; }
   void Init() override { std::printf("%s Init\n", _name.c_str()); }
   void Start() override { std::printf("%s Start\n", _name.c_str()); }
   bool Shutdown(int64_t timeout) override {
      std::printf("%s Shutdown %lld\n", _name.c_str(), static_cast<long long>(timeout));
      return _refusals-- <= 0;
   }

private:
   std::string _name;
   int _refusals;
};

}  // namespace
}  // namespace Fundix::Service

using Fundix::Ref;
using Fundix::Service::Plugin;
using Fundix::Service::ProgramPlugin;

extern "C" void APluginEntry(void*, void*, Ref<Plugin>* out) { *out = new ProgramPlugin("a"); }
extern "C" void BPluginEntry(void*, void*, Ref<Plugin>* out) { *out = new ProgramPlugin("b"); }
extern "C" void CPluginEntry(void*, void*, Ref<Plugin>* out) { *out = new ProgramPlugin("c"); }
extern "C" void TracerPluginEntry(void*, void*, Ref<Plugin>* out) {
   *out = new ProgramPlugin("tracer", 2);
}
extern "C" void EmptyPluginEntry(void*, void*, Ref<Plugin>*) {}

namespace Fundix::Service {
namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::RunInChild;

TEST(ServiceRegistryTest, RegisterLookUpAndUnregister) {
   Ref<AppImpl> app = new AppImpl();
   Ref<Object> service = new ProgramPlugin("service");
   app->RegisterService("s", service.Get());
   app->RegisterService("null", nullptr);
   try {
      app->RegisterService("s", service.Get());
      ADD_FAILURE() << "registered twice";
   } catch (const AlreadyExistsException& e) {
      EXPECT_STREQ("Already Exists", e.what());
   }
   Ref<Object> found = service;
   EXPECT_FALSE(app->LookupService("unknown", found));
   EXPECT_TRUE(found.IsNull());
   EXPECT_TRUE(app->LookupService("s", found));
   EXPECT_EQ(service.Get(), found.Get());
   ServiceMap services;
   app->GetServices(services);
   EXPECT_EQ(2u, services.size());
   EXPECT_FALSE(app->UnregisterService("unknown"));
   EXPECT_TRUE(app->UnregisterService("s"));
   EXPECT_FALSE(app->LookupService("s", found));
   app->RegisterService("s", service.Get());
}

TEST(PluginTest, LoadsFromTheProgramItself) {
   Ref<AppImpl> app = new AppImpl();
   Ref<Plugin> plugin;
   app->LoadPlugin("", "APluginEntry", plugin);
   EXPECT_EQ("a", plugin->GetName());
   EXPECT_THROW(app->LoadPlugin("", "APluginEntry", plugin), AlreadyExistsException);
   EXPECT_THROW(app->LoadPlugin("", "NoSuchPluginEntry", plugin), NotFoundException);
   EXPECT_THROW(app->LoadPlugin("", "EmptyPluginEntry", plugin), InvalidStateException);
   PluginMap plugins;
   app->GetPlugins(plugins);
   ASSERT_EQ(1u, plugins.size());
   EXPECT_EQ("a", plugins.begin()->first);
}

TEST(PluginTest, LibrariesMustBeNamedAbsolutelyAndBeSafeFromOthers) {
   Ref<AppImpl> app = new AppImpl();
   Ref<Plugin> plugin;
   try {
      app->LoadPlugin("testing/libtrevaloTestPlugin.so", "FundixPluginEntry", plugin);
      ADD_FAILURE() << "relative path loaded";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : Plugin path 'testing/libtrevaloTestPlugin.so' is not "
                   "absolute",
                   e.what());
   }
   TrevaloTesting::TempDir dir;
   std::string copy = dir / "plugin.so";
   std::filesystem::copy_file(kLibraryPlugin, copy);
   chmod(dir.Path().c_str(), 0777);
   EXPECT_THROW(app->LoadPlugin(copy, "FundixPluginEntry", plugin), InvalidArgumentException);
   chmod(dir.Path().c_str(), 0700);
   chmod(copy.c_str(), 0666);
   EXPECT_THROW(app->LoadPlugin(copy, "FundixPluginEntry", plugin), InvalidArgumentException);
   chmod(copy.c_str(), 0644);
   app->LoadPlugin(copy, "FundixPluginEntry", plugin);
   EXPECT_EQ("library", plugin->GetName());
}

TEST(PluginTest, TheLoadOrderFollowsTheRequirements) {
   struct Case {
      std::vector<std::pair<std::string, std::string>> plugins;  // name, requires
      std::string order;
      std::string error;
   } cases[] = {
      {{{"a", "b c"}, {"b", "c"}, {"c", ""}}, "c b a", ""},
      {{{"x", ""}, {"a", "\tb\r\n"}, {"b", ""}}, "x b a", ""},
      {{{"a", "b"}, {"b", "a"}}, "",
       "[error] Cyclic dependency detected for plugin: a\n=Cyclic plugin dependency detected."},
      {{{"a", "zz"}}, "",
       "[error] Missing dependency [zz] for plugin [a]\n=Object not found: Missing required "
       "plugin."},
   };
   for (const Case& c : cases) {
      Ref<Config> config;
      CreateScratchConfig(config);
      Ref<Config::View> root;
      config->GetRootView(root);
      std::vector<std::string> configured;
      for (const auto& [name, required] : c.plugins) {
         root->Set("plugins/" + name + "/requires", required);
         configured.push_back(name);
      }
      TrevaloTesting::LogCapture capture;
      std::vector<std::string> visiting;
      std::vector<std::string> order;
      std::string result;
      try {
         for (const std::string& name : configured) {
            ResolvePluginOrder(root.Get(), GetDefaultLogger(), name, configured, visiting, order);
         }
         for (const std::string& name : order) result += (result.empty() ? "" : " ") + name;
      } catch (const Exception& e) {
         result = capture.Records() + "=" + e.what();
      }
      EXPECT_EQ(c.error.empty() ? c.order : c.error, result);
   }
}

// An application in a child process with the plug-in keys given.
ChildResult RunWithPlugins(const std::vector<std::pair<std::string, std::string>>& keys,
                           bool shutdown = false) {
   return RunInChild([&] {
      Ref<Config> config = TrevaloTesting::QuietAppConfig();
      Ref<Config::View> root;
      config->GetRootView(root);
      for (const auto& [key, value] : keys) root->Set(key, value);
      try {
         InitAppFromConfig(config.Get());
         if (shutdown) {
            GetApp()->Shutdown();
            std::printf("shut down\n");
         }
      } catch (const Exception& e) {
         std::printf("%s\n", e.what());
      }
      std::fflush(stdout);
   });
}

TEST(PluginTest, ConfiguredPluginsLoadInitialiseAndStartInOrder) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunWithPlugins({{"plugins/a/requires", "b"},
                                          {"plugins/b/enabled", "false"},
                                          {"plugins/c/static", "true"},
                                          {"plugins/c/path", "/nowhere/c.so"},
                                          {"plugins/tracer/requires", ""}});
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("a Init\nc Init\ntracer Init\na Start\nc Start\ntracer Start\n", child.out);
   });
}

TEST(PluginTest, ADynamicLibraryWithoutTheNamedEntryIsTriedWithTheGenericOne) {
   TrevaloTesting::InFreshProcess([&] {
      std::string directory = std::filesystem::path(kLibraryPlugin).parent_path().string();
      for (auto keys : std::vector<std::vector<std::pair<std::string, std::string>>>{
              {{"plugins/library/path", kLibraryPlugin}},
              {{"fundix/pluginBaseDir", directory},
               {"plugins/library/path", "libtrevaloTestPlugin.so"}},
           }) {
         ChildResult child = RunWithPlugins(keys);
         ASSERT_TRUE(child.Exited(0)) << child.err;
         EXPECT_EQ("library Init\nlibrary Start\n", child.out);
      }
      // Without dynamic plug-ins the path is not read: the program itself has
      // no such entry, and there is no retry.
      ChildResult child = RunWithPlugins(
         {{"fundix/loadDynamicPlugins", "false"}, {"plugins/library/path", kLibraryPlugin}});
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ(0u, child.out.find("Object not found: ")) << child.out;
      // A relative path needs a base directory: never the working directory.
      child = RunWithPlugins({{"plugins/library/path", "testing/libtrevaloTestPlugin.so"}});
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("Invalid argument : Plugin path 'testing/libtrevaloTestPlugin.so' is not absolute\n",
                child.out);
   });
}

TEST(PluginTest, ShutdownAsksEachPluginUntilItHasStopped) {
   TrevaloTesting::InFreshProcess([&] {
      ChildResult child = RunWithPlugins({{"plugins/tracer/enabled", "true"},
                                          {"plugins/a/enabled", "true"},
                                          {"app/shutdownWaitTimeInSecs", "0"}},
                                         true);
      ASSERT_TRUE(child.Exited(0)) << child.err;
      EXPECT_EQ("a Init\ntracer Init\na Start\ntracer Start\na Shutdown 1000000\n"
                "tracer Shutdown 1000000\ntracer Shutdown 1000000\ntracer Shutdown 1000000\n"
                "shut down\n",
                child.out);
   });
}

}  // namespace
}  // namespace Fundix::Service
