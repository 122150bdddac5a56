#include "common/qorConfig.h"

#include "common/qordLog.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"

namespace {

using Fundix::Ref;
using Fundix::Service::Config;

Ref<Config::View> RootView() {
   Ref<Config> config = Fundix::Service::GetApp()->GetConfig();
   Ref<Config::View> root;
   config->GetRootView(root);
   return root;
}

template <class T>
T ReadTyped(T defaultValue, const char* key, const char* badValueFormat) {
   std::string path = QorConfig_NormalizeKey(key);
   Ref<Config::View> root = RootView();
   T value = defaultValue;
   try {
      root->Get(path, value);
   } catch (const Fundix::NumberFormatException&) {
      value = defaultValue;
      Fundix::Service::Logger* logger = QordLog_Logger(QordLogModule::commonqorCommon);
      Fundix::Service::Log1(logger, Fundix::Service::Level::Warning, badValueFormat, path);
   }
   return value;
}

void SaveConfig() { Fundix::Service::GetApp()->GetConfig()->Save(); }

}  // namespace

std::string QorConfig_NormalizeKey(const char* key) {
   std::string path(key);
   bool inBrackets = false;
   for (char& c : path) {
      if (inBrackets) {
         inBrackets = c != ']';
      } else if (c == '[') {
         inBrackets = true;
      } else if (c == '.') {
         c = '/';
      }
   }
   return path;
}

bool QorConfig_GetBool(bool defaultValue, const char* key) {
   return ReadTyped<bool>(defaultValue, key, "[QorConfig] Invalid specified boolean property: %1");
}

int64_t QorConfig_GetInt(int64_t defaultValue, const char* key) {
   return ReadTyped<int64_t>(defaultValue, key, "[QorConfig] Invalid specified value property: %1");
}

double QorConfig_GetDouble(double defaultValue, const char* key) {
   return ReadTyped<double>(defaultValue, key,
                            "[QorConfig_GetDouble] Invalid specified boolean property: %1");
}

std::string QorConfig_GetString(const std::string& defaultValue, const char* key) {
   std::string path = QorConfig_NormalizeKey(key);
   std::string value = defaultValue;
   RootView()->Get(path, value);
   return value;
}

void QorConfig_SetBool(bool value, const char* key) {
   RootView()->Set(QorConfig_NormalizeKey(key), value);
   SaveConfig();
}

void QorConfig_SetInt(int32_t value, const char* key) {
   RootView()->Set(QorConfig_NormalizeKey(key), value);
   SaveConfig();
}

void QorConfig_SetString(const std::string& value, const char* key) {
   RootView()->Set(QorConfig_NormalizeKey(key), value);
   SaveConfig();
}

bool QorConfig_GetChildKeys(const char* key, std::vector<std::string>& out) {
   out.clear();
   return RootView()->GetChildNames(QorConfig_NormalizeKey(key), out);
}

bool QorConfig_GetChildKeysNamed(const char* key, const char* name, std::vector<std::string>& out) {
   out.clear();
   return RootView()->GetChildNames(QorConfig_NormalizeKey(key), name, out);
}

bool QorConfig_KeyExists(const char* key) {
   std::string path = QorConfig_NormalizeKey(key);
   Ref<Config::View> root = RootView();
   if (root->HasValue(path)) {
      return true;
   }
   std::vector<std::string> children;
   return root->GetChildNames(path, children);
}

void QorConfig_CollectOptionEntries(const char* key, const std::string& prefix,
                                    std::vector<QorConfigOptionEntry>& out) {
   std::string name(key);
   const bool wholeTree = name == ".";
   const bool subtree = !name.empty() && name.back() == '.';
   if (subtree && !wholeTree) {
      name.pop_back();
   }
   if (!wholeTree && !QorConfig_KeyExists(name.c_str())) {
      return;
   }
   if (!subtree) {
      out.emplace_back(prefix + name, QorConfig_GetString("", name.c_str()));
      return;
   }
   std::vector<std::string> children;
   std::vector<std::string> stack;
   QorConfig_GetChildKeys(name.c_str(), children);
   for (const std::string& child : children) {
      stack.push_back(wholeTree ? child : name + "." + child);
   }
   while (!stack.empty()) {
      std::string entry = std::move(stack.back());
      stack.pop_back();
      if (!QorConfig_GetChildKeys(entry.c_str(), children)) {
         out.emplace_back(prefix + entry, QorConfig_GetString("", entry.c_str()));
         continue;
      }
      for (const std::string& child : children) {
         stack.push_back(entry + "." + child);
      }
   }
}

void QorConfig_GetOptionValues(const char* key, const std::string& prefix,
                               Morvik::DataArray<Jex::Option::OptionValue>& values) {
   std::vector<QorConfigOptionEntry> entries;
   QorConfig_CollectOptionEntries(key, prefix, entries);
   for (const QorConfigOptionEntry& entry : entries) {
      Fundix::Ref<Morvik::Primitive<std::string>> text =
         new Morvik::Primitive<std::string>(entry.second);
      Fundix::Ref<Jex::Option::OptionValue> option =
         new Jex::Option::OptionValue(entry.first, text.Get());
      values.Append(option.Get());
   }
}
