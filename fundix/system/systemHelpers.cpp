#include "fundix/system/systemHelpers.h"

#include <cstdlib>

#include "fundix/main/exception.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/systemException.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/util.h"
#include "lib/uuid/uuid.h"

namespace Fundix::System {

namespace {

[[noreturn]] void RefuseLimits(const char* format, int32_t first, int32_t second) {
   throw InvalidArgumentException(
      Format2(format, first, second));
}

// Takes over a text of the base library.
std::string TakeText(char* text) {
   if (text == nullptr) {
      return std::string();
   }
   std::string copy(text);
   std::free(text);
   return copy;
}

}  // namespace

void ValidateThreadPoolConfig(const ThreadPool::ThreadInfo& current,
                              const ThreadPool::ThreadInfo& requested) {
   if (requested.taskMax < current.taskMax) {
      RefuseLimits("Reducing TaskMax from %1 to %2 is not supported.", current.taskMax,
                   requested.taskMax);
   }
   if (requested.taskMax < requested.taskMin) {
      RefuseLimits("TaskMin %1 is greater than TaskMax %2", requested.taskMin,
                   requested.taskMax);
   }
   if (requested.ioMax < current.ioMax) {
      RefuseLimits("Reducing IoMax from %1 to %2 is not supported.", current.ioMax,
                   requested.ioMax);
   }
   if (requested.ioMax < requested.ioMin) {
      RefuseLimits("IoMin %1 is greater than IoMax %2", requested.ioMin, requested.ioMax);
   }
}

ThreadMaxCorrections ReadThreadMaxCorrections(Service::Config::View* view) {
   ThreadMaxCorrections corrections;
   if (view != nullptr) {
      view->Get("TaskMaxCorrection", corrections.task);
      view->Get("IoMaxCorrection", corrections.io);
   }
   return corrections;
}

void CheckThreadLimitOrder(int32_t min, int32_t correctedMax, const char* minKey,
                           const char* maxKey) {
   if (correctedMax < min) {
      throw InvalidArgumentException(Format2("'%1' is greater than '%2'", minKey, maxKey));
   }
}

ThreadPool::ThreadInfo CorrectThreadPoolConfig(Service::Config::View* view,
                                               const ThreadPool::ThreadInfo& stored,
                                               const ThreadPool::ThreadInfo& requested) {
   const ThreadMaxCorrections corrections = ReadThreadMaxCorrections(view);
   ThreadPool::ThreadInfo current = stored;
   current.taskMax -= corrections.task;
   current.ioMax -= corrections.io;
   ValidateThreadPoolConfig(current, requested);
   ThreadPool::ThreadInfo corrected = requested;
   corrected.taskMax += corrections.task;
   corrected.ioMax += corrections.io;
   return corrected;
}

std::string GetCanonicalPath(const std::string& path) {
   char* resolved = Util_GetCanonicalPath(path.c_str());
   if (resolved == nullptr) {
      ThrowLastError();
   }
   return TakeText(resolved);
}

std::string GetHostName() { return TakeText(Hostinfo_HostName()); }

std::string GetHostUuid() { return TakeText(UUID_GetRealHostUUID()); }

}  // namespace Fundix::System
