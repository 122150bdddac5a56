// Link resolution: checks a data-object graph whose objects refer to each
// other by key. Linkables are data objects held in fields flagged
// linkable, each with its key in a string property "key"; links are string
// fields (or string arrays) flagged as links, naming a linkable by its key
// and declaring the data type it must have. ResolveLinks changes nothing:
// it reports every defect to a handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "morvik/serializeVisitor.h"

namespace Morvik {

class Any;
class DataField;
class DataObject;
class Type;

// Receives the defects of a graph; root is the graph under examination.
// Not reference counted: the caller owns it for the call.
class LinkErrorHandler {
public:
   // A linkable whose "key" is not set.
   virtual void UnsetKey(const Any* root, const DataField* field, const DataObject* linkable) = 0;
   // A linkable whose key is the empty text.
   virtual void EmptyKey(const Any* root, const DataField* field, const DataObject* linkable) = 0;
   // A second linkable with a key that existing already holds; existing
   // keeps it.
   virtual void DuplicateKey(const Any* root, const std::string& key, const DataField* field,
                             const DataObject* linkable, const DataObject* existing) = 0;
   // A link holding the empty text; arrayIndex is -1 outside arrays.
   virtual void EmptyLink(const Any* root, const DataField* field, int32_t arrayIndex) = 0;
   // No linkable has the key.
   virtual void UnresolvedLink(const Any* root, const std::string& key, int32_t arrayIndex) = 0;
   // The linkable's type is neither the expected one nor derived from it.
   virtual void TypeMismatch(const Any* root, const Type* expected, const DataObject* linkable,
                             int32_t arrayIndex) = 0;

protected:
   ~LinkErrorHandler() = default;
};

// Logs the graph (masked as every dump) and the defect at panic level on
// the default logger, then ends the process. Use it only on graphs this
// process built itself, where a defect is a programming error; check a
// graph that came from a host with a handler that throws or records.
class PanicLinkErrorHandler : public LinkErrorHandler {
public:
   [[noreturn]] void UnsetKey(const Any* root, const DataField* field,
                              const DataObject* linkable) override;
   [[noreturn]] void EmptyKey(const Any* root, const DataField* field,
                              const DataObject* linkable) override;
   [[noreturn]] void DuplicateKey(const Any* root, const std::string& key, const DataField* field,
                                  const DataObject* linkable, const DataObject* existing) override;
   [[noreturn]] void EmptyLink(const Any* root, const DataField* field,
                               int32_t arrayIndex) override;
   [[noreturn]] void UnresolvedLink(const Any* root, const std::string& key,
                                    int32_t arrayIndex) override;
   [[noreturn]] void TypeMismatch(const Any* root, const Type* expected,
                                  const DataObject* linkable, int32_t arrayIndex) override;
};

// Checks root with handler: linkable defects and empty links in walk order,
// then unresolved links and type mismatches in link order. Exceptions of
// the handler and of the walk pass through.
void ResolveLinks(Any* root, LinkErrorHandler* handler);

using LinkableMap = std::map<std::string, Fundix::Ref<DataObject>>;

// A link met during the walk, looked up after it.
struct PendingLink {
   std::string key;
   const DataField* field;  // not owned
};

// Collects the linkables of a walk by key, reporting unusable and duplicate
// keys.
class FindLinkablesVisitor : public virtual SerializationVisitor, public Fundix::ObjectImpl {
public:
   FindLinkablesVisitor(Any* root, LinkErrorHandler* handler, LinkableMap* linkables);

   Version* BeginSerialize(const Field* field, Any* value) override;
   void EndSerialize(const Field*) override {}
   void BeginDataObject(const Field* field, DataObject* object) override;
   void EndDataObject(const Field*) override {}
   void BeginArray(const Field*, Any*) override {}
   void EndArray(const Field*) override {}
   void BeginFault(const Field*, MethodFault*) override {}
   void EndFault(const Field*) override {}
   void SerializeBool(const Field*, bool) override {}
   void SerializeByte(const Field*, signed char) override {}
   void SerializeShort(const Field*, short) override {}
   void SerializeInt(const Field*, int32_t) override {}
   void SerializeLong(const Field*, int64_t) override {}
   void SerializeFloat(const Field*, float) override {}
   void SerializeDouble(const Field*, double) override {}
   void SerializeString(const Field*, const std::string&) override {}
   void SerializeDateTime(const Field*, const Fundix::System::DateTime&) override {}
   void SerializeUri(const Field*, const std::string&) override {}
   void SerializeBinary(const Field*, const std::vector<uint8_t>&) override {}
   void SerializeMoRef(const Field*, MoRef*) override {}
   void SerializeLinkKey(const Field*, const std::string&) override {}
   void SerializeEnum(const Field*, EnumType*, const std::string&) override {}
   void SerializePropertyPath(const Field*, const std::string&) override {}
   void SerializeTypeName(const Field*, const std::string&) override {}
   void SerializeMethodName(const Field*, const std::string&) override {}
   void SerializeUnset(const Field*) override {}

protected:
   Fundix::Ref<Any> _root;
   LinkErrorHandler* _handler;  // not owned
   LinkableMap* _linkables;     // not owned
};

// Collects the links as well, in discovery order, reporting empty ones.
class FindLinksAndLinkablesVisitor : public FindLinkablesVisitor {
public:
   FindLinksAndLinkablesVisitor(Any* root, LinkErrorHandler* handler, LinkableMap* linkables,
                                std::vector<PendingLink>* links);

   void SerializeString(const Field* field, const std::string& value) override;

private:
   std::vector<PendingLink>* _links;  // not owned
};

}  // namespace Morvik
