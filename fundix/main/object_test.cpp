/*
 * Checks the life of a counted object: the first reference and the last release run one hook each,
 * and the last release deletes the object. Counted reports hooks and destruction to a Counters
 * that the test owns, and the tests drive it through Ref, AtomicRef and raw pointers, on one
 * thread and on many. A death test covers deletion while a reference is still held.
 */
#include "fundix/main/object.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace Fundix {
namespace {

// Lives outside the counted object, so the numbers can be read after the deletion; it must outlive
// that object. The fields are atomic because hooks and destructor may run on any of the test's
// threads.
struct Counters {
   std::atomic<int> firstRefs{0};
   std::atomic<int> lastRefs{0};
   std::atomic<int> deletes{0};
};

// Both hooks are replaced without calling the base versions, so these objects are not entered in
// the type scoreboard or the reference tracker.
class Counted : public ObjectImpl {
public:
   explicit Counted(Counters& c) : _c(c) {}
   ~Counted() override { ++_c.deletes; }
   void OnFirstRef(const std::type_info& type) override {
      // IncRef passes typeid(*this), which names the dynamic class although the call is made in
      // ObjectImpl.
      EXPECT_EQ(type, typeid(Counted));
      ++_c.firstRefs;
   }
   void OnLastRef(const std::type_info&) override { ++_c.lastRefs; }

private:
   Counters& _c;
};

TEST(ObjectTest, OneReferenceRunsEachHookOnceAndDeletesOnce) {
   Counters c;
   {
      Ref<Counted> ref(new Counted(c));
      EXPECT_EQ(1, ref->GetRefCount());
      EXPECT_EQ(1, c.firstRefs);
      EXPECT_EQ(0, c.lastRefs);
   }
   EXPECT_EQ(1, c.firstRefs);
   EXPECT_EQ(1, c.lastRefs);
   EXPECT_EQ(1, c.deletes);
}

TEST(ObjectTest, SelfAssignmentKeepsObjectAndCount) {
   Counters c;
   Ref<Counted> ref(new Counted(c));
   Ref<Counted>& alias = ref;
   ref = alias;
   // Assigning the pointer already held must not release the only reference before taking the new
   // one, or the object would be deleted here.
   ref = ref.Get();
   EXPECT_EQ(1, ref->GetRefCount());
   EXPECT_EQ(0, c.deletes);
}

TEST(ObjectTest, CopiesAndMovesKeepExactlyOneReferenceEach) {
   Counters c;
   Ref<Counted> a(new Counted(c));
   Ref<Counted> b = a;
   EXPECT_EQ(2, a->GetRefCount());
   Ref<Counted> moved = std::move(b);
   EXPECT_TRUE(b.IsNull());
   EXPECT_EQ(2, a->GetRefCount());
   Ref<Object> base = a;  // conversion to an interface adds a reference
   EXPECT_EQ(3, a->GetRefCount());
   base = nullptr;
   moved.Reset();
   EXPECT_EQ(1, a->GetRefCount());
   a = nullptr;
   EXPECT_EQ(1, c.deletes);
}

TEST(ObjectTest, ToStringShowsEncodedTypeAndAddress) {
   Counters c;
   Ref<Counted> ref(new Counted(c));
   std::string text = ref->ToString();
   std::ostringstream address;
   // ToString prints the this pointer of ObjectImpl, so the expected address is taken from that
   // same base.
   address << static_cast<const void*>(static_cast<ObjectImpl*>(ref.Get()));
   EXPECT_EQ("[" + std::string(typeid(Counted).name()) + ":" + address.str() + "]", text);
   EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[^:]+:0x[0-9a-f]+\])"))) << text;
}

TEST(ObjectTest, CopyAndDropFromManyThreadsFreesOnceAtTheEnd) {
   Counters c;
   Ref<Counted> shared(new Counted(c));
   constexpr int kThreads = 16;
   constexpr int kRounds = 20000;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&shared] {
         for (int i = 0; i < kRounds; ++i) {
            Ref<Counted> copy = shared;
            Ref<Counted> another(copy);
            another.Reset();
         }
      });
   }
   for (auto& t : threads) t.join();
   // The 16 threads make 320000 rounds, each adding two references and dropping two, which leaves
   // the original one.
   EXPECT_EQ(1, shared->GetRefCount());
   EXPECT_EQ(1, c.firstRefs);
   EXPECT_EQ(0, c.deletes);
   shared.Reset();
   EXPECT_EQ(1, c.lastRefs);
   EXPECT_EQ(1, c.deletes);
}

TEST(ObjectTest, ManyThreadsDroppingTheirOwnReferencesDeleteOnce) {
   for (int round = 0; round < 200; ++round) {
      Counters c;
      std::vector<Ref<Counted>> refs(8, Ref<Counted>());
      Counted* object = new Counted(c);
      // All eight references are taken before a thread starts. The releases then see old counts
      // from 8 down to 1, and only the one that sees 1 runs the hook and deletes.
      for (auto& r : refs) r = object;
      std::vector<std::thread> threads;
      for (auto& r : refs) {
         threads.emplace_back([&r] { r.Reset(); });
      }
      for (auto& t : threads) t.join();
      ASSERT_EQ(1, c.deletes);
      ASSERT_EQ(1, c.lastRefs);
   }
}

TEST(ObjectTest, AtomicRefReleasesOnReplaceAndClear) {
   Counters c1, c2;
   AtomicRef<Counted> slot;
   slot.Set(new Counted(c1));
   // The slot held the only reference to the first object, so replacing it destroys that object.
   slot.Set(new Counted(c2));
   EXPECT_EQ(1, c1.deletes);
   EXPECT_EQ(0, c2.deletes);
   slot.Clear();
   EXPECT_EQ(1, c2.deletes);
   EXPECT_EQ(nullptr, slot.Peek());
}

TEST(ObjectTest, AtomicRefPublishesIntoAnEmptySlotOnly) {
   Counters first, second;
   AtomicRef<Counted> slot;
   Counted* installed = new Counted(first);
   EXPECT_EQ(installed, slot.PublishIfEmpty(installed));
   EXPECT_EQ(1, installed->GetRefCount());
   // A loser is released, which destroys a new object nobody else holds.
   EXPECT_EQ(installed, slot.PublishIfEmpty(new Counted(second)));
   EXPECT_EQ(1, second.deletes);
   EXPECT_EQ(0, first.deletes);
   EXPECT_EQ(installed, slot.Peek());
}

// The DeathTest suffix makes googletest run this suite ahead of the others, before their threads
// exist. The block runs in a child process: the count is 1 at the delete, so the assertion in
// ~ObjectImpl stops only that child.
TEST(ObjectDeathTest, DeletingAReferencedObjectPanics) {
   EXPECT_DEATH(
      {
         Counters c;
         Counted* object = new Counted(c);
         object->IncRef();
         delete static_cast<ObjectImpl*>(object);
      },
      "Assert Failed: \"0 == _refCount\" @ .*object\\.cpp:[0-9]+");
}

}  // namespace
}  // namespace Fundix
