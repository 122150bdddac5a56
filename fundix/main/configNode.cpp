// Nodes of a configuration tree and the path syntax.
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

bool Less(const ConfigBase::Node::Key& a, const ConfigBase::Node::Key& b) {
   return ConfigBase::Node::Compare(a.name, a.id, b.name, b.id) < 0;
}

}  // namespace

bool ConfigBase::Node::ChildOrder::operator()(const Ref<Node>& a, const Ref<Node>& b) const {
   return Less(a->GetKey(), b->GetKey());
}

bool ConfigBase::Node::ChildOrder::operator()(const Ref<Node>& a, const Key& b) const {
   return Less(a->GetKey(), b);
}

bool ConfigBase::Node::ChildOrder::operator()(const Key& a, const Ref<Node>& b) const {
   return Less(a, b->GetKey());
}

ConfigBase::Node::Key ConfigBase::Node::GetKey() const { return Key{_name, IdView(_id)}; }

ConfigBase::Node* ConfigBase::Node::FindChild(std::string_view name,
                                              const std::optional<std::string_view>& id) const {
   auto it = _children.find(Key{name, id});
   return it != _children.end() ? it->Get() : nullptr;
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
   if (!_children.insert(Ref<Node>(node)).second) {
      throw InvalidArgumentException();
   }
   node->_parent = this;
}

void ConfigBase::Node::RemoveChild(Node* child) {
   auto it = _children.find(child->GetKey());
   FUNDIX_ASSERT(it != _children.end() && it->Get() == child);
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
   // Children before parents, from the last sibling to the first, as a
   // recursive clear would; the nodes waiting their turn are held here.
   struct Pending {
      Ref<Node> node;
      bool childrenTaken;
   };
   std::vector<Pending> pending;
   auto takeChildren = [&pending](Node* node) {
      for (auto it = node->_children.begin(); it != node->_children.end(); ++it) {
         pending.push_back(Pending{*it, false});
      }
      node->_children.clear();
   };
   takeChildren(this);
   while (!pending.empty()) {
      Pending& last = pending.back();
      if (!last.childrenTaken) {
         last.childrenTaken = true;
         Node* node = last.node.Get();
         node->_parent = nullptr;
         if (node->_val.has_value()) {
            node->_val.reset();
         } else {
            takeChildren(node);
         }
         continue;
      }
      last.node->_attached = false;
      pending.pop_back();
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
