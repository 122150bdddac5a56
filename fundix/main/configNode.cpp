// Nodes of a configuration tree and the path syntax.
#include <algorithm>

#include "fundix/main/assert.h"
#include "fundix/main/configBase.h"
#include "fundix/main/exception.h"

namespace Fundix::Service {

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

}  // namespace

void ConfigBase::ParsePath(std::string_view path, std::vector<PathElement>& out) {
   out.clear();
   size_t i = 0;
   while (i < path.size()) {
      if (path[i] == '/') {
         ++i;
         continue;
      }
      size_t end = path.find('/', i);
      if (end == std::string_view::npos) {
         end = path.size();
      }
      std::string_view element = path.substr(i, end - i);
      size_t bracket = element.find('[');
      if (bracket == std::string_view::npos) {
         out.push_back(PathElement{element, std::nullopt});
      } else {
         if (element.back() != ']') {
            throw InvalidArgumentException();
         }
         out.push_back(PathElement{element.substr(0, bracket),
                                   element.substr(bracket + 1, element.size() - bracket - 2)});
      }
      i = end;
   }
}

ConfigBase::Node::Node(std::string name, std::optional<std::string> id)
   : _name(std::move(name)), _id(std::move(id)) {}

int ConfigBase::Node::Compare(std::string_view nameA, const std::optional<std::string_view>& idA,
                              std::string_view nameB,
                              const std::optional<std::string_view>& idB) {
   // string_view compares like memcmp: bytes as unsigned characters.
   int c = Sign(nameA.compare(nameB));
   if (c != 0) {
      return c;
   }
   if (!idA.has_value() || !idB.has_value()) {
      return idA.has_value() ? 1 : (idB.has_value() ? -1 : 0);
   }
   return Sign(idA->compare(*idB));
}

namespace {

std::optional<std::string_view> IdView(const std::optional<std::string>& id) {
   if (!id.has_value()) {
      return std::nullopt;
   }
   return std::string_view(*id);
}

}  // namespace

ConfigBase::Node* ConfigBase::Node::FindChild(std::string_view name,
                                              const std::optional<std::string_view>& id) const {
   auto it = std::lower_bound(_children.begin(), _children.end(), 0,
                              [&](const Ref<Node>& child, int) {
                                 return Compare(child->_name, IdView(child->_id), name, id) < 0;
                              });
   if (it != _children.end() && Compare((*it)->_name, IdView((*it)->_id), name, id) == 0) {
      return it->Get();
   }
   return nullptr;
}

ConfigBase::Node* ConfigBase::Node::Lookup(const std::vector<PathElement>& path) const {
   const Node* node = this;
   for (const PathElement& element : path) {
      node = node->FindChild(element.name, element.id);
      if (node == nullptr) {
         return nullptr;
      }
   }
   return const_cast<Node*>(node);
}

void ConfigBase::Node::InsertChild(Node* node) {
   FUNDIX_ASSERT(node->_parent == __null);
   FUNDIX_ASSERT(!_val.has_value());
   std::optional<std::string_view> id = IdView(node->_id);
   auto it = std::upper_bound(_children.begin(), _children.end(), 0,
                              [&](int, const Ref<Node>& child) {
                                 return Compare(node->_name, id, child->_name,
                                                IdView(child->_id)) < 0;
                              });
   if (it != _children.begin() &&
       Compare((*(it - 1))->_name, IdView((*(it - 1))->_id), node->_name, id) == 0) {
      throw InvalidArgumentException();
   }
   _children.insert(it, Ref<Node>(node));
   node->_parent = this;
}

void ConfigBase::Node::RemoveChild(Node* child) {
   auto it = std::find(_children.begin(), _children.end(), Ref<Node>(child));
   FUNDIX_ASSERT(it != _children.end());
   Ref<Node> held = *it;
   _children.erase(it);
   held->_parent = nullptr;
   held->_attached = false;
}

void ConfigBase::Node::Clear() {
   if (_val.has_value()) {
      _val.reset();
      return;
   }
   while (!_children.empty()) {
      Ref<Node> child = std::move(_children.back());
      _children.pop_back();
      child->_parent = nullptr;
      child->Clear();
      child->_attached = false;
   }
}

std::string ConfigBase::Node::GetDisplayName() const {
   if (!_id.has_value()) {
      return _name;
   }
   return _name + "[" + *_id + "]";
}

void ConfigBase::Node::CopyFrom(const Node* source) {
   if (source->_val.has_value()) {
      _val = source->_val;
      return;
   }
   for (const Ref<Node>& child : source->_children) {
      Ref<Node> copy = new Node(child->_name, child->_id);
      copy->_val = child->_val;
      InsertChild(copy.Get());
      if (!child->_children.empty()) {
         copy->CopyFrom(child.Get());
      }
   }
}

}  // namespace Fundix::Service
