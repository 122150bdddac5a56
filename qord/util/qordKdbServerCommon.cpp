#include "qord/util/qordKdbServerCommon.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/system/thread.h"

using Fundix::Service::Level::Warning;

namespace {

// "a.b[c.d].e" is the path "a/b[c.d]/e".
std::string NormalizeKey(const char* key) {
   std::string path(key);
   int depth = 0;
   for (char& c : path) {
      if (c == '[') {
         ++depth;
      } else if (c == ']' && depth > 0) {
         --depth;
      } else if (c == '.' && depth == 0) {
         c = '/';
      }
   }
   return path;
}

Fundix::Ref<Fundix::Service::Config::View> RootView() {
   Fundix::Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   return root;
}

template <class T>
T GetTyped(T defaultValue, const char* key, const char* warning) {
   std::string path = NormalizeKey(key);
   T value = defaultValue;
   try {
      RootView()->Get(path, value);
   } catch (const Fundix::NumberFormatException&) {
      Fundix::Service::Log1(Fundix::Service::GetDefaultLogger(), Warning, warning, path);
      return defaultValue;
   }
   return value;
}

}  // namespace

bool QorConfig_GetBool(bool defaultValue, const char* key) {
   return GetTyped(defaultValue, key, "[QorConfig] Invalid specified boolean property: %1");
}

int64_t QorConfig_GetInt(int64_t defaultValue, const char* key) {
   return GetTyped(defaultValue, key, "[QorConfig] Invalid specified value property: %1");
}

std::string QorConfig_GetString(const std::string& defaultValue, const char* key) {
   std::string value = defaultValue;
   RootView()->Get(NormalizeKey(key), value);
   return value;
}

void Qord_LogEvent(int32_t type, const char* format, ...) {
   uint32_t level = 0;
   switch (type) {
      case 11:
         level = Fundix::Service::Level::Info;
         break;
      case 12:
         level = Fundix::Service::Level::Warning;
         break;
      case 13:
         level = Fundix::Service::Level::Error;
         break;
      case -1:
         level = Fundix::Service::Level::Verbose;
         break;
      case -2:
         level = Fundix::Service::Level::Trivia;
         break;
      default:
         FUNDIX_NOT_REACHED();
   }
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   if (logger == nullptr || !logger->IsEnabled(level)) {
      return;
   }
   char buffer[8192];
   va_list args;
   va_start(args, format);
   vsnprintf(buffer, sizeof buffer, format, args);
   va_end(args);
   Fundix::Service::LogText(logger, level, buffer);
}

Fundix::Service::Logger* QordKdb_GetLogger() { return Fundix::Service::GetDefaultLogger(); }

namespace QordOsLayer {

std::string GetExecPath() {
   char path[4096];
   ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
   if (length <= 0) {
      return "";
   }
   std::string text(path, static_cast<size_t>(length));
   size_t slash = text.rfind('/');
   return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

void Sleep(int32_t milliseconds) {
   Fundix::System::CurrentThread()->Sleep(static_cast<int64_t>(milliseconds) * 1000);
}

}  // namespace QordOsLayer

bool QordKdb_IsServerInstanceFlagSet() { return false; }
