// The process configuration: a tree of named nodes read and written through
// views. Each configuration holds a main tree (its file's content, which
// every write changes) and a defaults tree of the same shape, which reads
// consult when the main tree has no value at the path.
//
// A key is a path relative to a view: elements separated by "/" (repeated
// and outer slashes ignored), each a name or a name with an element id in
// brackets ("host[0002]").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "public/fundix/common.h"

namespace Fundix::Service {

class Config : public virtual Object {
public:
   class View;

   // Replaces the main tree with the backend's content.
   virtual void Load() = 0;
   // Writes the main tree to the backend.
   virtual void Save() = 0;
   virtual bool IsScratch() = 0;
   virtual int32_t GetReserved() = 0;
   virtual void GetRootView(Ref<View>& out) = 0;
   // True when the path exists in the main tree; the view is made anyway.
   virtual bool GetView(const std::string& path, Ref<View>& out) = 0;
   // Views whose main tree is this configuration's defaults tree.
   virtual void GetDefaultsRootView(Ref<View>& out) = 0;
   virtual bool GetDefaultsView(const std::string& path, Ref<View>& out) = 0;
};

// Reads answer false and leave the out value alone when the key has no
// value in either tree, so the caller sets its default first. A value that
// does not convert throws NumberFormatException (NumberRangeException when
// it is a number out of the type's range) and also leaves it alone.
class Config::View : public virtual Object {
public:
   virtual bool Get(const std::string& key, int32_t& value) = 0;
   virtual bool Get(const std::string& key, uint32_t& value) = 0;
   virtual bool Get(const std::string& key, int64_t& value) = 0;
   virtual bool Get(const std::string& key, bool& value) = 0;
   virtual bool Get(const std::string& key, double& value) = 0;
   virtual bool Get(const std::string& key, std::string& value) = 0;
   // Writes create the path in the main tree.
   virtual void Set(const std::string& key, const std::string& value) = 0;
   virtual void Set(const std::string& key, const char* value) = 0;
   virtual void Set(const std::string& key, int32_t value) = 0;
   virtual void Set(const std::string& key, int64_t value) = 0;
   virtual void Set(const std::string& key, bool value) = 0;
   // Written so that it reads back as the same double.
   virtual void Set(const std::string& key, double value) = 0;
   // Removes the key and the sections it leaves empty; false when absent.
   virtual bool Remove(const std::string& key) = 0;
   virtual bool HasValue(const std::string& key) = 0;
   // True when the key exists in the main tree; the view is made anyway.
   virtual bool GetView(const std::string& key, Ref<View>& out) = 0;
   // This view's content becomes a copy of the other view's (key "/"), or
   // a single branch at key holding the copy.
   virtual void Assign(const std::string& key, View* view) = 0;
   virtual void Merge(View* view, bool keepExisting) = 0;
   // Names (with "[id]") of the key's children in the main tree; the second
   // form only those with the given name. True when the list is not empty.
   virtual bool GetChildNames(const std::string& key, std::vector<std::string>& out) = 0;
   virtual bool GetChildNames(const std::string& key, const std::string& name,
                              std::vector<std::string>& out) = 0;
   // Moves the other configuration's main tree under the new key.
   virtual void AddChild(const std::string& key, Config* config) = 0;
   // The id for a new array element named by the key's last element:
   // "0000", "0001" ...
   virtual void GetNextElementId(const std::string& key, std::string& out) = 0;
};

// An in-memory configuration without backend: Load and Save throw
// NotSupportedException.
void CreateScratchConfig(Ref<Config>& out);

// The defaults tree of config becomes a copy of the main-tree subtree that
// defaults stands for.
void SetConfigDefaults(Config* config, Config::View* defaults);

// The file forms. None loads: the caller calls Load. A negative buffer size
// stands for 32768. Flags of CreateXmlConfig: 1 writes without indentation,
// 2 keeps the file gzip-compressed (the file name must not contain ".gz").
void CreateXmlConfig(const std::string& fileName, int32_t bufferSize, int32_t flags,
                     Ref<Config>& out);
void CreateXmlConfigFromString(std::string* content, Ref<Config>& out);
void CreateFlatConfigFromString(std::string* content, Ref<Config>& out);
void CreateFlatConfig(const std::string& fileName, Ref<Config>& out);
void CreateFlatConfig(const std::string& fileName, int32_t bufferSize, Ref<Config>& out);
void CreateFlatConfig(const std::string& fileName, const std::string& separator,
                      Ref<Config>& out);
// Read only: Save throws NotSupportedException.
void CreatePropertiesConfig(const std::string& fileName, Ref<Config>& out);
void CreatePropertiesConfig(const std::string& fileName, int32_t bufferSize, Ref<Config>& out);

}  // namespace Fundix::Service
