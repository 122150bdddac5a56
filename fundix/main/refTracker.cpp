#include "fundix/main/refTracker.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "fundix/main/assert.h"
#include "fundix/system/systemFactory.h"

namespace Fundix {

namespace {

constexpr size_t kInitialBuckets = 11;

std::atomic<RefTrackerImpl*> sRefTracker{nullptr};

// Set while this thread captures a stack for the tracker.
thread_local bool t_tracking = false;

}  // namespace

RefTrackerImpl::RefTrackerImpl(const std::set<std::string>& classNames)
   : _objects(kInitialBuckets),
     _classes(kInitialBuckets),
     _classNames(classNames.begin(), classNames.end(), kInitialBuckets) {
   _objects.max_load_factor(1.0f);
   _classes.max_load_factor(1.0f);
}

void RefTrackerImpl::Track(const Object* obj, const std::type_info& type) {
   FUNDIX_ASSERT(obj != __null);
   if (t_tracking || _classNames.find(type.name()) == _classNames.end()) {
      return;
   }
   std::string stack;
   t_tracking = true;
   try {
      Ref<System::Backtrace> backtrace;
      System::GetSystemFactory()->CreateBacktrace(backtrace);
      stack = backtrace->Format(System::Backtrace::SymbolMode::Resolve, 0, -1);
   } catch (...) {
      t_tracking = false;
      throw;
   }
   t_tracking = false;
   System::NativeLocker lock(_mutex);
   auto classEntry = _classes.find(type.name());
   if (classEntry == _classes.end()) {
      classEntry = _classes.try_emplace(type.name(), kInitialBuckets).first;
      classEntry->second.max_load_factor(1.0f);
   }
   ClassTraces& traces = classEntry->second;
   auto groupEntry = traces.find(stack);
   if (groupEntry == traces.end()) {
      groupEntry = traces.emplace(stack, TraceGroup{stack, 0}).first;
   }
   TraceGroup& group = groupEntry->second;
   ++group.count;
   _objects[obj] = TraceRecord{&group, &traces};
}

void RefTrackerImpl::Untrack(const Object* obj, const std::type_info&) {
   System::NativeLocker lock(_mutex);
   auto entry = _objects.find(obj);
   if (entry == _objects.end()) {
      return;
   }
   // The record keeps the class table the object was counted in: its last
   // release may happen under another dynamic type than its first reference.
   TraceGroup* group = entry->second.group;
   if (--group->count == 0) {
      ClassTraces* traces = entry->second.classTraces;
      traces->erase(traces->find(group->stack));
   }
   _objects.erase(entry);
}

void RefTrackerImpl::Dump(std::string& out) {
   out += "\n";
   System::NativeLocker lock(_mutex);
   for (const auto& [typeKey, traces] : _classes) {
      std::vector<const TraceGroup*> groups;
      groups.reserve(traces.size());
      for (const auto& entry : traces) {
         groups.push_back(&entry.second);
      }
      std::stable_sort(groups.begin(), groups.end(), [](const TraceGroup* a, const TraceGroup* b) {
         return a->count > b->count;
      });
      for (const TraceGroup* group : groups) {
         out += "Trace (";
         out += static_cast<const char*>(typeKey);
         out += ", count:";
         out += std::to_string(group->count);
         out += "):\n";
         out += group->stack;
         out += "\n";
      }
   }
}

void InitRefTracker(const std::set<std::string>& classNames) {
   FUNDIX_ASSERT(sRefTracker==__null);
   sRefTracker.store(new RefTrackerImpl(classNames), std::memory_order_release);
}

RefTrackerImpl* GetRefTracker() { return sRefTracker.load(std::memory_order_acquire); }

}  // namespace Fundix
