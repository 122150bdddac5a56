#include "fundix/main/refTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "fundix/main/object.h"
#include "fundix/main/scoreboard.h"
#include "testing/deathTest.h"

namespace RefTrackerTestTypes {
class Tracked : public Fundix::ObjectImpl {};
class Untracked : public Fundix::ObjectImpl {};
}  // namespace RefTrackerTestTypes

namespace Fundix {
namespace {

using RefTrackerTestTypes::Tracked;
using RefTrackerTestTypes::Untracked;

std::string TraceHeader(const std::type_info& type, int count) {
   return std::string("Trace (") + type.name() + ", count:" + std::to_string(count) + "):\n";
}

// One call site for all the objects, so one stack. Kept out of the
// optimiser's reach so the loop is not unrolled into several call sites.
#if defined(__clang__)
#define OUT_OF_OPTIMISER_REACH __attribute__((noinline))
#else
#define OUT_OF_OPTIMISER_REACH __attribute__((noipa))
#endif

OUT_OF_OPTIMISER_REACH void TrackFromOnePlace(RefTrackerImpl& tracker,
                                              const Object* const* objects, int count) {
   for (int i = 0; i < count; ++i) {
      tracker.Track(objects[i], typeid(Tracked));
   }
}

OUT_OF_OPTIMISER_REACH void MakeFromOnePlace(std::vector<Ref<Tracked>>& out, int count) {
   for (int i = 0; i < count; ++i) {
      out.push_back(new Tracked());
   }
}

int CountOf(const std::string& text, const std::string& part) {
   int count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
   }
   return count;
}

TEST(RefTrackerTest, GroupsObjectsByClassAndStack) {
   RefTrackerImpl tracker({typeid(Tracked).name()});
   // Plain objects: only the tracker's own calls below see them.
   Tracked a, b, c;
   Untracked other;
   const Object* objects[] = {&a, &b};
   TrackFromOnePlace(tracker, objects, 2);
   tracker.Track(&c, typeid(Tracked));          // another call site
   tracker.Track(&other, typeid(Untracked));
   std::string dump;
   tracker.Dump(dump);
   ASSERT_EQ(0u, dump.find("\n" + TraceHeader(typeid(Tracked), 2) + "backtrace[00] rip ")) << dump;
   EXPECT_EQ(1, CountOf(dump, TraceHeader(typeid(Tracked), 1))) << dump;
   EXPECT_EQ(std::string::npos, dump.find(typeid(Untracked).name())) << dump;

   tracker.Untrack(&a, typeid(Tracked));
   tracker.Untrack(&other, typeid(Untracked));  // never tracked: ignored
   dump.clear();
   tracker.Dump(dump);
   EXPECT_EQ(2, CountOf(dump, TraceHeader(typeid(Tracked), 1))) << dump;

   tracker.Untrack(&b, typeid(Tracked));
   tracker.Untrack(&c, typeid(Tracked));
   dump.clear();
   tracker.Dump(dump);
   EXPECT_EQ("\n", dump);
}

// The tracker is installed once per process, for good: the test runs in a
// process of its own, so no earlier test has installed one and no later
// test's objects pass through it.
TEST(RefTrackerTest, InstalledTrackerFollowsTheObjectHooks) {
   TrevaloTesting::InFreshProcess([] {
      InitRefTracker({typeid(Tracked).name()});
      ASSERT_NE(nullptr, GetRefTracker());
      std::vector<Ref<Tracked>> kept;
      MakeFromOnePlace(kept, 2);
      Ref<Untracked> untracked = new Untracked();
      std::string dump;
      DumpObjectTypes(dump);
      // The scoreboard's part first, then the tracker's.
      EXPECT_LT(dump.find("Other objects: "), dump.find(TraceHeader(typeid(Tracked), 2))) << dump;
      EXPECT_EQ(std::string::npos, dump.find("Trace (" + std::string(typeid(Untracked).name())));
      kept.pop_back();
      dump.clear();
      GetRefTracker()->Dump(dump);
      EXPECT_NE(std::string::npos, dump.find(TraceHeader(typeid(Tracked), 1))) << dump;
      kept.clear();
      dump.clear();
      GetRefTracker()->Dump(dump);
      EXPECT_EQ("\n", dump);
   });
}

TEST(RefTrackerDeathTest, TrackerIsInstalledOnceAndNeedsAnObject) {
   EXPECT_DEATH(
      {
         InitRefTracker({"x"});
         InitRefTracker({"y"});
      },
      TrevaloTesting::Literal("Assert Failed: \"sRefTracker==__null\""));
   RefTrackerImpl tracker({typeid(Tracked).name()});
   EXPECT_DEATH(tracker.Track(nullptr, typeid(Tracked)),
                TrevaloTesting::Literal("Assert Failed: \"obj != __null\""));
}

}  // namespace
}  // namespace Fundix
