/*
 * Keeps the registry of API versions and answers which types, methods and parents each version can
 * see. AddVersion creates a public version together with its internal twin, and AddVersionParent
 * then links ids that are already registered. Types and methods are stored in the version that
 * introduced them, and a lookup walks the parent list, so a version finds its own entries only
 * when it is its own parent. The registry's maps are searched and extended under its lock, while
 * the tables inside a version are read without one and must be filled beforehand.
 */
#include "morvik/version.h"

#include <boost/container_hash/hash.hpp>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"
#include "fundix/main/peerText.h"
#include "lib/misc/atomicFence.h"
#include "morvik/managedType.h"
#include "morvik/type.h"
#include "morvik/typeMap.h"

namespace Morvik {

namespace {

const char kArrayPrefix[] = "ArrayOf";
const size_t kArrayPrefixLength = sizeof kArrayPrefix - 1;
const char kInternalPrefix[] = "internal";

// The registry, published once by compare-and-swap.
std::atomic<VersionMapImpl*> gVersionMap{nullptr};

// The version registered under name; NotFoundException naming the operation
// otherwise.
template <class Table>
Version* FindOrThrow(const Table& table, const std::string& name, const char* operation) {
   auto found = table.find(name);
   if (found == table.end()) {
      throw Fundix::NotFoundException(std::string(operation) + ": versionName = " + name);
   }
   return found->second.Get();
}

}  // namespace

VersionImpl::VersionImpl(const std::string& name, const std::string& nameSpace,
                         const std::string& wsdlVersion, bool isNamespaceDefault,
                         const std::string& taskTypeName, bool isTaskSuffixOptional,
                         const std::string& serviceNamespace)
   : _name(name),
     _namespace(nameSpace),
     _wsdlVersion(wsdlVersion),
     _isNamespaceDefault(isNamespaceDefault),
     _taskTypeName(taskTypeName),
     _isTaskSuffixOptional(isTaskSuffixOptional),
     _serviceNamespace(serviceNamespace) {}

bool VersionImpl::IsCompatible(const Version* other) const {
   // Only public versions are ever parents, so a twin is never found.
   return other != nullptr && _parentSet.find(other) != _parentSet.end();
}

void VersionImpl::GetParents(std::vector<Fundix::Ref<Version>>& out) const {
   out.assign(_parents.begin(), _parents.end());
}

// Parents are searched in the order they were added, and the first one that knows the key decides.
// For "ArrayOfInt" the key is "Int", which matches the upper-cased entry AddWsdlType made for
// "int". The prefix is stripped once, so "ArrayOfArrayOfInt" looks for a type wired "ArrayOfInt".
Type* VersionImpl::FindWsdlType(std::string_view wsdlName) const {
   // Without the prefix only when it is there; a bare "ArrayOf" asks for an
   // array of the type wired "".
   const bool isArray = wsdlName.starts_with(std::string_view(kArrayPrefix, kArrayPrefixLength));
   const std::string_view key = isArray ? wsdlName.substr(kArrayPrefixLength) : wsdlName;
   // The tables hash a name as boost hashes a string, and find it by a view
   // of the peer's text.
   const auto hash = [](std::string_view text) {
      return boost::hash_range(text.begin(), text.end());
   };
   const auto equal = [](std::string_view a, const std::string& b) { return a == b; };
   for (const Fundix::Ref<VersionImpl>& parent : _parents) {
      // This hash must give the same value as the table's own hash of a std::string; otherwise the
      // search would look in the wrong bucket and miss a registered name.
      auto found = parent->_wsdlTypes.find(key, hash, equal);
      if (found != parent->_wsdlTypes.end()) {
         return isArray ? found->second->GetArrayType() : found->second;
      }
   }
   return nullptr;
}

Type* VersionImpl::GetWsdlType(const std::string& wsdlName) const {
   Type* type = FindWsdlType(wsdlName);
   if (type == nullptr) {
      throw Fundix::NotFoundException("GetWsdlType: wsdlName = " + Fundix::QuotePeerText(wsdlName));
   }
   return type;
}

ManagedMethod* VersionImpl::GetWsdlMethod(const std::string& wsdlName) const {
   for (const Fundix::Ref<VersionImpl>& parent : _parents) {
      auto found = parent->_wsdlMethods.find(wsdlName);
      if (found != parent->_wsdlMethods.end()) {
         return found->second.Get();
      }
   }
   throw Fundix::NotFoundException("GetWsdlMethod: wsdlName = " +
                                   Fundix::QuotePeerText(wsdlName));
}

Type* VersionImpl::GetTaskType() const {
   Type* cached = _taskType.load(std::memory_order_acquire);
   // An empty task type name returns null here on each call. Null is never cached, because in the
   // cache it means that the name has not been resolved yet.
   if (cached != nullptr || _taskTypeName.empty()) {
      return cached;
   }
   Type* resolved = GetTypeMap()->GetType(_taskTypeName);
   // The cache keeps a reference of its own: taken before publishing, given
   // back by the thread that loses the race.
   resolved->IncRef();
   Type* expected = nullptr;
   // On failure the exchange writes the winner's pointer into expected, which the losing thread
   // then returns. Acquire on that path makes visible what the winner wrote before publishing.
   bool won = _taskType.compare_exchange_strong(expected, resolved, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
   AtomicEpilogue();
   if (!won) {
      resolved->DecRef();
      return expected;
   }
   return resolved;
}

void VersionImpl::AddParent(VersionImpl* parent) {
   // The set detects a repeated parent; the vector keeps the order and the references. Both must
   // change together, because IsCompatible reads the set while the lookups and GetParents read the
   // vector.
   if (_parentSet.insert(parent).second) {
      _parents.emplace_back(parent);
   }
}

// The caller must hold a reference of its own, as the registry's map entry does in
// ~VersionMapImpl: for a version that includes itself, clearing the list drops the reference it
// held on itself.
void VersionImpl::ClearParents() {
   _parentSet.clear();
   _parents.clear();
}

void VersionImpl::AddWsdlType(Type* type) {
   const std::string& wsdlName = type->GetWsdlName();
   if (_wsdlTypes.find(wsdlName) != _wsdlTypes.end()) {
      // The four kinds wired "string" meet here: the first (the string type)
      // keeps the name.
      return;
   }
   _wsdlTypes[wsdlName] = type;
   // For "int" this adds the second key "Int". For a name that already starts with a capital, both
   // lines write the same key.
   _wsdlTypes[UpperFirst(wsdlName)] = type;
}

void VersionImpl::AddWsdlMethod(const std::string& wsdlName, ManagedMethod* method) {
   if (!_wsdlMethods.emplace(wsdlName, method).second) {
      throw Fundix::AlreadyExistsException();
   }
}

// An empty public namespace stays empty instead of becoming just "internal", so
// GetVersionNamespace still falls through to the service namespace: "" with "jex25" gives
// "internaljex25". The twin counts a reference to its public version, but the way back is a plain
// pointer, so the pair forms no cycle.
InternalVersionImpl::InternalVersionImpl(VersionImpl* version)
   : _version(version),
     _namespace(version->GetNamespace().empty() ? std::string()
                                                : kInternalPrefix + version->GetNamespace()),
     _wsdlVersion(version->GetWsdlVersion()),
     _serviceNamespace(kInternalPrefix + version->GetServiceNamespace()) {}

bool InternalVersionImpl::IsCompatible(const Version* other) const {
   if (other == nullptr) {
      return false;
   }
   // Parent sets hold only public versions, so a twin is unwrapped before asking. If b includes a,
   // the twin of b accepts both a and the twin of a.
   if (other->IsInternal()) {
      if (auto* twin = dynamic_cast<const InternalVersionImpl*>(other)) {
         return _version->IsCompatible(twin->_version.Get());
      }
   }
   return _version->IsCompatible(other);
}

void InternalVersionImpl::GetParents(std::vector<Fundix::Ref<Version>>& out) const {
   std::vector<Fundix::Ref<Version>> parents;
   _version->GetParents(parents);
   for (const Fundix::Ref<Version>& parent : parents) {
      out.emplace_back(Fundix::Narrow<VersionImpl>(parent.Get())->GetTwin());
   }
}

VersionMapImpl::VersionMapImpl() {
   AddVersion("idlex.version.version0", "", "", false, "", false, "jex25");
   AddVersionParent("idlex.version.version0", "idlex.version.version0");
}

VersionMapImpl::~VersionMapImpl() {
   for (auto& entry : _versionMap) {
      entry.second->ClearParents();
   }
}

// Entries are stored step by step and kept when a later step throws: a version whose wire key is
// taken can still be found by its id, but it does not come to stand for its namespace.
void VersionMapImpl::AddVersion(const std::string& name, const std::string& nameSpace,
                                const std::string& wsdlVersion, bool isNamespaceDefault,
                                const std::string& taskTypeName, bool isTaskSuffixOptional,
                                const std::string& serviceNamespace) {
   Fundix::System::Locker guard(this);
   if (_versionMap.find(name) != _versionMap.end()) {
      return;
   }
   Fundix::Ref<VersionImpl> version =
      new VersionImpl(name, nameSpace, wsdlVersion, isNamespaceDefault, taskTypeName,
                      isTaskSuffixOptional, serviceNamespace);
   _versionMap[name] = version;
   const std::string& ns = nameSpace.empty() ? serviceNamespace : nameSpace;
   Fundix::Ref<InternalVersionImpl> twin = new InternalVersionImpl(version.Get());
   version->SetTwin(twin.Get());
   _internalVersionMap[name] = twin;

   // A labelled version gets keys such as "jex25/2.5" and "internaljex25/2.5". Without the default
   // flag it stops there and leaves the namespace map alone, even when the namespace has no entry
   // yet.
   if (!wsdlVersion.empty()) {
      if (!_wsdlMap.emplace(ns + "/" + wsdlVersion, version.Get()).second) {
         throw Fundix::AlreadyExistsException();
      }
      if (!_wsdlMap.emplace(kInternalPrefix + ns + "/" + wsdlVersion, twin.Get()).second) {
         throw Fundix::AlreadyExistsException();
      }
      if (!isNamespaceDefault) {
         return;
      }
   }

   // The first version of a namespace without a wire label stands for it; a
   // later one flagged as the namespace default takes its place, once.
   auto namespaceIter = _namespaceMap.find(ns);
   auto internalNamespaceIter = _namespaceMap.find(kInternalPrefix + ns);
   if (namespaceIter == _namespaceMap.end()) {
      FUNDIX_ASSERT(internalNamespaceIter == _namespaceMap.end());
      _namespaceMap.emplace(ns, version.Get());
      _namespaceMap.emplace(kInternalPrefix + ns, twin.Get());
      return;
   }
   FUNDIX_ASSERT(internalNamespaceIter != _namespaceMap.end());
   if (!isNamespaceDefault) {
      return;
   }
   // The holder's own flag separates a version that merely came first, which may be replaced, from
   // a declared default, which may not.
   if (namespaceIter->second->IsNamespaceDefault()) {
      throw Fundix::AlreadyExistsException();
   }
   namespaceIter->second = version.Get();
   internalNamespaceIter->second = twin.Get();
}

void VersionMapImpl::AddVersionParent(const std::string& versionName,
                                      const std::string& parentName) {
   Fundix::System::Locker guard(this);
   auto version = _versionMap.find(versionName);
   auto parent = _versionMap.find(parentName);
   if (version == _versionMap.end() || parent == _versionMap.end()) {
      throw Fundix::NotFoundException("AddVersionParent: versionName = " + versionName +
                                      "; versionParentName = " + parentName);
   }
   version->second->AddParent(parent->second.Get());
}

Version* VersionMapImpl::GetVersion(const std::string& name) {
   Fundix::System::Locker guard(this);
   return FindOrThrow(_versionMap, name, "GetVersion");
}

Version* VersionMapImpl::GetInternalVersion(const std::string& name) {
   Fundix::System::Locker guard(this);
   return FindOrThrow(_internalVersionMap, name, "GetInternalVersion");
}

Version* VersionMapImpl::FindVersion(const std::string& nameSpace) {
   Fundix::System::Locker guard(this);
   auto found = _namespaceMap.find(nameSpace);
   return found == _namespaceMap.end() ? nullptr : found->second.Get();
}

Version* VersionMapImpl::FindVersionByWsdl(const std::string& nameSpace,
                                           const std::string& wsdlVersion) {
   Fundix::System::Locker guard(this);
   auto found = _wsdlMap.find(nameSpace + "/" + wsdlVersion);
   return found == _wsdlMap.end() ? nullptr : found->second.Get();
}

void VersionMapImpl::AddType(Type* type) {
   Fundix::Narrow<VersionImpl>(type->GetVersion())->AddWsdlType(type);
   // A managed type's methods (not its properties' read methods), each in
   // the table of its own version.
   if (auto* managedType = dynamic_cast<ManagedObjectType*>(type)) {
      ManagedMethodList methods;
      managedType->GetMethods(methods, false);
      for (const Fundix::Ref<ManagedMethod>& method : methods) {
         // A method's version can differ from its type's, so the method is found only through
         // versions that include the method's own version.
         Fundix::Narrow<VersionImpl>(method->GetVersion())
            ->AddWsdlMethod(method->GetWsdlName(), method.Get());
      }
   }
}

VersionMap* GetVersionMap() {
   VersionMapImpl* published = gVersionMap.load(std::memory_order_acquire);
   if (published != nullptr) {
      return published;
   }
   // Racing threads may each build a registry. A loser releases its candidate on return, and the
   // destructor breaks version0's reference to itself so that the candidate's versions can be
   // freed.
   Fundix::Ref<VersionMapImpl> candidate = new VersionMapImpl();
   VersionMapImpl* expected = nullptr;
   // The local reference keeps the candidate alive between publishing and IncRef. If another
   // thread was first, expected receives that thread's registry, which is returned.
   if (gVersionMap.compare_exchange_strong(expected, candidate.Get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      // The published pointer keeps a reference of its own, for good.
      candidate->IncRef();
      expected = candidate.Get();
   }
   AtomicEpilogue();
   return expected;
}

Version* GetVersion(const std::string& name) { return GetVersionMap()->GetVersion(name); }

Version* GetInternalVersion(const std::string& name) {
   return GetVersionMap()->GetInternalVersion(name);
}

Version* FindVersion(const std::string& nameSpace) {
   return GetVersionMap()->FindVersion(nameSpace);
}

Version* FindVersionByWsdl(const std::string& nameSpace, const std::string& wsdlVersion) {
   return GetVersionMap()->FindVersionByWsdl(nameSpace, wsdlVersion);
}

std::string GetVersionNamespace(const Version* version) {
   return version->GetNamespace().empty() ? version->GetServiceNamespace()
                                          : version->GetNamespace();
}

Type* GetTypeForVersion(Type* type, const Version* version) {
   if (type == nullptr || version == nullptr) {
      return type;
   }
   // If C from v2 derives from B from v1, and v1 does not include v2, asking C for v1 skips C and
   // returns B. Running out of base types gives null.
   while (!type->IsInVersion(version)) {
      type = type->GetBaseType();
      if (type == nullptr) {
         return nullptr;
      }
   }
   return type;
}

}  // namespace Morvik
