#include "fundix/system/tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/main/object.h"
#include "testing/deathTest.h"
#include "testing/logCapture.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::Literal;

// Records when it is released and what its own slot held at that moment.
class Tracked : public ObjectImpl {
public:
   Tracked(std::vector<int>* order, int id, TlsKey ownKey = 0, Object** seenInOwnSlot = nullptr)
      : _order(order), _id(id), _ownKey(ownKey), _seen(seenInOwnSlot) {}
   ~Tracked() override {
      if (_order != nullptr) _order->push_back(_id);
      if (_seen != nullptr) *_seen = CurrentThread()->GetTlsObject(_ownKey);
   }

private:
   std::vector<int>* _order;
   int _id;
   TlsKey _ownKey;
   Object** _seen;
};

TEST(TlsKeyTest, KeysCarryIndexAndVersion) {
   TlsKey key = AllocateTlsIndex();
   EXPECT_TRUE(TlsKeyHasVersion(key));
   EXPECT_EQ(key & 0x1ffffu, TlsKeyIndex(key));
   EXPECT_EQ(key >> 17, TlsKeyVersion(key));
   EXPECT_LT(TlsKeyIndex(key), MAX_INDEX);
   EXPECT_FALSE(TlsKeyHasVersion(0x1ffff));
   FreeTlsIndex(key);
}

// A freed index is handed out again under the next version; versions run 1
// to 32767 and wrap to 1, never to 0.
TEST(TlsKeyTest, FreedIndexComesBackUnderTheNextVersionAndVersionsSkipZero) {
   TlsKey first = AllocateTlsIndex();
   FreeTlsIndex(first);
   TlsKey second = AllocateTlsIndex();
   EXPECT_EQ(TlsKeyIndex(first), TlsKeyIndex(second));
   EXPECT_EQ(TlsKeyVersion(first) % 32767 + 1, TlsKeyVersion(second));
   FreeTlsIndex(second);

   int wraps = 0;
   uint32_t previous = TlsKeyVersion(second);
   for (int i = 0; i < 40000; ++i) {
      TlsKey key = AllocateTlsIndex();
      uint32_t version = TlsKeyVersion(key);
      ASSERT_NE(0u, version);
      ASSERT_EQ(previous % 32767 + 1, version);
      wraps += version == 1;
      previous = version;
      FreeTlsIndex(key);
   }
   EXPECT_EQ(1, wraps);
}

TEST(TlsKeyTest, LazyKeyIsPublishedOnce) {
   std::atomic<TlsKey> slot{0};
   std::vector<TlsKey> seen(8);
   std::vector<std::thread> threads;
   for (auto& s : seen) {
      threads.emplace_back([&] { s = GetOrAllocateTlsKey(slot); });
   }
   for (auto& t : threads) t.join();
   for (TlsKey k : seen) EXPECT_EQ(slot.load(), k);
   FreeTlsIndex(slot.load());  // the losers freed their own keys already
}

TEST(TlsSlotTest, StoreReplaceAndEmpty) {
   TlsKey key = AllocateTlsIndex();
   Thread* thread = CurrentThread();
   EXPECT_EQ(nullptr, thread->GetTlsObject(key));  // beyond the table, or empty

   std::vector<int> released;
   Ref<Tracked> a(new Tracked(&released, 1));
   thread->SetTlsObject(key, a.Get());
   EXPECT_EQ(static_cast<Object*>(a.Get()), thread->GetTlsObject(key));
   EXPECT_EQ(2, a->GetRefCount());
   a.Reset();

   thread->SetTlsObject(key, new Tracked(&released, 2));  // releases the first
   EXPECT_EQ(std::vector<int>{1}, released);
   thread->SetTlsObject(key, nullptr);
   EXPECT_EQ((std::vector<int>{1, 2}), released);
   EXPECT_EQ(nullptr, thread->GetTlsObject(key));
   FreeTlsIndex(key);
}

// Objects left in a thread's table go when the thread ends, in ascending
// index order, after the table has been taken off the thread object: a
// destructor that looks up its own slot finds it empty.
TEST(TlsSlotTest, ThreadExitReleasesTheTableInIndexOrder) {
   std::vector<TlsKey> keys;
   for (int i = 0; i < 4; ++i) keys.push_back(AllocateTlsIndex());
   std::sort(keys.begin(), keys.end(),
             [](TlsKey a, TlsKey b) { return TlsKeyIndex(a) < TlsKeyIndex(b); });
   std::vector<int> released;
   std::vector<Object*> seen(keys.size(), reinterpret_cast<Object*>(1));
   std::thread([&] {
      for (int i = static_cast<int>(keys.size()) - 1; i >= 0; --i) {
         CurrentThread()->SetTlsObject(keys[i], new Tracked(&released, i, keys[i], &seen[i]));
      }
   }).join();
   EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), released);
   for (Object* s : seen) EXPECT_EQ(nullptr, s);
   for (TlsKey k : keys) FreeTlsIndex(k);
}

// Freeing a key leaves what threads stored under it; the reused index under
// a new version sees the stale object. Storing logs the leak and replaces it.
TEST(TlsSlotTest, StoringUnderAReusedIndexReplacesTheLeakedObject) {
   TlsKey old = AllocateTlsIndex();
   std::vector<int> released;
   CurrentThread()->SetTlsObject(old, new Tracked(&released, 1));
   FreeTlsIndex(old);
   TlsKey reused = AllocateTlsIndex();
   ASSERT_EQ(TlsKeyIndex(old), TlsKeyIndex(reused));

   auto capture = std::make_unique<TrevaloTesting::LogCapture>();
   CurrentThread()->SetTlsObject(reused, new Tracked(&released, 2));
   std::string log = TrevaloTesting::TakeRecords(capture);
   EXPECT_NE(std::string::npos,
             log.find("Found leaked TLS object at index " + std::to_string(TlsKeyIndex(old)) +
                      ". Expected version=" + std::to_string(TlsKeyVersion(reused)) +
                      ", found version=" + std::to_string(TlsKeyVersion(old)) +
                      ", found object=["))
      << log;
   EXPECT_EQ(std::vector<int>{1}, released);
   CurrentThread()->SetTlsObject(reused, nullptr);
   FreeTlsIndex(reused);
}

TEST(TlsSlotDeathTest, LookingUpAReusedIndexWithAStaleObjectStops) {
   EXPECT_DEATH(
      {
         TrevaloTesting::LogToStandardError();
         TlsKey old = AllocateTlsIndex();
         CurrentThread()->SetTlsObject(old, new Tracked(nullptr, 1));
         FreeTlsIndex(old);
         TlsKey reused = AllocateTlsIndex();
         CurrentThread()->GetTlsObject(reused);
      },
      "Found unexpected TLS object at index [0-9]+\\. Expected version=[0-9]+, found "
      "version=[0-9]+, found object=\\[.*Panic: Not Reached:");
}

TEST(TlsKeyDeathTest, MisuseOfKeysIsFatal) {
   EXPECT_DEATH(
      {
         TlsKey key = AllocateTlsIndex();
         FreeTlsIndex(key);
         FreeTlsIndex(key);
      },
      Literal("Assert Failed: \"key == (TlsKey)_keys[index]\""));
   EXPECT_DEATH(FreeTlsIndex((1u << 17) | (MAX_INDEX - 1)),
                Literal("Assert Failed: \"key == (TlsKey)_keys[index]\""));
   EXPECT_DEATH(
      {
         for (uint32_t i = 0; i <= MAX_INDEX; ++i) AllocateTlsIndex();
      },
      Literal("Assert Failed: \"_keys.size() < MAX_INDEX\""));
}

}  // namespace
}  // namespace Fundix::System
