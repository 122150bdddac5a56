#include "fundix/ardb/callbackCtxImpl.h"

#include <memory>

#include "common/handledException.h"
#include "common/qorError.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/main/logger.h"
#include "fundix/main/noDestructor.h"
#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbResult.h"

namespace Fundix::Ardb {

using System::LockableObject;
using System::Locker;

namespace {

void ThrowIfFailed(int32_t code) {
   if (code < 0) {
      throw ArdbError(code);
   }
}

// Unlocks an object for the rest of a scope and locks it again at its end.
class Unlocker {
public:
   explicit Unlocker(LockableObject* object) : _object(object) { _object->Unlock(); }
   ~Unlocker() { _object->Lock(); }
   Unlocker(const Unlocker&) = delete;
   Unlocker& operator=(const Unlocker&) = delete;

private:
   LockableObject* _object;
};

}  // namespace

CallbackCtxTable* CallbackCtxTable::GetInstance() {
   static NoDestructor<CallbackCtxTable> table;
   return table.Get();
}

uint64_t CallbackCtxTable::Add(CallbackCtxImpl* context) {
   uint64_t startIndex = _lastIndex;
   do {
      ++_lastIndex;
      FUNDIX_ASSERT(startIndex != _lastIndex);
   } while (_contexts.count(_lastIndex) != 0);
   _contexts.emplace(_lastIndex, context);
   return _lastIndex;
}

bool CallbackCtxTable::Find(uint64_t index, Ref<CallbackCtxImpl>& out) {
   auto it = _contexts.find(index);
   if (it == _contexts.end()) {
      return false;
   }
   out = it->second;
   return true;
}

bool CallbackCtxTable::Remove(uint64_t index) { return _contexts.erase(index) != 0; }

CallbackCtxImpl::CallbackCtxImpl(const CallbackScheduler& scheduler) : _scheduler(scheduler) {}

CallbackCtxImpl::~CallbackCtxImpl() {
   // Freeing the library context first drops its callbacks, so no copy is
   // used after it is freed.
   if (_ctx != nullptr) {
      Ardb_FreeCtx(_ctx);
   }
   for (auto& [path, copy] : _callbacks) {
      delete copy;
   }
}

void CallbackCtxImpl::DecRef() {
   bool last = false;
   {
      CallbackCtxTable* table = CallbackCtxTable::GetInstance();
      Locker lock(table);
      if (AddRefCount(-1) == 1) {
         table->Remove(_index);
         last = true;
      }
   }
   if (last) {
      OnLastRef(typeid(*this));
      delete this;
   }
}

void CreateCallbackCtx(ArdbDb* db, IArdbPoll* poll, const CallbackScheduler& scheduler,
                       Ref<CallbackCtx>& out) {
   FUNDIX_ASSERT(!scheduler.IsNull());
   Ref<CallbackCtxImpl> context = new CallbackCtxImpl(scheduler);
   CallbackCtxTable* table = CallbackCtxTable::GetInstance();
   try {
      {
         Locker lock(table);
         context->_index = table->Add(context.Get());
      }
      ThrowIfFailed(Ardb_AllocCtx(db, 0, nullptr, &context->_ctx));
      ThrowIfFailed(Ardb_SetCtxParam(context->_ctx, ARDB_PARAM_UPDATE_FN,
                                     reinterpret_cast<uintptr_t>(&CallbackCtxImpl::OnCtxUpdate)));
      ThrowIfFailed(Ardb_SetCtxParam(context->_ctx, ARDB_PARAM_CLIENT_DATA,
                                     reinterpret_cast<uintptr_t>(context.Get())));
      ThrowIfFailed(ArdbCtxSetPoll(context->_ctx, poll, &CallbackCtxImpl::OnCtxNotify,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(context->_index))));
   } catch (...) {
      {
         Locker lock(table);
         table->Remove(context->_index);
      }
      if (context->_ctx != nullptr) {
         Ardb_FreeCtx(context->_ctx);
         context->_ctx = nullptr;
      }
      throw;
   }
   out = context.Get();
}

void CallbackCtxImpl::Register(const std::string& path, int flags, const UpdateFunctor& fn) {
   Locker lock(this);
   if (_callbacks.count(path) != 0) {
      throw AlreadyExistsException();
   }
   auto copy = std::make_unique<UpdateFunctor>(fn);
   ThrowIfFailed(Ardb_RegisterCallback(_ctx, path.c_str(), static_cast<uint32_t>(flags),
                                       reinterpret_cast<uintptr_t>(copy.get())));
   _callbacks.emplace(path, copy.release());
}

void CallbackCtxImpl::Unregister(const std::string& path) {
   Locker lock(this);
   auto it = _callbacks.find(path);
   if (it == _callbacks.end()) {
      return;
   }
   Ardb_UnregisterCallback(_ctx, path.c_str(), reinterpret_cast<uintptr_t>(it->second));
   delete it->second;
   _callbacks.erase(it);
}

std::string CallbackCtxImpl::GetConnectionPath(const std::string& path) {
   size_t marker = path.find("/##");
   if (marker == std::string::npos) {
      throw ArdbError(ARDB_E_INVALID_ARGUMENT);
   }
   size_t start = marker + 3;
   size_t end = path.find('_', start);
   std::string taken = end == std::string::npos ? std::string() : path.substr(start, end - start);
   if (!taken.empty() && taken[0] == '0') {
      return std::string();
   }
   return "/db/connection/#" + taken + "/";
}

void CallbackCtxImpl::Dispatch() {
   Locker lock(this);
   Ardb_ProcessCallbacks(_ctx);
}

void CallbackCtxImpl::OnCtxNotify(void* index) {
   Ref<CallbackCtxImpl> context;
   {
      CallbackCtxTable* table = CallbackCtxTable::GetInstance();
      Locker lock(table);
      if (!table->Find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(index)), context)) {
         return;
      }
   }
   context->_scheduler.Invoke(context.Get());
}

void CallbackCtxImpl::OnCtxUpdate(void* clientData, void* registrationData,
                                  ArdbUpdateInfo* update, ArdbCtx*) {
   CallbackCtxImpl* self = static_cast<CallbackCtxImpl*>(clientData);
   UpdateFunctor fn = *static_cast<UpdateFunctor*>(registrationData);
   Unlocker unlock(self);
   FUNDIX_ASSERT(!fn.IsNull());
   try {
      fn.Invoke(update);
   } catch (...) {
      // A functor must not throw; one that does loses only its own call.
      Service::Log1(Service::GetDefaultLogger(), Service::Level::Error,
                    "Ardb callback failed: %1", DescribeHandledException().text);
   }
}

}  // namespace Fundix::Ardb
