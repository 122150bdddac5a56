/*
 * Checks the sorted array through its public calls on a heap that counts live blocks and can be
 * told to fail. A fixture test calls Init first, works on the view, and compares the entries with
 * a literal list, a step table or a model vector. TearDown destroys the array and then expects no
 * live block, so each fixture test is a leak check as well. The last test runs without the fixture
 * and makes the initialisation itself fail.
 */
#include "lib/ardb/ardbSortedArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/ardb/ardbHeapTesting.h"

namespace {

using ArdbTesting::CountingHeap;

class ArdbSortedArrayTest : public ::testing::Test {
protected:
   // ArdbTreeView_Init zeroes the whole view, so a test that wants a release function has to set
   // it after this call.
   void Init(uint32_t capacity, uint32_t step) {
      ArdbTreeView_Init(&view, counting.Heap(), 0);
      ASSERT_TRUE(ArdbSortedArray_Init(&view, capacity, step));
   }
   void TearDown() override {
      ArdbSortedArray_Destroy(&view);
      EXPECT_EQ(counting.Live(), 0);
   }
   const ArdbSortedArrayHeader* Header() const {
      return static_cast<const ArdbSortedArrayHeader*>(view.header);
   }
   // Copies the keys into strings of its own, so the list stays valid when the array later changes
   // or frees its entries.
   std::vector<std::string> Keys() const {
      std::vector<std::string> keys;
      for (uint32_t i = 0; i < ArdbSortedArray_Count(&view); i++) {
         keys.push_back(ArdbSortedArray_KeyAt(&view, i));
      }
      return keys;
   }

   CountingHeap counting;
   ArdbTreeView view{};
};

// With step 3, an insert into a full block adds 3 (2 to 5, 5 to 8), and an erase cuts the block to
// the count once at least 3 entries are unused. At capacity 8, count 6 leaves 2 unused and nothing
// changes; count 5 leaves 3 and the capacity becomes 5.
TEST_F(ArdbSortedArrayTest, GrowsByTheStepAndShrinksToTheCount) {
   Init(2, 3);
   EXPECT_EQ(Header()->capacity, 2u);
   const struct {
      char op;  // 'i' insert, 'e' erase the first entry, 'a' erase all
      uint32_t count;
      uint32_t capacity;
   } steps[] = {
       {'i', 1, 2}, {'i', 2, 2}, {'i', 3, 5},  // full: grows by the step
       {'i', 4, 5}, {'i', 5, 5}, {'i', 6, 8}, {'i', 7, 8},
       {'e', 6, 8},  // fewer than a step unused
       {'e', 5, 5},  // a step unused: shrinks to exactly the count
       {'e', 4, 5}, {'e', 3, 5}, {'e', 2, 2}, {'e', 1, 2},
       {'e', 0, 2},                                         // still fewer than a step unused
       {'i', 1, 2}, {'i', 2, 2}, {'i', 3, 5}, {'a', 0, 0},  // shrunk to nothing: the block is freed
       {'i', 1, 3},
   };
   // Runs on through the whole table, so no key is inserted twice, even after the erases.
   int serial = 0;
   for (const auto& s : steps) {
      if (s.op == 'i') {
         ASSERT_TRUE(ArdbSortedArray_Insert(&view, ("k" + std::to_string(serial++)).c_str(), 0));
      } else if (s.op == 'e') {
         ArdbSortedArray_EraseAt(&view, 0);
      } else {
         ArdbSortedArray_EraseAll(&view);
      }
      EXPECT_EQ(Header()->count, s.count);
      EXPECT_EQ(Header()->capacity, s.capacity) << "count " << s.count;
      // The link to the entry block is 0 exactly when the capacity is 0; the insert after that
      // starts a new block of one step, 0 + 3.
      EXPECT_EQ(Header()->entries == 0, s.capacity == 0);
   }
}

// As an unsigned byte 0xC3 is 195 and follows 'b' (98); as a signed one it would be -61 and come
// before 'A'. The second "A" (value 4) lands behind the first (value 2), so equal keys keep their
// insertion order.
TEST_F(ArdbSortedArrayTest, UnsignedOrderAndEqualKeysAfterEachOther) {
   Init(10, 10);
   ArdbSortedArray_Insert(&view, "\xC3\xA9", 1);
   ArdbSortedArray_Insert(&view, "A", 2);
   ArdbSortedArray_Insert(&view, "b", 3);
   ArdbSortedArray_Insert(&view, "A", 4);
   ArdbSortedArray_Insert(&view, "", 5);
   // The byte 0xC3 sorts after the letters here, unlike in the offset tree.
   EXPECT_EQ(Keys(), (std::vector<std::string>{"", "A", "A", "b", "\xC3\xA9"}));
   EXPECT_EQ(ArdbSortedArray_ValueAt(&view, 1), 2u);
   EXPECT_EQ(ArdbSortedArray_ValueAt(&view, 2), 4u);

   // 99 lies outside the five entries, so the 3 checked below can only come from Find.
   uint32_t index = 99;
   EXPECT_TRUE(ArdbSortedArray_Find(&view, "b", &index));
   EXPECT_EQ(index, 3u);
   EXPECT_FALSE(ArdbSortedArray_Find(&view, "a", &index));
   EXPECT_EQ(index, 3u);  // where it would go
   // Index 5 equals the count and is the first one out of range: the getters answer null or 0
   // there.
   EXPECT_EQ(ArdbSortedArray_EntryAt(&view, 5), nullptr);
   EXPECT_EQ(ArdbSortedArray_KeyAt(&view, 5), nullptr);
   EXPECT_EQ(ArdbSortedArray_ValueAt(&view, 5), 0u);
}

// The model is a plain vector kept in order with std::upper_bound, which puts an equal key after
// those already there. The fixed seed repeats the same sequence on every run.
TEST_F(ArdbSortedArrayTest, RandomOperationsAgreeWithUpperBoundInsertion) {
   Init(10, 10);
   std::mt19937 random(7);
   std::vector<std::pair<std::string, uint64_t>> oracle;
   // strcmp compares bytes as unsigned, which is the order the array has to keep.
   auto less = [](const auto& a, const auto& b) {
      return strcmp(a.first.c_str(), b.first.c_str()) < 0;
   };
   for (uint64_t serial = 1; serial <= 3000; serial++) {
      // About two rounds in three insert. An empty model forces an insert, because the erase
      // branch takes a remainder by its size.
      if (random() % 3 != 0 || oracle.empty()) {
         // One to three characters out of four give only 4 + 16 + 64 = 84 different keys, so 3000
         // rounds produce many duplicates.
         std::string key(1 + random() % 3, 'a');
         for (char& c : key) {
            c = "ab\xC3/"[random() % 4];
         }
         ASSERT_TRUE(ArdbSortedArray_Insert(&view, key.c_str(), serial));
         std::pair<std::string, uint64_t> entry{key, serial};
         oracle.insert(std::upper_bound(oracle.begin(), oracle.end(), entry, less), entry);
      } else {
         uint32_t start = random() % oracle.size();
         // Clipped because the model's own erase must not run past its end: with 5 entries, start
         // 4 plus 2 becomes 5. Start and end may be equal, and that empty range must change
         // nothing.
         uint32_t end = std::min<uint32_t>(oracle.size(), start + random() % 3);
         ArdbSortedArray_EraseRange(&view, start, end);
         oracle.erase(oracle.begin() + start, oracle.begin() + end);
      }
      ASSERT_EQ(ArdbSortedArray_Count(&view), oracle.size());
      const ArdbSortedArrayHeader* header = Header();
      ASSERT_GE(header->capacity, header->count);
   }
   for (uint32_t i = 0; i < oracle.size(); i++) {
      ASSERT_EQ(ArdbSortedArray_KeyAt(&view, i), oracle[i].first);
      // The serial tells equal keys apart, so this also checks the order among duplicates.
      ASSERT_EQ(ArdbSortedArray_ValueAt(&view, i), oracle[i].second);
      uint32_t index;
      // Find may land on any of several equal keys, hence only the key at the index is compared,
      // not the index.
      ASSERT_TRUE(ArdbSortedArray_Find(&view, oracle[i].first.c_str(), &index));
      ASSERT_EQ(ArdbSortedArray_KeyAt(&view, index), oracle[i].first);
   }
}

TEST_F(ArdbSortedArrayTest, FailedInsertMovesTheEntriesBack) {
   Init(4, 4);
   for (const char* key : {"a", "c", "e"}) {
      ArdbSortedArray_Insert(&view, key, key[0]);
   }
   long live = counting.Live();
   // Three of four places are used, so this insert needs no larger block. "b" belongs at index 1,
   // ahead of "c" and "e", which must be back in their places afterwards.
   counting.FailAfter(0);  // the key copy
   EXPECT_FALSE(ArdbSortedArray_Insert(&view, "b", 'b'));
   counting.FailAfter(-1);
   EXPECT_EQ(counting.Live(), live);
   EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c", "e"}));
   EXPECT_EQ(ArdbSortedArray_ValueAt(&view, 1), static_cast<uint64_t>('c'));

   // Fills the fourth place, so the next insert has to grow the block before anything else can
   // succeed.
   ArdbSortedArray_Insert(&view, "g", 'g');
   counting.FailAfter(0);  // growing the full block
   EXPECT_FALSE(ArdbSortedArray_Insert(&view, "b", 'b'));
   counting.FailAfter(-1);
   EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "c", "e", "g"}));
}

TEST_F(ArdbSortedArrayTest, ErasingReleasesValuesWithTheirIndex) {
   // Static, because a lambda without captures is needed for the plain function pointer and can
   // still reach a static. It outlives the test body, so it is cleared first in case the test is
   // repeated in one process.
   static std::vector<std::pair<uint64_t, uintptr_t>> released;
   released.clear();
   Init(4, 4);
   view.releaseValue = [](uint64_t value, uintptr_t index) { released.emplace_back(value, index); };
   for (const char* key : {"a", "b", "c", "d", "e"}) {
      ArdbSortedArray_Insert(&view, key, key[0]);
   }
   ArdbSortedArray_EraseRange(&view, 1, 3);
   ArdbSortedArray_EraseRange(&view, 2, 99);  // clipped to the count
   EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "d"}));
   ArdbSortedArray_EraseAll(&view);
   // Each index is the one held before its erase call closes the gap: "b" and "c" go as 1 and 2,
   // which leaves a, d, e, so "e" goes as 2. EraseAll then reports "a" as 0 and "d" as 1.
   EXPECT_EQ(released, (std::vector<std::pair<uint64_t, uintptr_t>>{
                           {'b', 1}, {'c', 2}, {'e', 2}, {'a', 0}, {'d', 1}}));
   EXPECT_EQ(ArdbSortedArray_Count(&view), 0u);
}

// The header allocated first must be freed again and the view must not keep a pointer to it.
TEST(ArdbSortedArrayInit, FailedInitLeavesNothing) {
   CountingHeap counting;
   ArdbTreeView view;
   ArdbTreeView_Init(&view, counting.Heap(), 0);
   counting.FailAfter(1);  // header yes, entry block no
   EXPECT_FALSE(ArdbSortedArray_Init(&view, 8, 8));
   EXPECT_EQ(view.header, nullptr);
   EXPECT_EQ(counting.Live(), 0);
}

}  // namespace
