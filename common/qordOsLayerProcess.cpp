// The executable's directory, the environment, error texts and the host's
// identity.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qorUtilUuid.h"
#include "common/qordLog.h"
#include "common/qordOsLayer.h"
#include "lib/uuid/uuid.h"

extern char** environ;

namespace QordOsLayer {

namespace {

void LogError(const char* text) {
   Fundix::Service::LogTextIfEnabled(QordLog_Logger(QordLogModule::linuxqordOsLayer_linux),
                                     Fundix::Service::Level::Error, text);
}

}  // namespace

std::string GetExecPath() {
   char path[4096] = {};
   struct utsname name;
   if (uname(&name) != 0) {
      LogError("[QordOsLayer] GetExecPath: cannot get OS Version");
      return "";
   }
   int major = 0;
   int minor = 0;
   int patch = 0;
   char rest[sizeof name.release] = {};
   if (std::sscanf(name.release, "%d.%d.%d%64s", &major, &minor, &patch, rest) < 1) {
      LogError("[QordOsLayer] GetExecPath: Fail to get OS version");
      return "";
   }
   if (major > 2 || (major == 2 && minor > 1)) {
      ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
      if (length < 0) {
         int error = errno;
         Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::linuxqordOsLayer_linux);
         Fundix::Service::Log1(logger, Fundix::Service::Level::Error,
                               "[QordOsLayer] GetExecPath: readlink failed:%1", error);
         path[0] = '\0';
      } else {
         path[length] = '\0';
         char* slash = std::strrchr(path, '/');
         if (slash != nullptr) {
            slash[1] = '\0';
         }
      }
   }
   return path;
}

std::string GetEnv(const std::string& name) {
   const char* value = std::getenv(name.c_str());
   return value != nullptr ? value : "";
}

bool SetEnv(const std::string& name, const std::string& value) {
   return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool AppendLibraryPath(const std::string& dir) {
   std::string path = GetEnv("LD_LIBRARY_PATH");
   if (!path.empty()) {
      path += ':';
   }
   path += dir;
   return SetEnv("LD_LIBRARY_PATH", path);
}

void GetEnvironment(std::vector<std::string>& list) {
   for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      list.emplace_back(*entry);
   }
}

std::string GetLastErrorText() {
   int error = errno;
   char buffer[256];
   return strerror_r(error, buffer, sizeof buffer);
}

int32_t GetLastError() { return errno; }

std::string GetHostUuid() {
   char* uuid = UUID_GetRealHostUUID();
   if (uuid == nullptr) {
      return "";
   }
   std::string result = QorUtil_ConvertUuidToJexFormat(uuid);
   std::free(uuid);
   return result;
}

std::string ToNativeString(const std::string& text) { return text; }

}  // namespace QordOsLayer
