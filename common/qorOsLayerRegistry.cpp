#include "common/qorOsLayerRegistry.h"

#include <limits>

#include "common/qorConfig.h"
#include "common/qordLog.h"
#include "fundix/main/exception.h"

namespace QorOsLayer {

namespace {

// Only the exception's text goes into the line: values (stored passwords
// among them) never do.
void LogFailure(const char* format, const Fundix::Exception& e) {
   Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::linuxqordOsLayer_linux);
   Fundix::Service::Log1(logger, Fundix::Service::Level::Error, format, e.what());
}

const char kReadFailed[] = "[QorOsLayer] Failed to read from config: %1";
const char kWriteFailed[] = "[QorOsLayer] Failed to write to config: %1";

}  // namespace

std::string MakeRegistryKey(const std::string& section, const std::string& name) {
   std::string key = "registry.";
   if (!section.empty()) {
      key += section;
      key += '.';
   }
   key += "key_";
   key += name;
   return key;
}

std::string ReadRegistryValue(const std::string& defaultValue, const std::string& section,
                              const std::string& name) {
   try {
      return QorConfig_GetString(defaultValue, MakeRegistryKey(section, name).c_str());
   } catch (const Fundix::Exception& e) {
      LogFailure(kReadFailed, e);
      return defaultValue;
   }
}

int32_t ReadRegistryInt(int32_t defaultValue, const std::string& section, const std::string& name) {
   try {
      int64_t value = QorConfig_GetInt(defaultValue, MakeRegistryKey(section, name).c_str());
      // A stored number beyond 32 bits would come back cut to another value.
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
         throw Fundix::NumberRangeException();
      }
      return static_cast<int32_t>(value);
   } catch (const Fundix::Exception& e) {
      LogFailure(kReadFailed, e);
      return defaultValue;
   }
}

bool WriteRegistryValue(const std::string& value, const std::string& section,
                        const std::string& name) {
   try {
      QorConfig_SetString(value, MakeRegistryKey(section, name).c_str());
      return true;
   } catch (const Fundix::Exception& e) {
      LogFailure(kWriteFailed, e);
      return false;
   }
}

bool WriteRegistryInt(int32_t value, const std::string& section, const std::string& name) {
   try {
      QorConfig_SetInt(value, MakeRegistryKey(section, name).c_str());
      return true;
   } catch (const Fundix::Exception& e) {
      LogFailure(kWriteFailed, e);
      return false;
   }
}

}  // namespace QorOsLayer
