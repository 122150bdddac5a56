// API versions. Every type, property and method belongs to the version that
// introduced it, and every SOAP exchange is made for one version: it decides
// the wire namespace and version label of a request, which types and methods
// are visible, and whether a peer understands a type. Each version has an
// internal twin with the same id whose namespaces carry the prefix
// "internal"; requests in the internal namespace are answered with it.
//
// The registry is filled during start-up (package registrations add their
// versions and parent lists, the type map indexes every type it registers)
// and only read afterwards. Nothing is ever removed: lookups hand out plain
// pointers and add no reference.
#pragma once

#include <atomic>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/main/lockableImpl.h"
#include "morvik/managedMethod.h"

namespace Morvik {

class InternalVersionImpl;
class Type;

class Version : public virtual Fundix::Object {
public:
   // The version id, such as "jex.version.version9"; also the text form.
   virtual const std::string& GetName() const = 0;
   // Whether other (may be null: false) is one of the versions this one
   // includes. A public version is never compatible with an internal one;
   // a twin answers for the public and the internal form of its parents.
   virtual bool IsCompatible(const Version* other) const = 0;
   // The included versions in registration order (twins: their twins).
   virtual void GetParents(std::vector<Fundix::Ref<Version>>& out) const = 0;
   virtual const std::string& GetNamespace() const = 0;
   virtual const std::string& GetWsdlVersion() const = 0;
   virtual bool IsNamespaceDefault() const = 0;
   // The type of a wire name among the included versions' types; "ArrayOf"
   // + a name gives that type's array type. NotFoundException otherwise.
   virtual Type* GetWsdlType(const std::string& wsdlName) const = 0;
   // The same without a copy of the name, and null for a name of no type: a
   // peer's name is looked up where it stands.
   virtual Type* FindWsdlType(std::string_view wsdlName) const = 0;
   // The method of a wire name among the included versions' methods.
   virtual ManagedMethod* GetWsdlMethod(const std::string& wsdlName) const = 0;
   // The version's task type (null when it names none), resolved once.
   virtual Type* GetTaskType() const = 0;
   // Whether a method wired "X_Task" may also be found as "X".
   virtual bool IsTaskSuffixOptional() const = 0;
   virtual bool IsInternal() const = 0;
   // The namespace used on the wire when the version's own is empty.
   virtual const std::string& GetServiceNamespace() const = 0;
};

// A public version.
class VersionImpl : public virtual Version, public Fundix::ObjectImpl {
public:
   VersionImpl(const std::string& name, const std::string& nameSpace,
               const std::string& wsdlVersion, bool isNamespaceDefault,
               const std::string& taskTypeName, bool isTaskSuffixOptional,
               const std::string& serviceNamespace);

   std::string ToString() const override { return _name; }

   const std::string& GetName() const override { return _name; }
   bool IsCompatible(const Version* other) const override;
   void GetParents(std::vector<Fundix::Ref<Version>>& out) const override;
   const std::string& GetNamespace() const override { return _namespace; }
   const std::string& GetWsdlVersion() const override { return _wsdlVersion; }
   bool IsNamespaceDefault() const override { return _isNamespaceDefault; }
   Type* GetWsdlType(const std::string& wsdlName) const override;
   Type* FindWsdlType(std::string_view wsdlName) const override;
   ManagedMethod* GetWsdlMethod(const std::string& wsdlName) const override;
   Type* GetTaskType() const override;
   bool IsTaskSuffixOptional() const override { return _isTaskSuffixOptional; }
   bool IsInternal() const override { return false; }
   const std::string& GetServiceNamespace() const override { return _serviceNamespace; }

   // Registration, during start-up only (under the registry's or the type
   // map's lock).

   // Includes parent (once).
   void AddParent(VersionImpl* parent);
   // Lets go of the parents, which may include this version itself.
   void ClearParents();
   // Indexes type under its wire name and under that name with the first
   // letter upper-cased, so "ArrayOfInt" finds "int". A wire name already
   // indexed keeps its type: the later type is skipped without a report.
   void AddWsdlType(Type* type);
   // Indexes a method under its wire name; AlreadyExistsException when the
   // name is taken.
   void AddWsdlMethod(const std::string& wsdlName, ManagedMethod* method);

   InternalVersionImpl* GetTwin() const { return _twin; }
   void SetTwin(InternalVersionImpl* twin) { _twin = twin; }

private:
   std::string _name;
   std::string _namespace;
   std::string _wsdlVersion;
   bool _isNamespaceDefault;
   std::string _taskTypeName;
   bool _isTaskSuffixOptional;
   std::string _serviceNamespace;
   // Empty until GetTaskType first resolves it; published by compare-and-swap.
   mutable std::atomic<Type*> _taskType{nullptr};
   boost::unordered_set<const Version*> _parentSet;
   std::vector<Fundix::Ref<VersionImpl>> _parents;
   // Type objects are static, so the table keeps plain pointers.
   boost::unordered_map<std::string, Type*> _wsdlTypes;
   boost::unordered_map<std::string, Fundix::Ref<ManagedMethod>> _wsdlMethods;
   // The twin, owned by the registry that made both.
   InternalVersionImpl* _twin = nullptr;
};

// The internal twin of a public version.
class InternalVersionImpl : public virtual Version, public Fundix::ObjectImpl {
public:
   explicit InternalVersionImpl(VersionImpl* version);

   std::string ToString() const override { return _version->GetName(); }

   const std::string& GetName() const override { return _version->GetName(); }
   bool IsCompatible(const Version* other) const override;
   // Appends the twins of the public version's parents.
   void GetParents(std::vector<Fundix::Ref<Version>>& out) const override;
   const std::string& GetNamespace() const override { return _namespace; }
   const std::string& GetWsdlVersion() const override { return _wsdlVersion; }
   bool IsNamespaceDefault() const override { return _version->IsNamespaceDefault(); }
   Type* GetWsdlType(const std::string& wsdlName) const override {
      return _version->GetWsdlType(wsdlName);
   }
   Type* FindWsdlType(std::string_view wsdlName) const override {
      return _version->FindWsdlType(wsdlName);
   }
   ManagedMethod* GetWsdlMethod(const std::string& wsdlName) const override {
      return _version->GetWsdlMethod(wsdlName);
   }
   Type* GetTaskType() const override { return _version->GetTaskType(); }
   bool IsTaskSuffixOptional() const override { return _version->IsTaskSuffixOptional(); }
   bool IsInternal() const override { return true; }
   const std::string& GetServiceNamespace() const override { return _serviceNamespace; }

   VersionImpl* GetPublicVersion() const { return _version.Get(); }

private:
   Fundix::Ref<VersionImpl> _version;
   std::string _namespace;  // "internal" + the public one, or empty
   std::string _wsdlVersion;
   std::string _serviceNamespace;  // "internal" + the public one
};

class VersionMap : public virtual Fundix::Object {
public:
   // Registers a version and its twin. A second registration of an id
   // changes nothing. AlreadyExistsException when the wire key (namespace or
   // service namespace, "/", label) is taken, or when a second version of
   // one namespace claims to stand for it.
   virtual void AddVersion(const std::string& name, const std::string& nameSpace,
                           const std::string& wsdlVersion, bool isNamespaceDefault,
                           const std::string& taskTypeName, bool isTaskSuffixOptional,
                           const std::string& serviceNamespace) = 0;
   // Adds parentName to the versions versionName includes; nothing is
   // inferred transitively. NotFoundException when either is unknown.
   virtual void AddVersionParent(const std::string& versionName,
                                 const std::string& parentName) = 0;
   // NotFoundException when the id is not registered.
   virtual Version* GetVersion(const std::string& name) = 0;
   virtual Version* GetInternalVersion(const std::string& name) = 0;
   // The version that stands for a namespace ("internal" + it: the twin), or
   // null.
   virtual Version* FindVersion(const std::string& nameSpace) = 0;
   // The version of a namespace and wire version label, or null.
   virtual Version* FindVersionByWsdl(const std::string& nameSpace,
                                      const std::string& wsdlVersion) = 0;
   // Indexes a type in the table of its version, and a managed type's methods
   // each in the table of the method's version (AlreadyExistsException when a
   // wire name is taken there). Called by the type map under its lock; takes
   // no lock of its own.
   virtual void AddType(Type* type) = 0;
};

class VersionMapImpl : public virtual VersionMap, public Fundix::System::LockableObjectImpl {
public:
   // Holds "idlex.version.version0" (empty namespace and label, service
   // namespace "jex25"), its own parent.
   VersionMapImpl();
   // The process-wide registry is never destroyed; one made for a test
   // releases its versions, breaking the cycles of versions that include
   // themselves.
   ~VersionMapImpl() override;

   std::string ToString() const override { return "VersionMapImpl"; }

   void AddVersion(const std::string& name, const std::string& nameSpace,
                   const std::string& wsdlVersion, bool isNamespaceDefault,
                   const std::string& taskTypeName, bool isTaskSuffixOptional,
                   const std::string& serviceNamespace) override;
   void AddVersionParent(const std::string& versionName, const std::string& parentName) override;
   Version* GetVersion(const std::string& name) override;
   Version* GetInternalVersion(const std::string& name) override;
   Version* FindVersion(const std::string& nameSpace) override;
   Version* FindVersionByWsdl(const std::string& nameSpace,
                              const std::string& wsdlVersion) override;
   void AddType(Type* type) override;

private:
   std::map<std::string, Fundix::Ref<VersionImpl>> _versionMap;
   std::map<std::string, Fundix::Ref<InternalVersionImpl>> _internalVersionMap;
   std::map<std::string, Fundix::Ref<Version>> _namespaceMap;
   std::map<std::string, Fundix::Ref<Version>> _wsdlMap;
};

// The process-wide registry, made on first use and never destroyed.
VersionMap* GetVersionMap();

// The operations of the process-wide registry.
Version* GetVersion(const std::string& name);
Version* GetInternalVersion(const std::string& name);
Version* FindVersion(const std::string& nameSpace);
Version* FindVersionByWsdl(const std::string& nameSpace, const std::string& wsdlVersion);

// The wire namespace of a request made for version: its namespace, or its
// service namespace when that is empty.
std::string GetVersionNamespace(const Version* version);

// type itself or its nearest base type that exists in version; null when none
// does. A null type or version gives type.
Type* GetTypeForVersion(Type* type, const Version* version);

}  // namespace Morvik
