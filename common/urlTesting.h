// For the tests of the datastore URLs and their tables: the hosts' mount and
// datastore types made known to the type map, records built from paths, and
// the tables set up whole.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/urlHelper.h"
#include "idlex/jex/types.h"
#include "morvik/typeMap.h"
#include "testing/morvik/testTypes.h"

namespace UrlTesting {

using Fundix::Ref;

// Registers the test packages and, once, the hosts' mount and datastore
// types, each after its base.
inline void RegisterHostTypes() {
   static std::once_flag once;
   std::call_once(once, [] {
      TrevaloTesting::RegisterTestTypes();
      using Getter = Morvik::Type* (*)();
      namespace H = Jex::Host;
      for (Getter getter : {
               Getter(Morvik::GetType<H::MountInfo>),
               Getter(Morvik::GetType<H::FileSystemVolume>),
               Getter(Morvik::GetType<H::QuenfsVolume>),
               Getter(Morvik::GetType<H::NasVolume>),
               Getter(Morvik::GetType<H::LocalFileSystemVolume>),
               Getter(Morvik::GetType<H::FileSystemMountInfo>),
               Getter(Morvik::GetType<H::DatastoreInfo>),
               Getter(Morvik::GetType<H::LocalDatastoreInfo>),
               Getter(Morvik::GetType<H::DatastoreMount>),
           }) {
         Morvik::GetTypeMap()->AddDynamicType(getter());
      }
   });
}

// A mount information whose path is set, or unset for nullopt.
inline Ref<Jex::Host::MountInfo> MountAt(const std::optional<std::string>& path) {
   Ref<Jex::Host::MountInfo> mount = new Jex::Host::MountInfo();
   if (path) {
      mount->SetPath(Morvik::Optional<std::string>(*path));
   }
   return mount;
}

// One mounted datastore per path, each with plain datastore information.
inline Ref<Morvik::DataArray<Jex::Host::DatastoreMount>> Datastores(
    const std::vector<std::string>& paths) {
   Ref<Morvik::DataArray<Jex::Host::DatastoreMount>> records =
       new Morvik::DataArray<Jex::Host::DatastoreMount>();
   for (const std::string& path : paths) {
      Ref<Jex::Host::DatastoreInfo> info = new Jex::Host::DatastoreInfo();
      Ref<Jex::Host::DatastoreMount> record =
          new Jex::Host::DatastoreMount(info.Get(), MountAt(path).Get());
      records->Append(record.Get());
   }
   return records;
}

// The tables and identity Url reads, each set through its setter.
struct Tables {
   std::string identity;  // empty: left as it is
   std::vector<std::string> datastores;
   std::vector<std::string> nonDatastores;
   std::vector<int> patterns;  // indexes of the built-in patterns
};

inline void SetTables(const Tables& tables) {
   RegisterHostTypes();
   if (!tables.identity.empty()) {
      UrlHelper::SetLocalIP(tables.identity);
   }
   UrlHelper::SetDatastores(Datastores(tables.datastores).Get());
   UrlHelper::SetNonDatastores(tables.nonDatastores);
   std::vector<boost::regex> patterns;
   for (int index : tables.patterns) {
      patterns.push_back(UrlHelper::DefaultDatastorePatterns().at(index));
   }
   UrlHelper::SetDatastorePatterns(patterns);
}

}  // namespace UrlTesting
