// The application's registry of named services and its plug-ins.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fundix/main/appImpl.h"
#include "fundix/main/exception.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/file.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::Service {

namespace {

const char kRequiresDelimiters[] = " \r\n\t\f";

std::string PluginKey(const std::string& name, const char* suffix) {
   return "plugins/" + name + suffix;
}

bool HasOtherWriters(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A plug-in is code run with the process's rights: its library must be
// named by an absolute path, and neither the library nor its folder may be
// writable by anybody but its owner. Returns the resolved path to load.
std::string CheckPluginPath(const std::string& path) {
   if (path.empty() || path[0] != '/') {
      throw InvalidArgumentException("Plugin path '" + path + "' is not absolute");
   }
   char resolved[PATH_MAX];
   if (::realpath(path.c_str(), resolved) == nullptr) {
      return path;  // loading it reports why it is not there
   }
   std::string real(resolved);
   std::string folder = real.substr(0, std::max<size_t>(real.rfind('/'), 1));
   struct stat fileStat;
   struct stat folderStat;
   if (::stat(real.c_str(), &fileStat) != 0 || ::stat(folder.c_str(), &folderStat) != 0) {
      return path;
   }
   if (HasOtherWriters(folderStat)) {
      throw InvalidArgumentException("Plugin path '" + path + "' is in the folder '" + folder +
                                     "', which others may write to");
   }
   if (HasOtherWriters(fileStat)) {
      throw InvalidArgumentException("Plugin path '" + path + "' may be written by others");
   }
   return real;
}

}  // namespace

void AppImpl::RegisterService(const std::string& name, Object* service) {
   System::Locker lock(this);
   if (_services.count(name) != 0) {
      throw AlreadyExistsException();
   }
   _services.emplace(name, Ref<Object>(service));
}

bool AppImpl::UnregisterService(const std::string& name) {
   Ref<Object> removed;
   System::Locker lock(this);
   auto it = _services.find(name);
   if (it == _services.end()) {
      return false;
   }
   removed.Swap(it->second);
   _services.erase(it);
   return true;
}

bool AppImpl::LookupService(const std::string& name, Ref<Object>& out) {
   System::Locker lock(this);
   auto it = _services.find(name);
   if (it == _services.end()) {
      out = nullptr;
      return false;
   }
   out = it->second;
   return true;
}

void AppImpl::GetServices(ServiceMap& out) {
   System::Locker lock(this);
   if (&out != &_services) {
      out = _services;
   }
}

void AppImpl::GetPlugins(PluginMap& out) {
   System::Locker lock(this);
   if (&out != &_plugins) {
      out = _plugins;
   }
}

void AppImpl::LoadPlugin(const std::string& path, const std::string& entryName,
                         Ref<Plugin>& out) {
   std::string loadPath = path.empty() ? path : CheckPluginPath(path);
   System::Locker lock(this);
   Ref<System::SharedLibrary> library;
   System::GetSystemFactory()->LoadSharedLibrary(loadPath, library);
   library->Load();
   auto entry = reinterpret_cast<PluginEntry>(library->GetEntryPoint(entryName));
   Ref<Plugin> plugin;
   entry(nullptr, nullptr, &plugin);
   if (plugin.IsNull()) {
      throw InvalidStateException("Plugin entry " + entryName + " made no plugin");
   }
   std::string name = plugin->GetName();
   if (_plugins.count(name) != 0) {
      throw AlreadyExistsException();
   }
   _plugins.emplace(name, std::make_pair(plugin, library));
   out = plugin;
}

void ResolvePluginOrder(Config::View* root, Logger* logger, const std::string& name,
                        const std::vector<std::string>& configured,
                        std::vector<std::string>& visiting, std::vector<std::string>& order) {
   if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) {
      Log1(logger, Level::Error, "Cyclic dependency detected for plugin: %1", name);
      throw Exception("Cyclic plugin dependency detected.");
   }
   visiting.push_back(name);
   std::string requiredText;
   root->Get(PluginKey(name, "/requires"), requiredText);
   std::vector<std::string> required;
   Tokenize(requiredText, kRequiresDelimiters, required);
   for (const std::string& dependency : required) {
      if (std::find(configured.begin(), configured.end(), dependency) == configured.end()) {
         Log2(logger, Level::Error, "Missing dependency [%1] for plugin [%2]", dependency,
              name);
         throw NotFoundException("Missing required plugin.");
      }
      ResolvePluginOrder(root, logger, dependency, configured, visiting, order);
   }
   if (std::find(order.begin(), order.end(), name) == order.end()) {
      order.push_back(name);
   }
   visiting.pop_back();
}

void AppImpl::LoadPlugins() {
   Ref<Config::View> root = GetRootView();
   Ref<Logger> logger = GetLogger();
   bool loadPlugins = true;
   root->Get("fundix/loadPlugins", loadPlugins);
   if (!loadPlugins) {
      return;
   }
   bool loadDynamic = true;
   root->Get("fundix/loadDynamicPlugins", loadDynamic);
   std::vector<std::string> configured;
   if (!root->GetChildNames("plugins", configured)) {
      return;
   }
   std::string baseDirectory;
   root->Get("fundix/pluginBaseDir", baseDirectory);
   Ref<System::File> base;
   if (!baseDirectory.empty()) {
      System::GetSystemFactory()->CreateFile(baseDirectory, base);
      Log1(logger.Get(), Level::Verbose, "Plugin base directory: %1", baseDirectory);
   }
   std::vector<std::string> visiting;
   std::vector<std::string> order;
   for (const std::string& name : configured) {
      ResolvePluginOrder(root.Get(), logger.Get(), name, configured, visiting, order);
   }
   for (size_t i = 0; i < order.size(); ++i) {
      const std::string& name = order[i];
      int32_t position = static_cast<int32_t>(i);
      Log1(logger.Get(), Level::Info, "Trying %1", name);
      bool enabled = true;
      root->Get(PluginKey(name, "/enabled"), enabled);
      if (!enabled) {
         continue;
      }
      bool isStatic = false;
      bool isDynamic = false;
      root->Get(PluginKey(name, "/static"), isStatic);
      root->Get(PluginKey(name, "/dynamic"), isDynamic);
      std::string path;
      if (loadDynamic || isDynamic) {
         root->Get(PluginKey(name, "/path"), path);
      }
      if (!isStatic && !path.empty()) {
         Log2(logger.Get(), Level::Verbose, "Plugin %1 path: %2", position, path);
         Ref<System::File> file;
         if (base.IsNull() || path[0] == '/') {
            // A relative path would depend on the working directory.
            if (path[0] != '/') {
               throw InvalidArgumentException("Plugin path '" + path + "' is not absolute");
            }
            System::GetSystemFactory()->CreateFile(path, file);
         } else {
            if (!base->IsAbsolute()) {
               throw InvalidArgumentException("Plugin base directory '" + baseDirectory +
                                              "' is not absolute");
            }
            base->GetChild(path, file);
         }
         path = file->GetFullPath();
         Log2(logger.Get(), Level::Verbose, "Plugin %1 absolute path: %2", position, path);
      } else {
         Log1(logger.Get(), Level::Verbose, "Plugin %1 statically linked", position);
         path.clear();
      }
      std::string entryName = name + "PluginEntry";
      entryName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(entryName[0])));
      root->Get(PluginKey(name, "/entry"), entryName);
      Ref<Plugin> plugin;
      try {
         LoadPlugin(path, entryName, plugin);
      } catch (const NotFoundException&) {
         if (path.empty()) {
            throw;
         }
         Log2(logger.Get(), Level::Verbose, "NotFound, reload: Plugin %1 absolute path: %2",
              "FundixPluginEntry", path);
         LoadPlugin(path, "FundixPluginEntry", plugin);
      }
      _pluginList.push_back(plugin);
   }
}

void AppImpl::InitPlugins() {
   for (Ref<Plugin> plugin : _pluginList) {
      plugin->Init();
   }
}

void AppImpl::StartPlugins() {
   for (Ref<Plugin> plugin : _pluginList) {
      plugin->Start();
   }
}

}  // namespace Fundix::Service
