// The optional reference tracker: for every live object of the configured
// classes it keeps the stack of the object's first reference, groups the
// objects by class and identical stack, and dumps the groups with their
// counts. Classes are named by their encoded type names (type_info::name).
#pragma once

#include <set>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "fundix/system/nativeMutex.h"

namespace Fundix {

class Object;

class RefTracker {
public:
   virtual ~RefTracker() = default;
   // Appends "\n" and every trace group: "Trace (<type>, count:<n>):\n"
   // followed by its stack and "\n", each class's groups by falling count.
   virtual void Dump(std::string& out) = 0;
};

class RefTrackerImpl final : public RefTracker {
public:
   explicit RefTrackerImpl(const std::set<std::string>& classNames);
   RefTrackerImpl(const RefTrackerImpl&) = delete;
   RefTrackerImpl& operator=(const RefTrackerImpl&) = delete;

   void Dump(std::string& out) override;
   // Records the object when its class is tracked; the stack is captured
   // before the lock is taken. Objects made while this thread is tracking
   // (the backtrace's own) are not tracked.
   void Track(const Object* obj, const std::type_info& type);
   // Forgets the object; one never tracked is ignored.
   void Untrack(const Object* obj, const std::type_info& type);

private:
   struct TraceGroup {
      std::string stack;
      int32_t count = 0;
   };
   // Stack text -> its group.
   using ClassTraces = std::unordered_map<std::string, TraceGroup>;
   struct TraceRecord {
      TraceGroup* group;
      ClassTraces* classTraces;
   };

   std::unordered_map<const Object*, TraceRecord> _objects;
   // Type key (the address of the encoded type name) -> the class's groups.
   std::unordered_map<const void*, ClassTraces> _classes;
   System::NativeMutex _mutex;
   // Fixed at construction; read without the mutex.
   const std::unordered_set<std::string> _classNames;
};

// Installs the process's tracker for the named classes. Once only: a second
// call fails the assertion "sRefTracker==__null".
void InitRefTracker(const std::set<std::string>& classNames);

// The process's tracker, null until InitRefTracker.
RefTrackerImpl* GetRefTracker();

}  // namespace Fundix
