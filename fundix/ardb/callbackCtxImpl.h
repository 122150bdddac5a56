// Callback contexts and the process-wide table that maps the indexes the
// Ardb library carries back to live contexts.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "fundix/ardb/ardbSvc.h"
#include "fundix/main/lockableImpl.h"
#include "lib/ardb/ardbCtx.h"

namespace Fundix::Ardb {

class CallbackCtxImpl : public CallbackCtx, public System::LockableObjectImpl {
public:
   explicit CallbackCtxImpl(const CallbackScheduler& scheduler);
   ~CallbackCtxImpl() override;

   // The last release leaves the table under the table's lock, so a
   // notification either raises a live count or finds nothing.
   void DecRef() override;

   void Register(const std::string& path, int flags, const UpdateFunctor& fn) override;
   void Unregister(const std::string& path) override;
   std::string GetConnectionPath(const std::string& path) override;
   void Dispatch() override;

   // The context's key in the table.
   uint64_t GetIndex() const { return _index; }

   // The library's notification (argument: the index) and update callback.
   static void OnCtxNotify(void* index);
   static void OnCtxUpdate(void* clientData, void* registrationData, ArdbUpdateInfo* update,
                           ArdbCtx* context);

private:
   friend void CreateCallbackCtx(ArdbDb* db, IArdbPoll* poll, const CallbackScheduler& scheduler,
                                 Ref<CallbackCtx>& out);

   ArdbCtx* _ctx = nullptr;
   std::unordered_map<std::string, UpdateFunctor*> _callbacks;
   uint64_t _index = 0;
   CallbackScheduler _scheduler;
};

class CallbackCtxTable : public System::LockableObjectImpl {
public:
   static CallbackCtxTable* GetInstance();

   // Callers hold the table's lock around each of these.
   uint64_t Add(CallbackCtxImpl* context);
   bool Find(uint64_t index, Ref<CallbackCtxImpl>& out);
   bool Remove(uint64_t index);

private:
   std::unordered_map<uint64_t, CallbackCtxImpl*> _contexts;
   uint64_t _lastIndex = 0;
};

}  // namespace Fundix::Ardb
