// Loads arbitrary bytes as a properties file; every value that loads is
// trimmed, and every key is set as given.
//   build-fuzz/fuzz/configProperties_fuzz -max_total_time=60
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fuzz/configFuzzCommon.h"

using namespace Fundix;

namespace {

// The properties form reads files only: the input goes through a file.
std::string TempFile() {
   char path[] = "/tmp/configProperties_fuzz.XXXXXX";
   int fd = mkstemp(path);
   if (fd < 0) std::abort();
   close(fd);
   return path;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void CheckValues(const Service::ConfigBase::Node* node) {
   if (node->_val.has_value() && !node->_val->empty() &&
       (Blank(node->_val->front()) || Blank(node->_val->back()))) {
      std::abort();
   }
   for (const auto& child : node->_children) CheckValues(child.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const std::string path = TempFile();
   FILE* file = std::fopen(path.c_str(), "wb");
   std::fwrite(data, 1, size, file);
   std::fclose(file);
   Ref<Service::Config> config;
   Service::CreatePropertiesConfig(path, config);
   try {
      config->Load();
   } catch (const Exception&) {
      return 0;
   }
   Ref<Service::Config::View> root;
   config->GetRootView(root);
   CheckValues(dynamic_cast<Service::ConfigBase::ViewBase*>(root.Get())->GetNode());
   ConfigFuzz::Dump(config.Get());
   return 0;
}
