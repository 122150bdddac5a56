/*
 * Checks that a weak reference yields its target only while strong references keep it alive, first
 * on one thread and then against a concurrent last release. A shared counter tells how often
 * targets were deleted, and a marker value in the target shows whether its destructor has run.
 */
#include "public/fundix/weak.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Fundix {
namespace {

class Widget : public virtual Object {
public:
   virtual int Value() const = 0;
};

class WidgetImpl : public Widget, public WeakLinkableImpl<ObjectImpl> {
public:
   explicit WidgetImpl(std::atomic<int>& deletes) : _deletes(deletes) {}
   ~WidgetImpl() override {
      // Cleared so that Value no longer returns kMagic once destruction has begun.
      _magic = 0;
      ++_deletes;
   }
   int Value() const override { return _magic; }

   static constexpr int kMagic = 0x5eed;

private:
   std::atomic<int>& _deletes;
   int _magic = kMagic;
};

TEST(WeakRefTest, YieldsWhileAliveAndNullAfterwards) {
   std::atomic<int> deletes{0};
   Ref<Widget> strong(new WidgetImpl(deletes));
   WeakRef<Widget> weak(strong);
   EXPECT_FALSE(weak.IsDead());
   Ref<Widget> again = weak.Get();
   ASSERT_TRUE(again);
   EXPECT_EQ(strong.Get(), again.Get());
   // Counts strong and again; the weak reference adds nothing.
   EXPECT_EQ(2, strong->GetRefCount());
   again.Reset();
   strong.Reset();
   EXPECT_EQ(1, deletes);
   EXPECT_TRUE(weak.IsDead());
   EXPECT_TRUE(weak.Get().IsNull());
}

TEST(WeakRefTest, LinkOutlivesTargetAndKnowsItsOwner) {
   std::atomic<int> deletes{0};
   Ref<WidgetImpl> strong(new WidgetImpl(deletes));
   Ref<WeakLink> link;
   strong->GetWeakLink(link);
   EXPECT_TRUE(strong->IsWeakLink(link.Get()));
   EXPECT_EQ(2, link->GetRefCount());  // the target's own and ours
   strong.Reset();
   // The deleted target gave up its own reference to the link, leaving ours.
   EXPECT_EQ(1, link->GetRefCount());
   EXPECT_TRUE(link->IsDead());
   Ref<Object> out(new WidgetImpl(deletes));  // Get must clear what out held
   EXPECT_FALSE(link->Get(out));
   EXPECT_TRUE(out.IsNull());
   // One deletion is the original target, the other the object that out held before Get cleared
   // it.
   EXPECT_EQ(2, deletes);
}

// Get racing the last DecRef either yields a live object, kept alive by the
// reference it returns, or nothing; the object is deleted exactly once.
TEST(WeakRefTest, GetRacingLastReleaseNeverSeesADeadObject) {
   constexpr int kRounds = 3000;
   int gotLive = 0;
   for (int round = 0; round < kRounds; ++round) {
      std::atomic<int> deletes{0};
      Ref<Widget> strong(new WidgetImpl(deletes));
      WeakRef<Widget> weak(strong);
      std::atomic<bool> go{false};
      // The thread spins until go is set, so its start-up time does not keep the release from
      // overlapping the Get calls below.
      std::thread dropper([&] {
         while (!go.load()) {
         }
         strong.Reset();
      });
      go = true;
      bool sawObject = false;
      for (int i = 0; i < 50; ++i) {
         Ref<Widget> got = weak.Get();
         if (got) {
            ASSERT_EQ(WidgetImpl::kMagic, got->Value());
            sawObject = true;
         }
      }
      // After the join, strong is released and every got has left its scope, so exactly one
      // deletion must have happened, on whichever thread dropped the last reference.
      dropper.join();
      gotLive += sawObject;
      EXPECT_TRUE(weak.Get().IsNull());
      ASSERT_EQ(1, deletes);
   }
   // Reported but not asserted, since a round may properly see no live object.
   RecordProperty("rounds_with_live_object", gotLive);
}

// An object on the stack that no Ref holds has a count of 0, which GetWeakLink refuses.
TEST(WeakRefDeathTest, WeakLinkOfUnreferencedObjectPanics) {
   EXPECT_DEATH(
      {
         std::atomic<int> deletes{0};
         WidgetImpl stackObject(deletes);
         Ref<WeakLink> link;
         stackObject.GetWeakLink(link);
      },
      "Assert Failed: \"0 != this->_refCount\" @ .*weak\\.h:[0-9]+");
}

}  // namespace
}  // namespace Fundix
