#include "testing/morvik/testVersions.h"

#include <mutex>

#include "idlex/core/types.h"
#include "morvik/typeMap.h"
#include "morvik/version.h"

namespace TrevaloTesting {

namespace {

bool gPackagesRegistered = false;

// Adds version with the parents it includes (itself among them).
void AddVersion(const char* version, std::initializer_list<const char*> parents) {
   Morvik::VersionMap* versions = Morvik::GetVersionMap();
   versions->AddVersion(version, "", "", false, "", false, "jex25");
   for (const char* parent : parents) {
      versions->AddVersionParent(version, parent);
   }
}

}  // namespace

void MarkPackagesRegistered() { gPackagesRegistered = true; }

bool PackagesRegistered() { return gPackagesRegistered; }

void RegisterTestVersions() {
   if (PackagesRegistered()) {
      return;
   }
   const char* const v0 = "idlex.version.version0";
   const char* const v1 = "idlex.version.version1";
   const char* const v2 = "idlex.version.version2";
   const char* const query = "idlex.query.version.version1";
   AddVersion(v0, {});
   AddVersion(v1, {v0, v1});
   AddVersion(v2, {v0, v1, v2});
   AddVersion(query, {query, v0});
   AddVersion("jex.version.version1", {v0, v1, v2, query, "jex.version.version1"});
   AddVersion("jex.version.version5",
              {v0, v1, v2, query, "jex.version.version1", "jex.version.version5"});
   AddVersion("jex.version.version7", {v0, v1, v2, query, "jex.version.version1",
                                       "jex.version.version5", "jex.version.version7"});
}

void AddCoreTypes(Morvik::TypeMap* map) {
   using Getter = Morvik::Type* (*)();
   namespace F = Morvik::Fault;
   const Getter getters[] = {
      Morvik::GetType<Morvik::DynamicArray>,
      Morvik::GetType<Morvik::DynamicData>,
      Morvik::GetType<Morvik::DynamicProperty>,
      Morvik::GetType<Morvik::KeyAnyValue>,
      Morvik::GetType<Morvik::LocalizableMessage>,
      Morvik::GetType<F::HostCommunication>,
      Morvik::GetType<F::HostNotConnected>,
      Morvik::GetType<F::HostNotReachable>,
      Morvik::GetType<F::InvalidArgument>,
      Morvik::GetType<F::InvalidRequest>,
      Morvik::GetType<F::InvalidType>,
      Morvik::GetType<F::ManagedObjectNotFound>,
      Morvik::GetType<F::MethodNotFound>,
      Morvik::GetType<F::NotImplemented>,
      Morvik::GetType<F::NotSupported>,
      Morvik::GetType<F::RequestCanceled>,
      Morvik::GetType<F::SecurityError>,
      Morvik::GetType<F::SystemError>,
      Morvik::GetType<F::UnexpectedFault>,
      Morvik::GetType<Morvik::Core::InvalidCollectorVersion>,
      Morvik::GetType<Morvik::Core::InvalidProperty>,
   };
   for (Getter getter : getters) {
      map->AddType(getter());
   }
}

void RegisterCoreTypes() {
   static std::once_flag once;
   std::call_once(once, [] {
      if (PackagesRegistered()) {
         return;
      }
      RegisterTestVersions();
      AddCoreTypes(Morvik::GetTypeMap());
   });
}

}  // namespace TrevaloTesting
