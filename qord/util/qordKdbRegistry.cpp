// The process-wide registry of front end instances: instance id to object,
// login (data source and user) to the ids that share its object, and the
// default reference of instance 0.
#include <map>
#include <set>
#include <string>

#include "fundix/main/noDestructor.h"
#include "fundix/system/lockStripe.h"
#include "kdb/kdbAlert.h"
#include "kdb/kdbError.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordKdbServerCommon.h"

namespace {

// Made on first use (the mutex needs the runtime's system factory, so not
// during static initialisation) and never destroyed: threads may still use
// the registry while the process ends.
struct Registry {
   Fundix::Ref<QorMutex> mutex{new QorMutex("QordKdb::InstanceMutex", -10, false)};
   std::map<int32_t, Fundix::Ref<QordKdb>> instances;  // guarded by mutex
   std::map<std::string, std::set<int32_t>> logins;    // guarded by mutex
   // Instance 0 for readers that do not take the mutex; read and replaced
   // through its lock stripe, and changed only while the mutex is held.
   Fundix::Ref<QordKdb> defaultInstance;
};

Registry& GetRegistry() {
   static Fundix::NoDestructor<Registry> registry;
   return *registry;
}

std::string LoginKey(const std::string& dsn, const std::string& user) { return dsn + "///" + user; }

Fundix::Ref<QordKdb> ReadDefault(Registry& registry) {
   return Fundix::System::LockStripe::ReadSlot(registry.defaultInstance);
}

// Keeps instance 0 as the default unless the server application says
// otherwise. The caller holds the mutex.
void Register(Registry& registry, int32_t instanceId, const Fundix::Ref<QordKdb>& object) {
   registry.instances[instanceId] = object;
   if (!QordKdb_IsServerInstanceFlagSet() && instanceId < 1) {
      Fundix::System::LockStripe::ReplaceSlot(registry.defaultInstance, object);
   }
}

bool InitInstance(int32_t instanceId, bool createRepository, bool dropAll, const std::string& dsn,
                  const std::string& user, const std::string& password, const char* schemaName,
                  bool credentialsFromRegistry) {
   Registry& registry = GetRegistry();
   QorMutexLock lock(registry.mutex.Get());
   if (registry.instances.count(instanceId) != 0) {
      return true;
   }
   std::string key = LoginKey(dsn, user);
   auto login = registry.logins.find(key);
   if (login != registry.logins.end()) {
      Fundix::Ref<QordKdb> shared = registry.instances[*login->second.begin()];
      Register(registry, instanceId, shared);
      login->second.insert(instanceId);
      return true;
   }
   Fundix::Ref<QordKdb> object(new QordKdb(instanceId));
   int32_t maxConnections = QordKdb_ReadRegistryMaxConnections(object->maxConnections);
   object->SetCredentials(dsn, user, password, maxConnections, credentialsFromRegistry);
   if (!object->InitImpl(createRepository, dropAll, schemaName)) {
      return false;
   }
   Register(registry, instanceId, object);
   registry.logins[key] = {instanceId};
   return true;
}

}  // namespace

bool QordKdb_Init(int32_t instanceId, bool createRepository, bool dropAll, const std::string& dsn,
                  const std::string& user, const std::string& password, const char* schemaName) {
   return InitInstance(instanceId, createRepository, dropAll, dsn, user, password, schemaName,
                       false);
}

bool QordKdb_InitFromRegistry(int32_t instanceId, bool createRepository, bool dropAll,
                              const char* schemaName) {
   std::string dsn;
   std::string user;
   std::string password;
   QordKdb_ReadCredentials(dsn, user, password);
   return InitInstance(instanceId, createRepository, dropAll, dsn, user, password, schemaName,
                       true);
}

void QordKdb_GetKdb(int32_t instanceId, Fundix::Ref<QordKdb>& out) {
   Registry& registry = GetRegistry();
   if (instanceId < 1) {
      if (Fundix::Ref<QordKdb> object = ReadDefault(registry)) {
         out = object;
         return;
      }
   }
   {
      QorMutexLock lock(registry.mutex.Get());
      auto found = registry.instances.find(instanceId);
      if (found != registry.instances.end()) {
         out = found->second;
         return;
      }
   }
   if (instanceId != 0) {
      throw JexKdb::KdbError(JexKdb::KdbErrorCode::NotInitialized);
   }
   // Instance 0 should have been set up at start-up.
   KDB_ALERT(false);
   if (!QordKdb_InitFromRegistry(0, false, false, nullptr)) {
      throw JexKdb::KdbError(JexKdb::KdbErrorCode::NotInitialized);
   }
   QorMutexLock lock(registry.mutex.Get());
   auto found = registry.instances.find(0);
   if (found == registry.instances.end()) {
      throw JexKdb::KdbError(JexKdb::KdbErrorCode::NotInitialized);
   }
   out = found->second;
}

JexKdb::Kdb* QordKdb_FindKdb(int32_t instanceId) {
   Registry& registry = GetRegistry();
   QorMutexLock lock(registry.mutex.Get());
   auto found = registry.instances.find(instanceId);
   if (found == registry.instances.end()) {
      throw JexKdb::KdbError(JexKdb::KdbErrorCode::NotInitialized);
   }
   return &found->second->kdb;
}

bool QordKdb_Remove(int32_t instanceId) {
   Registry& registry = GetRegistry();
   if (instanceId <= 0 && ReadDefault(registry)) {
      return false;  // the default instance stays
   }
   Fundix::Ref<QordKdb> object;
   {
      QorMutexLock lock(registry.mutex.Get());
      auto found = registry.instances.find(instanceId);
      if (found == registry.instances.end()) {
         return false;
      }
      object = found->second;
      auto login = registry.logins.find(LoginKey(object->dsn, object->user));
      if (login != registry.logins.end()) {
         login->second.erase(instanceId);
         if (login->second.empty()) {
            registry.logins.erase(login);
         }
      }
      registry.instances.erase(found);
   }
   // The last reference, if it is one, goes outside the mutex.
   object = nullptr;
   return true;
}
