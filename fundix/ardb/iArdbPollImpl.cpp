#include "fundix/ardb/iArdbPollImpl.h"

#include <exception>

#include "fundix/main/app.h"
#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/lockable.h"
#include "fundix/main/logger.h"
#include "fundix/system/systemFactory.h"
#include "lib/ardb/ardbResult.h"

namespace Fundix::Ardb {

using System::LockableObject;
using System::Locker;

namespace Level = Service::Level;

namespace {

IArdbPollImpl* Self(IArdbPoll* poll) { return static_cast<IArdbPollImpl*>(poll); }

// What escapes Unregister or the last Release cannot be handed to the
// library: log it and stop.
[[noreturn]] void FatalUnexpected() {
   Service::Logger* logger = Service::GetDefaultLogger();
   try {
      throw;
   } catch (const std::exception& e) {
      Service::Log1(logger, Level::Error, "IArdbPollImpl: Unexpected C++ exception: %1", e.what());
   } catch (...) {
      Service::LogText(logger, Level::Error, "IArdbPollImpl: Unexpected C++ exception");
   }
   FUNDIX_NOT_REACHED();
}

}  // namespace

IArdbPollImpl* IArdbPollImpl::Create() { return new IArdbPollImpl(); }

IArdbPoll* CreateIArdbPoll() { return IArdbPollImpl::Create(); }

IArdbPollImpl::IArdbPollImpl() : IArdbPoll() {
   System::GetSystemFactory()->CreateMutex(_mutex);
   AddRef = &DoAddRef;
   Release = &DoRelease;
   Register = &DoRegister;
   Unregister = &DoUnregister;
   RegisterTimer = nullptr;
   UnregisterTimer = nullptr;
   RunOnMainLoop = nullptr;
}

IArdbPollImpl::~IArdbPollImpl() = default;

size_t IArdbPollImpl::GetRegistrationCount() {
   Locker lock(_mutex.Get());
   return _callbacks.size();
}

void IArdbPollImpl::DoAddRef(IArdbPoll* poll) { Self(poll)->_refCount.fetch_add(1); }

void IArdbPollImpl::DoRelease(IArdbPoll* poll) {
   IArdbPollImpl* self = Self(poll);
   if (self->_refCount.fetch_sub(1) != 1) {
      return;
   }
   try {
      // The registrations' pool items are left to run or to be dropped by
      // the pool; each holds its own reference to its registration.
      delete self;
   } catch (...) {
      FatalUnexpected();
   }
}

int32_t IArdbPollImpl::DoRegister(IArdbPoll* poll, int32_t flags, ArdbPollFn function,
                                  void* clientData, int fd) {
   IArdbPollImpl* self = Self(poll);
   Service::Logger* logger = Service::GetDefaultLogger();
   try {
      Locker lock(self->_mutex.Get());
      if ((flags & 2) != 0) {
         return ARDB_E_NOT_IMPLEMENTED;
      }
      Ref<CallbackImpl> callback = new CallbackImpl(flags, function, clientData);
      Ref<System::ThreadPool> pool = Service::GetApp()->GetThreadPool();
      pool->AddReadPollable(System::ThreadPool::WorkFunctor([callback] { callback->Run(); }), fd,
                            callback->item);
      self->_callbacks.push_back(callback);
      return 0;
   } catch (const Exception& e) {
      Service::Log1(logger, Level::Error, "IArdbPollImpl::Register: Unexpected Fundix exception: %1",
                    e);
   } catch (const std::exception& e) {
      Service::Log1(logger, Level::Error, "IArdbPollImpl::Register: Unexpected C++ exception: %1",
                    e.what());
   } catch (...) {
      Service::LogText(logger, Level::Error, "IArdbPollImpl::Register: Unexpected exception");
   }
   return -1;
}

void IArdbPollImpl::DoUnregister(IArdbPoll* poll, int32_t flags, ArdbPollFn function,
                                 void* clientData) {
   IArdbPollImpl* self = Self(poll);
   try {
      Locker lock(self->_mutex.Get());
      for (auto it = self->_callbacks.begin(); it != self->_callbacks.end(); ++it) {
         CallbackImpl* callback = it->Get();
         if (callback->flags == flags && callback->function == function &&
             callback->clientData == clientData) {
            if (!callback->item.IsNull()) {
               callback->item->Cancel();
               callback->item = nullptr;
            }
            self->_callbacks.erase(it);
            return;
         }
      }
   } catch (...) {
      FatalUnexpected();
   }
}

}  // namespace Fundix::Ardb
