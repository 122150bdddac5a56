// The type map: the process-wide registry of type objects by name. Package
// registrations add their types during start-up; the first lookup (or
// FinalizeTypes) finalizes the map, after which the registered types are
// read without locking. Types can still come and go through a second,
// dynamic table. Wire names are looked up in the versions (morvik/version.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/unordered_map.hpp>

#include "fundix/system/mutex.h"

namespace Morvik {

class Type;

// Type objects by name; plain pointers, since type objects are static.
using TypeTable = boost::unordered_map<std::string, Type*>;

class TypeMap : public virtual Fundix::Object {
public:
   // The type of that name; with "[]" in it, the array type of the type named
   // by what comes before the last "[]". TypeMismatchException whose message
   // is the name as asked when nothing matches.
   virtual Type* GetType(const std::string& name) = 0;
   // Registers a type under its name and indexes it in its version. Only
   // before finalization (a later call is a fatal assertion);
   // AlreadyExistsException for a name taken.
   virtual void AddType(Type* type) = 0;
   // out becomes a copy of the registered types (not the dynamic ones).
   virtual void GetAllTypes(TypeTable& out) = 0;
   virtual void AddDynamicType(Type* type) = 0;
   virtual void RemoveDynamicType(Type* type) = 0;
};

class TypeMapImpl : public virtual TypeMap {
public:
   // Registers the twenty built-in types, so the versions they name must be
   // registered first ("idlex.version.version0" to "idlex.version.version2").
   // The root fault "idlex.MethodFault" derives from "idlex.DynamicData" of
   // the core package, so a map can be finalized only once that package is
   // registered in it.
   TypeMapImpl();
   TypeMapImpl(const TypeMapImpl&) = delete;
   TypeMapImpl& operator=(const TypeMapImpl&) = delete;
   virtual ~TypeMapImpl() = default;

   // A static object: no counting, the count reads 1.
   void IncRef() override {}
   void DecRef() override {}
   std::string ToString() const override { return "TypeMapImpl"; }
   int32_t GetRefCount() const override { return 1; }

   Type* GetType(const std::string& name) override;
   void AddType(Type* type) override;
   // Finalizes a map nobody finalized before it freezes it.
   void GetAllTypes(TypeTable& out) override;
   void AddDynamicType(Type* type) override;
   void RemoveDynamicType(Type* type) override;

   // Makes the registered types final and the static table read-only. The
   // caller holds the lock or runs before other threads use the map.
   void Finalize();
   // The base-type lookup of the finalization: GetType without finalizing,
   // reading the dynamic table without the lock that the finalization's
   // caller already holds.
   Type* FindBaseType(const std::string& name) { return Lookup(name, false); }

private:
   // GetType without the finalization; takes the lock for the dynamic table
   // when lockDynamic is set.
   Type* Lookup(const std::string& name, bool lockDynamic);
   // The type named baseName; TypeMismatchException with the name as asked
   // when there is none.
   Type* Find(const std::string& baseName, const std::string& asked, bool lockDynamic);

   std::atomic<int32_t> _readOnly{0};
   Fundix::Ref<Fundix::System::Mutex> _lock;
   TypeTable _types;
   TypeTable _dynamicTypes;
};

// Set by the first finalization; types created afterwards finalize at once.
extern std::atomic<bool> gTypesFinalized;

// The process-wide map, made on first use and never destroyed.
TypeMap* GetTypeMap();

// Finalizes the process-wide map once its packages are registered. Called
// once during start-up, before any API type is used.
void FinalizeTypes();

}  // namespace Morvik
