#include "common/urlHelper.h"

#include <unistd.h>

#include <atomic>

#include "common/qorUrl.h"
#include "common/qorUtilInternal.h"
#include "common/qorUtilNet.h"
#include "common/qorUtilPath.h"
#include "common/qordLog.h"
#include "common/urlHelperTesting.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockableImpl.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/lockStripe.h"
#include "idlex/jex/types.h"
#include "morvik/dataType.h"

namespace {

using Fundix::Service::Level::Info;
using Fundix::Service::Level::Verbose;
using Fundix::Service::Level::Warning;

// Writers waiting hold new readers back, so a setter is never starved by a
// stream of conversions.
constexpr int32_t kLockPolicy = 2;

struct Tables {
   Fundix::Ref<Fundix::System::RWLockableObject> lock;
   std::vector<boost::regex> datastorePatterns;
   std::vector<std::string> datastores;
   std::vector<std::string> nonDatastores;
   std::string localIP;
};

Tables& State() {
   static Fundix::NoDestructor<Tables> tables;
   return *tables;
}

// Failed self-test cases; never reset.
std::atomic<int32_t> gTestFailures{0};

using HostNameFn = int (*)(char*, size_t);
std::atomic<HostNameFn> gHostNameFn{nullptr};

Fundix::Service::Logger* SetupLogger() { return Fundix::Service::GetDefaultLogger(); }
Fundix::Service::Logger* SelfTestLogger() {
   return QordLog_Logger(QordLogModule::commonqorUrlHelper);
}

// A table entry as stored: a directory text, or empty for an entry with
// nothing but blanks (which would otherwise become "/" and claim every
// absolute path).
std::string NormalizeEntry(const std::string& entry) {
   if (QorUtil_Trim(entry, QorUtilInternal::kLineBlanks).empty()) {
      return std::string();
   }
   return QorUtil_MakeDirPath(entry);
}

std::string Joined(const std::vector<std::string>& entries) {
   std::string text;
   for (size_t i = 0; i < entries.size(); ++i) {
      text += (i == 0 ? "" : " ") + entries[i];
   }
   return text;
}

bool StartsWithAnEntry(const std::vector<std::string>& table, const std::string& path) {
   for (const std::string& entry : table) {
      if (!entry.empty() && Fundix::StartsWith(path, entry)) {
         return true;
      }
   }
   return false;
}

// The required object of a record, or the unset value's exception.
template <class T>
T& Required(T* object) {
   if (object == nullptr) {
      throw Fundix::NotInitializedException();
   }
   return *object;
}

bool IsOfType(Morvik::DataObject& object, Morvik::DataObjectType* type) {
   return object.GetDataType()->IsA(type);
}

}  // namespace

void UrlHelperTestSeam_SetHostNameFunction(int (*fn)(char* name, size_t size)) {
   gHostNameFn.store(fn);
}

Fundix::Ref<Fundix::System::RWLockableObject> UrlHelper::Lock() {
   return Fundix::System::LockStripe::GetOrCreateSlot(State().lock, [] {
      return Fundix::Ref<Fundix::System::RWLockableObject>(
          new Fundix::System::RWLockableObjectImpl(kLockPolicy));
   });
}

bool UrlHelper::CreateLock() {
   Fundix::Ref<Fundix::System::RWLockableObject> lock =
       new Fundix::System::RWLockableObjectImpl(kLockPolicy);
   Fundix::System::LockStripe::ReplaceSlot(State().lock, lock);
   return true;
}

void UrlHelper::SetLocalIP(const std::string& ip) {
   std::string identity = ip;
   if (identity.empty()) {
      char name[128];
      name[0] = '\0';
      HostNameFn hostName = gHostNameFn.load();
      const int code = hostName != nullptr ? hostName(name, sizeof name - 1)
                                           : gethostname(name, sizeof name - 1);
      name[sizeof name - 1] = '\0';
      if (code == 0 && name[0] != '\0') {
         identity = QorUtil_GetCanonicalHostName(name);
      }
   }
   if (identity.empty()) {
      Fundix::Service::LogText(SetupLogger(), Warning,
                               "[UrlHelper::SetLocalIP] Unable to determine IP address of host; "
                               "no localhost entries added");
      return;
   }
   ExclusiveHold hold;
   State().localIP = identity;
   Fundix::Service::Log1(SetupLogger(), Verbose, "[UrlHelper::SetLocalIP] localip = %1",
                         State().localIP);
}

bool UrlHelper::InitLocalIP() {
   SetLocalIP(std::string());
   return true;
}

std::string UrlHelper::GetLocalIP() { return State().localIP; }

void UrlHelper::SetDatastorePatterns(const std::vector<boost::regex>& patterns) {
   ExclusiveHold hold;
   State().datastorePatterns = patterns;
   Fundix::Service::LogText(SetupLogger(), Verbose, "[UrlHelper::SetDatastorePatterns]");
}

const std::vector<boost::regex>& UrlHelper::DefaultDatastorePatterns() {
   static const std::vector<boost::regex> patterns{
       boost::regex("^/quenfs/volumes/[0-9a-fA-F]{8}-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-"
                    "[0-9a-fA-F]{12}($|/)"),
       boost::regex("^/quenfs/volumes/[0-9a-fA-F]{8}-[0-9a-fA-F]{8}($|/)"),
       boost::regex("^/quenfs/volumes/[0-9A-Za-z]{1,8}:[0-9a-fA-F]{16}-[0-9a-fA-F]{16}($|/)"),
   };
   return patterns;
}

void UrlHelper::SetDefaultDatastorePatterns() {
   SetDatastorePatterns(DefaultDatastorePatterns());
   Fundix::Service::LogText(SetupLogger(), Verbose,
                            "[UrlHelper::SetDefaultDatastorePatterns] Set default regex patterns "
                            "for matching local paths of datastores");
}

void UrlHelper::SetNonDatastores(const std::vector<std::string>& entries) {
   ExclusiveHold hold;
   std::vector<std::string>& table = State().nonDatastores;
   table.clear();
   for (const std::string& entry : entries) {
      table.push_back(NormalizeEntry(entry));
   }
   Fundix::Service::Log1(SetupLogger(), Verbose, "[UrlHelper::SetNonDatastores] %1", Joined(table));
}

void UrlHelper::SetNonDatastoresFromMounts(
    Morvik::DataArray<Jex::Host::FileSystemMountInfo>* mounts) {
   std::vector<std::string> paths;
   if (mounts != nullptr) {
      using Morvik::DataObjectType;
      using Morvik::GetTypeHelper;
      DataObjectType* const skipped[] = {
          GetTypeHelper<Jex::Host::QuenfsVolume, DataObjectType>(),
          GetTypeHelper<Jex::Host::NasVolume, DataObjectType>(),
          GetTypeHelper<Jex::Host::LocalFileSystemVolume, DataObjectType>(),
      };
      for (int32_t i = 0; i < mounts->GetLength(); ++i) {
         Jex::Host::FileSystemMountInfo& mount = Required(mounts->GetAt(i));
         Jex::Host::FileSystemVolume& volume = Required(mount.GetVolume());
         bool skip = false;
         for (DataObjectType* type : skipped) {
            skip = skip || IsOfType(volume, type);
         }
         if (skip || volume.GetVolumeType() == "pendry") {
            continue;
         }
         paths.push_back(Required(mount.GetMountInfo()).GetPath().GetValue());
      }
   }
   SetNonDatastores(paths);
}

void UrlHelper::SetDatastores(Morvik::DataArray<Jex::Host::DatastoreMount>* records) {
   ExclusiveHold hold;
   std::vector<std::string>& table = State().datastores;
   if (records != nullptr) {
      Morvik::DataObjectType* const local =
          Morvik::GetTypeHelper<Jex::Host::LocalDatastoreInfo, Morvik::DataObjectType>();
      table.clear();
      for (int32_t i = 0; i < records->GetLength(); ++i) {
         Jex::Host::DatastoreMount& record = Required(records->GetAt(i));
         Jex::Host::DatastoreInfo* info = record.GetInfo();
         if (info == nullptr || IsOfType(*info, local)) {
            continue;
         }
         table.push_back(NormalizeEntry(Required(record.GetMountInfo()).GetPath().GetValue()));
      }
   }
   Fundix::Service::Log1(SetupLogger(), Verbose, "[UrlHelper::SetDatastores] %1", Joined(table));
}

bool UrlHelper::IsDatastore(const std::string& path) {
   return StartsWithAnEntry(State().datastores, path);
}

bool UrlHelper::IsNonDatastore(const std::string& path) {
   return StartsWithAnEntry(State().nonDatastores, path);
}

bool UrlHelper::MatchesDatastorePattern(const std::string& path) {
   for (const boost::regex& pattern : State().datastorePatterns) {
      if (boost::regex_search(path, pattern)) {
         return true;
      }
   }
   return false;
}

void UrlHelper::ReportTestResult(const std::string& label, bool passed) {
   if (!passed) {
      Fundix::Service::Log1(SelfTestLogger(), Info, "[UrlHelper::UnitTestURL] Test %1 failed",
                            label);
      gTestFailures.fetch_add(1);
   }
}

namespace {

std::string IdentityNow() {
   UrlHelper::SharedHold hold;
   return UrlHelper::GetLocalIP();
}

// The five checks of a local path that a datastore pattern claims.
void CheckDatastorePath(const std::string& group, const std::string& path) {
   Url url(path);
   UrlHelper::ReportTestResult(group + ".1", url.GetUrl() == "ds://" + path);
   UrlHelper::ReportTestResult(group + ".2", url.GetPath() == path);
   UrlHelper::ReportTestResult(group + ".3", url.GetHost().empty());
   UrlHelper::ReportTestResult(group + ".4", url.GetLocalPath() == path);
   UrlHelper::ReportTestResult(group + ".5", !url.GetUrl().empty());
}

// The five checks of a "ds:///" URL whose local path is path.
void CheckDatastoreUrl(const std::string& group, const std::string& path) {
   const std::string text = "ds://" + path;
   Url url(text);
   UrlHelper::ReportTestResult(group + ".1", url.GetLocalPath() == path);
   UrlHelper::ReportTestResult(group + ".2", url.GetHost().empty());
   UrlHelper::ReportTestResult(group + ".3", url.GetPath() == path);
   UrlHelper::ReportTestResult(group + ".4", url.GetUrl() == text);
   UrlHelper::ReportTestResult(group + ".5", !url.GetUrl().empty());
}

}  // namespace

void UrlHelper::UnitTestURL() {
   auto report = &UrlHelper::ReportTestResult;
   Tables& state = State();
   const std::string windowsPath = "C:\\Temp\\testurl.txt";
   const std::string slashedWindowsPath = "C:/Temp/testurl.txt";
   {
      SetLocalIP("10.23.30.40");
      Url url(windowsPath);
      const std::string identity = IdentityNow();
      report("1.1", url.GetUrl() == "netfs://" + identity + "/" + slashedWindowsPath);
      report("1.2", url.GetHost() == identity);
      report("1.3", url.GetPath() == slashedWindowsPath);
      report("1.4", url.GetLocalPath() == windowsPath);
      report("1.5", !url.GetUrl().empty());
   }
   {
      Url url(windowsPath, "10.23.30.50");
      report("2.1", url.GetUrl() == "netfs://10.23.30.50/" + slashedWindowsPath);
      report("2.2", !url.GetUrl().empty());
   }
   {
      state.datastores.push_back("\\quenfs\\sanfs-uuid");
      const std::string path = "\\quenfs\\sanfs-uuid\\vm\\vm.grelp";
      Url url(path);
      report("3.1", url.GetUrl() == "ds:///quenfs/sanfs-uuid/vm/vm.grelp");
      report("3.2", url.GetLocalPath() == path);
      report("3.3", url.GetPath() == "/quenfs/sanfs-uuid/vm/vm.grelp");
      report("3.4", url.GetHost().empty());
      report("3.5", !url.GetUrl().empty());
   }
   {
      state.nonDatastores.push_back("\\quenfs\\uuid");
      SetLocalIP("10.23.30.60");
      const std::string path = "\\quenfs\\uuid\\vm\\vm.grelp";
      Url url(path);
      const std::string identity = IdentityNow();
      report("4.1", url.GetUrl() == "netfs://" + identity + "/" + "/quenfs/uuid/vm/vm.grelp");
      report("4.2", url.GetPath() == "/quenfs/uuid/vm/vm.grelp");
      report("4.3", url.GetHost() == identity);
      report("4.4", url.GetLocalPath() == path);
      report("4.5", !url.GetUrl().empty());
   }
   const std::vector<boost::regex>& builtIn = DefaultDatastorePatterns();
   SetDatastorePatterns({builtIn[0]});
   CheckDatastorePath("5", "/quenfs/volumes/0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0AaF/foo");
   SetDatastorePatterns({builtIn[0]});
   CheckDatastorePath("5.1", "/quenfs/volumes/0AaF0AaF-0AaF0AaF-0AaF-0AaF0AaF0AaF");
   SetDatastorePatterns({builtIn[1]});
   CheckDatastorePath("6", "/quenfs/volumes/0AaF0AaF-0AaF0AaF/bar");
   {
      const std::string label = "empty local path on a remote host";
      Url url("", "1.2.3.4");
      report(label + ".1", !url.GetUrl().empty());
      report(label + ".2", url.GetHost() == "1.2.3.4");
      report(label + ".3", url.GetLocalPath().empty());
      report(label + ".4", url.GetPath().empty());
      report(label + ".5", url.GetUrl() == "netfs://1.2.3.4/");
   }
   {
      SetLocalIP("192.168.0.1");
      const std::string text = "netfs://" + IdentityNow() + "/" + "/vm/vm.grelp";
      Url url(text);
      report("7.1", url.GetHost() == IdentityNow());
      report("7.2", url.GetLocalPath() == "/vm/vm.grelp");
      report("7.3", url.GetPath() == "/vm/vm.grelp");
      report("7.4", url.GetUrl() == text);
      report("7.5", !url.GetUrl().empty());
   }
   {
      SetLocalIP("192.168.0.1");
      const std::string text = "netfs://192.168.0.2//vm/vm.grelp";
      Url url(text);
      report("8.1", url.GetLocalPath().empty());
      report("8.2", url.GetHost() == "192.168.0.2");
      report("8.3", url.GetUrl() == text);
      report("8.4", url.GetPath() == "/vm/vm.grelp");
      report("8.5", !url.GetUrl().empty());
   }
   state.datastores.push_back("/quenfs/uuid");
   CheckDatastoreUrl("9", "/quenfs/uuid/vm/vm.grelp");
   state.datastores.clear();
   CheckDatastoreUrl("10", "/quenfs/volumes/a");
   report("11.1", Url("", "").GetUrl().empty());
   {
      Url file("netfs://foo/bar/xyz");
      std::string directory;
      std::string fileName;
      Url::SplitUrl("netfs://foo", &directory, &fileName);
      Url host("netfs://foo/");
      Url datastore("ds://");
      report("12.1", Url::GetDirName(file.GetUrl()) == "netfs://foo/bar/");
      report("12.2", file.GetFileName() == "xyz");
      report("12.3", directory == "netfs://foo");
      report("12.4", fileName.empty());
      report("12.5", Url::GetDirName(host.GetUrl()) == "netfs://foo/");
      report("12.6", host.GetPath().empty());
      report("12.7", !datastore.GetUrl().empty());
      report("12.8", Url::GetDirName(datastore.GetUrl()) == "ds://");
      report("12.9", datastore.GetPath().empty());
      Url::SplitUrl("foo", nullptr, nullptr);
   }
   {
      struct Split {
         const char* text;
         const char* directory;
         const char* fileName;
      };
      const Split splits[] = {
          {"ds://", "ds://", ""},
          {"ds://dir", "ds://dir", ""},
          {"ds://dir/", "ds://dir/", ""},
          {"ds://dir/file", "ds://dir/", "file"},
          {"", "", ""},
          {"file", "", "file"},
          {"dir/", "dir/", ""},
          {"dir/file", "dir/", "file"},
      };
      int number = 1;
      for (const Split& split : splits) {
         std::string directory;
         std::string fileName;
         Url::SplitUrl(split.text, &directory, &fileName);
         report("13." + std::to_string(number++),
                directory == split.directory && fileName == split.fileName);
      }
   }
   report(
       "14.1",
       Url("ds:///quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1//vm1.zantor").GetUrl() ==
           "ds:///quenfs/volumes/5cb2a7e1-4d19be30-a7c4-3f8e21b05d96/vm1/vm1.zantor");
   {
      const std::pair<const char*, bool> cases[] = {
          {"ds:///quenfs/volumes", true},
          {"netfs://ip//path", true},
          {"netfs://ip/", true},
          {"ds://", true},
          {"netfs://", false},
          {"ds:/", false},
          {"netfs1://ip", false},
      };
      int number = 1;
      for (const auto& [text, expected] : cases) {
         report("IsUrl." + std::to_string(number++), Url::IsUrl(text) == expected);
      }
   }
   report("MakeDir.1", Url::MakeDir("").empty());
   report("MakeDir.2", Url::MakeDir("a") == "a/");
   report("MakeDir.3", Url::MakeDir("a/") == "a/");
   report("MakeDir.4", Url::MakeDir("a/.") == "a/");
   report("CompareDirs.1", Url::CompareDirs("", ""));
   report("CompareDirs.2", !Url::CompareDirs("a/", ""));
   report("CompareDirs.3", !Url::CompareDirs("", "a/"));
   report("CompareDirs.4", Url::CompareDirs("a/", "a/"));
   report("CompareDirs.5", !Url::CompareDirs("a/", "b/"));
   {
      const std::string label = "UrlHelper::SetNonDatastores";
      SetNonDatastores({"/foo"});
      {
         SharedHold hold;
         report(label + ".1", IsNonDatastore("/foo/"));
         report(label + ".2", !IsNonDatastore("/fooA"));
      }
      SetNonDatastores({"/bar/"});
      {
         SharedHold hold;
         report(label + ".3", IsNonDatastore("/bar/"));
         report(label + ".4", !IsNonDatastore("/barA"));
      }
      SetNonDatastores({"/bar/"});
      SetNonDatastores({"/foo/"});
      {
         SharedHold hold;
         report(label + ".5", !IsNonDatastore("/bar/") && IsNonDatastore("/foo/"));
      }
   }
   Fundix::Service::LogText(SelfTestLogger(), Info,
                            gTestFailures.load() > 0 ? "[UrlHelper::UnitTestURL] -SOME FAILED."
                                                     : "[UrlHelper::UnitTestURL] +ALL PASSED.");
}
