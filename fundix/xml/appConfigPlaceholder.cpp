/*
 * Keeps a process-wide table of text values behind one mutex and parses a value only when it is
 * looked up. Storing checks nothing, so bad text surfaces as an exception from a later
 * GetAppConfigInt64.
 */
#include "fundix/xml/appConfigPlaceholder.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "fundix/main/exception.h"
#include "fundix/system/nativeMutex.h"
#include "fundix/xml/mutexHold.h"

namespace Fundix::Xml::Detail {

namespace {

struct Table {
   System::NativeMutex mutex;
   std::map<std::string, std::string> values;
};

Table& GetTable() {
   static Table* table = new Table();  // lives to the end of the process
   return *table;
}

}  // namespace

bool GetAppConfigInt64(const std::string& key, int64_t& value) {
   Table& table = GetTable();
   std::string text;
   {
      MutexHold hold(table.mutex);
      auto it = table.values.find(key);
      if (it == table.values.end()) {
         return false;
      }
      // Copied so that parsing and throwing happen after the lock is released.
      text = it->second;
   }
   // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
   // reject a good value.
   errno = 0;
   char* end = nullptr;
   long long parsed = std::strtoll(text.c_str(), &end, 10);
   // "4x" leaves end at the x and throws. Empty text needs its own test, as end then already
   // points at the terminator.
   if (text.empty() || *end != '\0' || errno == ERANGE) {
      throw NumberFormatException("Config Value not an integer");
   }
   value = parsed;
   return true;
}

void SetAppConfigValue(const std::string& key, const std::string& value) {
   Table& table = GetTable();
   MutexHold hold(table.mutex);
   table.values[key] = value;
}

void ClearAppConfig() {
   Table& table = GetTable();
   MutexHold hold(table.mutex);
   table.values.clear();
}

}  // namespace Fundix::Xml::Detail
