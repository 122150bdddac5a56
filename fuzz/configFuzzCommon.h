// Shared by the configuration fuzz targets: a canonical text of a main tree,
// read from the nodes themselves (ids may hold any character).
#pragma once

#include <string>

#include "fundix/main/configBase.h"

namespace ConfigFuzz {

inline void Dump(const Fundix::Service::ConfigBase::Node* node, std::string& out) {
   out += "<" + node->_name;
   if (node->_id.has_value()) out += "[" + *node->_id + "]";
   if (node->_val.has_value()) out += "=" + *node->_val;
   for (const auto& child : node->_children) {
      if (child->_parent.Get() != node || !child->_attached) std::abort();
      Dump(child.Get(), out);
   }
   out += ">";
}

inline std::string Dump(Fundix::Service::Config* config) {
   Fundix::Ref<Fundix::Service::Config::View> root;
   config->GetRootView(root);
   auto* view = dynamic_cast<Fundix::Service::ConfigBase::ViewBase*>(root.Get());
   std::string out;
   Dump(view->GetNode(), out);
   return out;
}

}  // namespace ConfigFuzz
