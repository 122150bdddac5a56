#include "qord/util/threadExitList.h"

#include <pthread.h>

#include <vector>

#include "fundix/main/assert.h"

namespace QordUtil {

namespace {

using ExitList = std::vector<void (*)()>;

pthread_key_t gKey;
pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
// The calling thread's list, also while it runs.
thread_local ExitList* tList = nullptr;

void RunList(void* value) {
   auto* list = static_cast<ExitList*>(value);
   tList = list;
   while (!list->empty()) {
      void (*callback)() = list->back();
      list->pop_back();
      callback();
   }
   tList = nullptr;
   delete list;
}

void CreateKey() {
   int error = pthread_key_create(&gKey, &RunList);
   FUNDIX_ASSERT(error == 0);
}

}  // namespace

void RegisterThreadExitCallback(void (*callback)()) {
   if (tList == nullptr) {
      pthread_once(&gKeyOnce, &CreateKey);
      tList = new ExitList();
      pthread_setspecific(gKey, tList);
   }
   tList->push_back(callback);
}

}  // namespace QordUtil
