// Loads arbitrary bytes as a flat configuration; whatever loads is saved and
// must load back into the same tree.
//   build-fuzz/fuzz/configFlat_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fuzz/configFuzzCommon.h"

using namespace Fundix;

namespace {

// A key is read trimmed, so a last element ending in a blank comes back
// without it: such trees do not survive the flat form.
bool Survives(const Service::ConfigBase::Node* node) {
   if (!node->_name.empty() && !node->_id.has_value() &&
       (node->_name.back() == ' ' || node->_name.back() == '\t')) {
      return false;
   }
   for (const auto& child : node->_children) {
      if (!Survives(child.Get())) return false;
   }
   return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string text(reinterpret_cast<const char*>(data), size);
   Ref<Service::Config> config;
   Service::CreateFlatConfigFromString(&text, config);
   try {
      config->Load();
   } catch (const Exception&) {
      return 0;  // a key that Set refuses
   }
   Ref<Service::Config::View> root;
   config->GetRootView(root);
   if (!Survives(dynamic_cast<Service::ConfigBase::ViewBase*>(root.Get())->GetNode())) {
      return 0;
   }
   std::string saved;
   Ref<Service::Config> out;
   Service::CreateFlatConfigFromString(&saved, out);
   Ref<Service::Config::View> outRoot;
   out->GetRootView(outRoot);
   outRoot->Assign("/", root.Get());
   out->Save();
   Ref<Service::Config> back;
   Service::CreateFlatConfigFromString(&saved, back);
   back->Load();
   if (ConfigFuzz::Dump(config.Get()) != ConfigFuzz::Dump(back.Get())) {
      std::abort();
   }
   return 0;
}
