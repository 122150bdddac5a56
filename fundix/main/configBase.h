// The node tree, views and common base of every configuration form.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/main/config.h"
#include "fundix/main/object.h"
#include "fundix/main/reader.h"

namespace Fundix::Service {

class ConfigBackend;

class ConfigBase : public ObjectImpl, public Config {
public:
   class Node;
   class ViewBase;

   // One element of a path: a name and, when the element has brackets, an
   // id (possibly empty).
   struct PathElement {
      std::string_view name;
      std::optional<std::string_view> id;
   };
   // Splits a path at "/"; an element with "[" that does not end in "]"
   // throws InvalidArgumentException.
   static void ParsePath(std::string_view path, std::vector<PathElement>& out);

   explicit ConfigBase(ConfigBackend* backend);
   // Clears both trees: nodes refer to each other both ways.
   ~ConfigBase() override;

   void GetRootView(Ref<View>& out) override;
   bool GetView(const std::string& path, Ref<View>& out) override;
   void GetDefaultsRootView(Ref<View>& out) override;
   bool GetDefaultsView(const std::string& path, Ref<View>& out) override;

protected:
   // The start of a load: empties the tree and opens the backend's reader;
   // false when there is no file, which loads as an empty configuration.
   // NotSupportedException without a backend.
   bool OpenReaderForLoad(Ref<Reader>& reader);

   Ref<ViewBase> _rootView;
   Ref<ConfigBackend> _backend;
   std::string _separator;
};

class ConfigBase::Node : public ObjectImpl {
public:
   // A child's place among its siblings: its name and, when it has one, its
   // id.
   struct Key {
      std::string_view name;
      std::optional<std::string_view> id;
   };
   // Child order (see Compare); also finds a child by its Key.
   struct ChildOrder {
      using is_transparent = void;
      bool operator()(const Ref<Node>& a, const Ref<Node>& b) const;
      bool operator()(const Ref<Node>& a, const Key& b) const;
      bool operator()(const Key& a, const Ref<Node>& b) const;
   };
   // Ordered, so inserting and finding a child among n siblings costs log n
   // comparisons: a file of many sibling keys loads in n log n.
   using Children = std::set<Ref<Node>, ChildOrder>;

   Node(std::string name, std::optional<std::string> id);

   // Child order: names byte-wise, then a node without id before one with
   // id, then ids byte-wise.
   static int Compare(std::string_view nameA, const std::optional<std::string_view>& idA,
                      std::string_view nameB, const std::optional<std::string_view>& idB);

   Key GetKey() const;
   // The child with that name and id, or null.
   Node* FindChild(std::string_view name, const std::optional<std::string_view>& id) const;
   Node* Lookup(const std::vector<PathElement>& path) const;
   // Inserts a child that has no parent into its sorted place;
   // InvalidArgumentException when an equal child exists.
   void InsertChild(Node* child);
   // Takes a child out of the children and detaches it.
   void RemoveChild(Node* child);
   // Drops the value, or every child (the whole subtree cleared and
   // detached, without one nested call per level).
   void Clear();
   // Name with "[id]" when the node has an id.
   std::string GetDisplayName() const;
   // Copies the source's value or its children (recursively) into this
   // empty node.
   void CopyFrom(const Node* source);

   std::string _name;
   std::optional<std::string> _id;
   std::optional<std::string> _val;
   Ref<Node> _parent;
   Children _children;
   bool _attached = true;
};

class ConfigBase::ViewBase : public virtual Config::View, public ObjectImpl {
public:
   ViewBase(Node* mainRoot, Node* defaultsRoot, std::string path, std::string separator);

   bool Get(const std::string& key, int32_t& value) override;
   bool Get(const std::string& key, uint32_t& value) override;
   bool Get(const std::string& key, int64_t& value) override;
   bool Get(const std::string& key, bool& value) override;
   bool Get(const std::string& key, double& value) override;
   bool Get(const std::string& key, std::string& value) override;
   void Set(const std::string& key, const std::string& value) override;
   void Set(const std::string& key, const char* value) override;
   void Set(const std::string& key, int32_t value) override;
   void Set(const std::string& key, int64_t value) override;
   void Set(const std::string& key, bool value) override;
   void Set(const std::string& key, double value) override;
   bool Remove(const std::string& key) override;
   bool HasValue(const std::string& key) override;
   bool GetView(const std::string& key, Ref<View>& out) override;
   void Assign(const std::string& key, View* view) override;
   void Merge(View* view, bool keepExisting) override;
   bool GetChildNames(const std::string& key, std::vector<std::string>& out) override;
   bool GetChildNames(const std::string& key, const std::string& name,
                      std::vector<std::string>& out) override;
   void AddChild(const std::string& key, Config* config) override;
   void GetNextElementId(const std::string& key, std::string& out) override;

   // The node of this view's path in the main tree, or null.
   Node* GetNode();
   // A view whose main tree is this view's defaults tree (and whose own
   // defaults tree is empty); true when the key exists there.
   bool GetDefaultsView(const std::string& key, Ref<View>& out);

private:
   Node* ResolveMain();
   Node* ResolveDefaults();
   // The node of the key, made with every missing element; created tells
   // whether any was made.
   Node* GetOrCreate(const std::string& key, bool& created);
   const std::string* FindValue(const std::string& key);
   void Merge(Node* target, const Node* source, bool keepExisting);

   Ref<Node> _mainCache;
   Ref<Node> _defaultsCache;
   Ref<Node> _mainRoot;
   Ref<Node> _defaultsRoot;
   std::string _path;
   std::string _separator;
};

class ScratchConfigImpl : public ConfigBase {
public:
   ScratchConfigImpl() : ConfigBase(nullptr) {}
   void Load() override;
   void Save() override;
   bool IsScratch() override { return true; }
   int32_t GetReserved() override { return 0; }
};

}  // namespace Fundix::Service
