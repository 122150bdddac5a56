// Per-thread exit callbacks, sleeping, thread start and process exit.
#include <pthread.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/qordOsLayer.h"
#include "fundix/main/assert.h"
#include "fundix/system/processExit.h"

namespace QordOsLayer {

namespace {

using ExitList = std::vector<ThreadExitCallback>;

pthread_key_t gExitKey;
pthread_once_t gExitKeyOnce = PTHREAD_ONCE_INIT;
thread_local ExitList* tExitList = nullptr;

// The key's destructor, on the ending thread. The list is read afresh after
// every call: a callback may register another one.
void RunThreadExitCallbacks(void* /*marker*/) {
   ExitList* list = tExitList;
   if (list == nullptr) {
      return;
   }
   while (!list->empty()) {
      ThreadExitCallback callback = list->back();
      list->pop_back();
      callback();
   }
   delete list;
   tExitList = nullptr;
}

void CreateExitKey() {
   int error = pthread_key_create(&gExitKey, &RunThreadExitCallbacks);
   FUNDIX_ASSERT(error == 0);
}

pthread_key_t gMarkerKey;
pthread_once_t gMarkerKeyOnce = PTHREAD_ONCE_INIT;

void CreateMarkerKey() {
   int error = pthread_key_create(&gMarkerKey, nullptr);
   FUNDIX_ASSERT(error == 0);
}

}  // namespace

void RegisterThreadExitCallback(ThreadExitCallback callback) {
   if (tExitList == nullptr) {
      tExitList = new ExitList();
      pthread_once(&gExitKeyOnce, &CreateExitKey);
      // Any non-null value makes the destructor run at the thread's end.
      pthread_setspecific(gExitKey, reinterpret_cast<void*>(1));
   }
   tExitList->push_back(callback);
}

void Sleep(int32_t milliseconds) {
   // A negative duration does not wrap into a sleep of days.
   if (milliseconds > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
   }
}

void MarkThread() {
   pthread_once(&gMarkerKeyOnce, &CreateMarkerKey);
   pthread_setspecific(gMarkerKey, reinterpret_cast<void*>(2));
}

void* ThreadStart(void* record) {
   MarkThread();
   auto* start = static_cast<ThreadStartRecord*>(record);
   void (*function)(void*) = start->function;
   void* argument = start->argument;
   delete start;
   function(argument);
   return nullptr;
}

void ExitProcess(int32_t status) { Fundix::System::ExitProcess(status); }

}  // namespace QordOsLayer
