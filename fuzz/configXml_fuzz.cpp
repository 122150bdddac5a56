// Loads arbitrary bytes as an XML configuration; whatever loads is saved
// (indented and compact) and must load back into the same tree.
//   build-fuzz/fuzz/configXml_fuzz -max_total_time=60 testing/xml/roundtrip
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/main/fileConfig.h"
#include "fuzz/configFuzzCommon.h"

using namespace Fundix;

namespace {

// Text the XML layer does not carry through a write and a parse unchanged:
// a carriage return in a value (the parser turns it into a line feed) and
// white space other than blanks in an id (attribute values are
// normalised).
bool Survives(const Service::ConfigBase::Node* node) {
   if (node->_val.has_value() && node->_val->find('\r') != std::string::npos) return false;
   if (node->_id.has_value() && node->_id->find_first_of("\t\r\n") != std::string::npos) {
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
   Service::CreateXmlConfigFromString(&text, config);
   try {
      config->Load();
   } catch (const Exception&) {
      return 0;  // not well-formed, or a tree the configuration cannot hold
   }
   Ref<Service::Config::View> root;
   config->GetRootView(root);
   if (!Survives(dynamic_cast<Service::ConfigBase::ViewBase*>(root.Get())->GetNode())) {
      return 0;
   }
   std::string dump = ConfigFuzz::Dump(config.Get());
   for (bool indent : {true, false}) {
      std::string saved = text;
      Ref<Service::Config> copy =
         new Service::XmlConfigImpl(new Service::StringConfigBackend(&saved), indent);
      copy->Load();
      copy->Save();
      Ref<Service::Config> back;
      Service::CreateXmlConfigFromString(&saved, back);
      back->Load();
      if (dump != ConfigFuzz::Dump(back.Get())) {
         std::abort();
      }
   }
   return 0;
}
