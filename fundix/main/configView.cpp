// Views of a configuration: typed reads that fall back to the defaults
// tree, and every change of the main tree.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "fundix/main/assert.h"
#include "fundix/main/configBase.h"
#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/main/stringUtil.h"

namespace Fundix::Service {

namespace {

using Node = ConfigBase::Node;
using PathElements = std::vector<ConfigBase::PathElement>;

PathElements Parse(std::string_view path) {
   PathElements elements;
   ConfigBase::ParsePath(path, elements);
   return elements;
}

// A signed decimal (leading white space and a sign allowed) filling the
// whole text; the empty text is 0. Numbers beyond 64 bits are refused, not
// clamped.
int64_t ParseInteger(const std::string& text) {
   if (text.empty()) {
      return 0;
   }
   const char* start = text.c_str();
   char* end = nullptr;
   errno = 0;
   long long value = std::strtoll(start, &end, 10);
   if (end != start + text.size() || end == start) {
      throw NumberFormatException("Config Value not an integer");
   }
   if (errno == ERANGE) {
      throw NumberRangeException();
   }
   return value;
}

template <class T>
T ParseIntegerOf(const std::string& text) {
   int64_t value = ParseInteger(text);
   if (value < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
       value > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      throw NumberRangeException();
   }
   return static_cast<T>(value);
}

double ParseDouble(const std::string& text) {
   if (text.empty()) {
      return 0;
   }
   const char* start = text.c_str();
   char* end = nullptr;
   errno = 0;
   double value = std::strtod(start, &end);
   if (end != start + text.size() || end == start) {
      throw NumberFormatException("Config value not a double");
   }
   // Beyond the range, or so small it would read as zero: refused.
   if (errno == ERANGE && (std::isinf(value) || value == 0)) {
      throw NumberRangeException();
   }
   return value;
}

bool ParseBool(const std::string& text) {
   std::string lower = ToLower(text);
   if (lower == "true") {
      return true;
   }
   if (lower == "false") {
      return false;
   }
   throw NumberFormatException("Config Value not a boolean");
}

// A found value read into value with parse; false, and value untouched,
// without one.
template <class T, class Parse>
bool AssignParsed(const std::string* found, T& value, Parse parse) {
   if (found == nullptr) {
      return false;
   }
   value = parse(*found);
   return true;
}

bool IsAncestorOrSelf(const Node* ancestor, const Node* node) {
   for (; node != nullptr; node = node->_parent.Get()) {
      if (node == ancestor) {
         return true;
      }
   }
   return false;
}

// Walks the path from start, creating every missing element. display is
// the path as the caller passed it, for the error text.
Node* CreatePath(Node* start, const PathElements& elements, const std::string& display,
                 bool& created) {
   created = false;
   Node* node = start;
   Ref<Node> first;  // the first node made, taken out again on failure
   try {
      for (const auto& element : elements) {
         Node* child = node->FindChild(element.name, element.id);
         if (child == nullptr) {
            if (node->_val.has_value()) {
               throw InvalidArgumentException(
                  Format3("Cannot create path %1. Element %2 already has value %3", display,
                          node->GetDisplayName(), *node->_val));
            }
            std::optional<std::string> id;
            if (element.id.has_value()) {
               id = std::string(*element.id);
            }
            Ref<Node> made = new Node(std::string(element.name), std::move(id));
            node->InsertChild(made.Get());
            if (!first) {
               first = made;
            }
            created = true;
            child = made.Get();
         }
         node = child;
      }
   } catch (...) {
      if (first) {
         first->Clear();
         if (first->_parent) {
            first->_parent->RemoveChild(first.Get());
         }
      }
      throw;
   }
   return node;
}

}  // namespace

ConfigBase::ViewBase::ViewBase(Node* mainRoot, Node* defaultsRoot, std::string path,
                               std::string separator)
   : _mainRoot(mainRoot),
     _defaultsRoot(defaultsRoot),
     _path(std::move(path)),
     _separator(std::move(separator)) {}

Node* ConfigBase::ViewBase::ResolveMain() {
   if (_mainCache && _mainCache->_attached) {
      return _mainCache.Get();
   }
   _mainCache = _mainRoot->Lookup(Parse(_path));
   return _mainCache.Get();
}

Node* ConfigBase::ViewBase::ResolveDefaults() {
   if (_defaultsCache && _defaultsCache->_attached) {
      return _defaultsCache.Get();
   }
   _defaultsCache = _defaultsRoot->Lookup(Parse(_path));
   return _defaultsCache.Get();
}

Node* ConfigBase::ViewBase::GetNode() { return ResolveMain(); }

const std::string* ConfigBase::ViewBase::FindValue(const std::string& key) {
   PathElements elements = Parse(key);
   for (Node* start : {ResolveMain(), ResolveDefaults()}) {
      if (start != nullptr) {
         Node* node = start->Lookup(elements);
         if (node != nullptr && node->_val.has_value()) {
            return &*node->_val;
         }
      }
   }
   return nullptr;
}

bool ConfigBase::ViewBase::Get(const std::string& key, std::string& value) {
   return AssignParsed(FindValue(key), value,
                       [](const std::string& text) -> const std::string& { return text; });
}

bool ConfigBase::ViewBase::Get(const std::string& key, int32_t& value) {
   return AssignParsed(FindValue(key), value, ParseIntegerOf<int32_t>);
}

bool ConfigBase::ViewBase::Get(const std::string& key, uint32_t& value) {
   return AssignParsed(FindValue(key), value, ParseIntegerOf<uint32_t>);
}

bool ConfigBase::ViewBase::Get(const std::string& key, int64_t& value) {
   return AssignParsed(FindValue(key), value, ParseInteger);
}

bool ConfigBase::ViewBase::Get(const std::string& key, bool& value) {
   return AssignParsed(FindValue(key), value, ParseBool);
}

bool ConfigBase::ViewBase::Get(const std::string& key, double& value) {
   return AssignParsed(FindValue(key), value, ParseDouble);
}

bool ConfigBase::ViewBase::HasValue(const std::string& key) { return FindValue(key) != nullptr; }

Node* ConfigBase::ViewBase::GetOrCreate(const std::string& key, bool& created) {
   // A malformed key throws here, before anything is made.
   PathElements elements = Parse(key);
   Node* node = ResolveMain();
   if (node == nullptr) {
      bool ignored;
      node = CreatePath(_mainRoot.Get(), Parse(_path), _path, ignored);
      _mainCache = node;
   }
   return CreatePath(node, elements, key, created);
}

void ConfigBase::ViewBase::Set(const std::string& key, const std::string& value) {
   bool created;
   Node* node = GetOrCreate(key, created);
   if (!node->_children.empty()) {
      throw InvalidArgumentException(
         Format1("Config::View::Set failed. Node %1 already has a child.", key));
   }
   node->_val = value;
}

void ConfigBase::ViewBase::Set(const std::string& key, const char* value) {
   Set(key, std::string(value != nullptr ? value : ""));
}

void ConfigBase::ViewBase::Set(const std::string& key, int32_t value) {
   Set(key, std::to_string(value));
}

void ConfigBase::ViewBase::Set(const std::string& key, int64_t value) {
   Set(key, std::to_string(value));
}

void ConfigBase::ViewBase::Set(const std::string& key, bool value) {
   Set(key, std::string(value ? "true" : "false"));
}

void ConfigBase::ViewBase::Set(const std::string& key, double value) {
   // The shortest text that reads back as the same double: six significant
   // digits would turn 1234567.0 into 1234570.
   char text[64];
   auto result = std::to_chars(text, text + sizeof text, value);
   Set(key, std::string(text, result.ptr));
}

bool ConfigBase::ViewBase::Remove(const std::string& key) {
   PathElements elements = Parse(key);
   Node* main = ResolveMain();
   if (main == nullptr) {
      return false;
   }
   Node* node = main->Lookup(elements);
   if (node == nullptr) {
      return false;
   }
   // Sections left empty go with the key.
   Node* top = node;
   while (top->_parent && top->_parent->_children.size() == 1) {
      top = top->_parent.Get();
   }
   Ref<Node> held = top;
   top->Clear();
   if (top->_parent) {
      top->_parent->RemoveChild(top);
   }
   return true;
}

bool ConfigBase::ViewBase::GetView(const std::string& key, Ref<View>& out) {
   PathElements elements = Parse(key);
   Node* main = ResolveMain();
   bool exists = main != nullptr && main->Lookup(elements) != nullptr;
   out = new ViewBase(_mainRoot.Get(), _defaultsRoot.Get(), _path + _separator + key,
                      _separator);
   return exists;
}

bool ConfigBase::ViewBase::GetDefaultsView(const std::string& key, Ref<View>& out) {
   PathElements elements = Parse(key);
   Node* defaults = ResolveDefaults();
   bool exists = defaults != nullptr && defaults->Lookup(elements) != nullptr;
   Ref<Node> emptyRoot = new Node(std::string(), std::nullopt);
   out = new ViewBase(_defaultsRoot.Get(), emptyRoot.Get(), _path + _separator + key,
                      _separator);
   return exists;
}

void ConfigBase::ViewBase::Assign(const std::string& key, View* view) {
   Remove("/");
   bool created;
   Node* node = GetOrCreate(key, created);
   auto* other = dynamic_cast<ViewBase*>(view);
   if (other == nullptr) {
      throw InvalidArgumentException();
   }
   Node* source = other->GetNode();
   if (source == nullptr) {
      return;  // a missing source copies as empty
   }
   if (IsAncestorOrSelf(source, node)) {
      // The copy would grow the subtree it reads: copy a snapshot.
      Ref<Node> snapshot = new Node(std::string(), std::nullopt);
      snapshot->CopyFrom(source);
      node->CopyFrom(snapshot.Get());
      snapshot->Clear();
      return;
   }
   node->CopyFrom(source);
}

void ConfigBase::ViewBase::Merge(View* view, bool keepExisting) {
   auto* other = dynamic_cast<ViewBase*>(view);
   if (other == nullptr) {
      throw InvalidArgumentException();
   }
   Node* source = other->GetNode();
   if (source == nullptr) {
      return;  // nothing to merge
   }
   bool created;
   Node* target = GetOrCreate("", created);
   Merge(target, source, keepExisting);
}

void ConfigBase::ViewBase::Merge(Node* target, const Node* source, bool keepExisting) {
   if (target->_val.has_value()) {
      if (!source->_val.has_value()) {
         throw InvalidArgumentException(
            Format1("merge target expected a value at %1", target->_name));
      }
      if (!keepExisting) {
         target->_val = source->_val;
      }
      return;
   }
   if (source->_val.has_value()) {
      throw InvalidArgumentException(
         Format1("merge target did not expect a value at %1", target->_name));
   }
   if (target == source) {
      return;
   }
   Node::Children merged;
   std::vector<Ref<Node>> copies;  // made here; taken apart again on failure
   auto copyOf = [&](const Node* child) {
      Ref<Node> copy = new Node(child->_name, child->_id);
      copy->_parent = target;
      copy->CopyFrom(child);
      copies.push_back(copy);
      return copy;
   };
   // A snapshot of the source's children: the source may lie inside the
   // target's subtree.
   std::vector<Ref<Node>> sources(source->_children.begin(), source->_children.end());
   try {
      auto t = target->_children.begin();
      auto s = sources.begin();
      while (t != target->_children.end() && s != sources.end()) {
         int c = Node::Compare((*t)->_name, (*t)->_id, (*s)->_name, (*s)->_id);
         // Both walks are in child order: every node goes at the end.
         if (c == 0) {
            Merge(t->Get(), s->Get(), keepExisting);
            merged.insert(merged.end(), *t);
            ++t;
            ++s;
         } else if (c < 0) {
            merged.insert(merged.end(), *t);
            ++t;
         } else {
            merged.insert(merged.end(), copyOf(s->Get()));
            ++s;
         }
      }
      for (; t != target->_children.end(); ++t) {
         merged.insert(merged.end(), *t);
      }
      for (; s != sources.end(); ++s) {
         merged.insert(merged.end(), copyOf(s->Get()));
      }
   } catch (...) {
      for (Ref<Node>& copy : copies) {
         copy->Clear();
         copy->_parent = nullptr;
      }
      throw;
   }
   target->_children.swap(merged);
}

bool ConfigBase::ViewBase::GetChildNames(const std::string& key, std::vector<std::string>& out) {
   out.clear();
   PathElements elements = Parse(key);
   Node* main = ResolveMain();
   Node* node = main != nullptr ? main->Lookup(elements) : nullptr;
   if (node != nullptr) {
      for (const Ref<Node>& child : node->_children) {
         out.push_back(child->GetDisplayName());
      }
   }
   return !out.empty();
}

bool ConfigBase::ViewBase::GetChildNames(const std::string& key, const std::string& name,
                                         std::vector<std::string>& out) {
   out.clear();
   PathElements elements = Parse(key);
   Node* main = ResolveMain();
   Node* node = main != nullptr ? main->Lookup(elements) : nullptr;
   if (node != nullptr) {
      for (const Ref<Node>& child : node->_children) {
         if (child->_name == name) {
            out.push_back(child->GetDisplayName());
         }
      }
   }
   return !out.empty();
}

void ConfigBase::ViewBase::AddChild(const std::string& key, Config* config) {
   if (key.find_first_not_of('/') == std::string::npos) {
      throw InvalidArgumentException();
   }
   Ref<View> rootView;
   config->GetRootView(rootView);
   auto* other = dynamic_cast<ViewBase*>(rootView.Get());
   if (other == nullptr) {
      throw InvalidArgumentException();
   }
   Node* otherRoot = other->_mainRoot.Get();
   if (otherRoot == _mainRoot.Get()) {
      // Moving a tree under one of its own nodes would make a cycle.
      throw InvalidArgumentException();
   }
   bool created;
   Node* node = GetOrCreate(key, created);
   if (!created) {
      throw AlreadyExistsException();
   }
   if (otherRoot->_val.has_value()) {
      node->_val = std::move(otherRoot->_val);
      otherRoot->_val.reset();
      return;
   }
   node->_children.swap(otherRoot->_children);
   for (const Ref<Node>& child : node->_children) {
      child->_parent = node;
   }
}

void ConfigBase::ViewBase::GetNextElementId(const std::string& key, std::string& out) {
   size_t last = key.find_last_not_of('/');
   if (last == std::string::npos) {
      throw InvalidArgumentException();
   }
   size_t slash = key.rfind('/', last);
   std::string parentPath = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
   size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
   std::string name = key.substr(nameStart, last + 1 - nameStart);

   PathElements elements = Parse(parentPath);
   Node* main = ResolveMain();
   Node* parent = main != nullptr ? main->Lookup(elements) : nullptr;
   out = "0000";
   if (parent == nullptr || parent->_children.empty()) {
      return;
   }
   const Node* noted = nullptr;
   for (const Ref<Node>& child : parent->_children) {
      int c = std::string_view(child->_name).compare(name);
      if (c > 0) {
         break;
      }
      if (c == 0) {
         noted = child.Get();
      }
   }
   if (noted == nullptr) {
      return;
   }
   if (!noted->_id.has_value()) {
      throw InvalidArgumentException();
   }
   const std::string& id = *noted->_id;
   bool numbered = id.size() >= 4;
   for (size_t i = id.size() >= 4 ? id.size() - 4 : 0; numbered && i < id.size(); ++i) {
      numbered = id[i] >= '0' && id[i] <= '9';
   }
   if (!numbered) {
      out = id + "0000";
      return;
   }
   int n = std::stoi(id.substr(id.size() - 4));
   if (n == 9999) {
      out = id + "0000";
      return;
   }
   char next[16];
   std::snprintf(next, sizeof next, "%04d", n + 1);
   out = id.substr(0, id.size() - 4) + next;
}

}  // namespace Fundix::Service
