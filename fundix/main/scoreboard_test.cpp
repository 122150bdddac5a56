/*
 * Checks the live-object counts kept per class. The first two tests go through the scoreboard that
 * creating and destroying ObjectImpl objects updates, while the others feed hand-made keys to
 * ScoreboardHash2D directly. Most results are read from the text dump, whose slot lines look like
 * "(row,slot) => name - count". Counts of real objects carry over from one test to the next, so
 * the exact checks need each test to release its Widgets and Gadgets before it ends.
 */
#include "fundix/main/scoreboard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fundix/main/object.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"

namespace ScoreboardTestTypes {
// Declared in a named namespace because the tests search the dump for the full class name, and a
// class in an unnamed namespace would not have the plain name they look for.
class Widget : public Fundix::ObjectImpl {};
class Gadget : public Fundix::ObjectImpl {};
}  // namespace ScoreboardTestTypes

namespace Fundix {
namespace {

using ScoreboardTestTypes::Gadget;
using ScoreboardTestTypes::Widget;

std::string Dump(Scoreboard* scoreboard) {
   std::string text;
   return scoreboard->DumpToString(text);
}

// The count the dump gives the class, -1 when it is not listed.
int32_t CountInDump(const std::string& dump, const std::string& className) {
   // The arrow in front and the dash behind tie the match to a whole class name, so a longer name
   // that merely contains this one does not count.
   std::string marker = " => " + className + " - ";
   size_t at = dump.find(marker);
   if (at == std::string::npos) return -1;
   // stoi accepts a sign and stops at the first character that is no digit, so "3\n(..." gives 3.
   return std::stoi(dump.substr(at + marker.size()));
}

TEST(ScoreboardTest, CountsLiveObjectsByClass) {
   std::vector<Ref<Widget>> widgets;
   for (int i = 0; i < 3; ++i) widgets.push_back(new Widget());
   Ref<Gadget> gadget = new Gadget();
   Ref<Widget> another = widgets[0];  // a second reference is no new object

   Scoreboard* scoreboard = GetObjectTypeScoreboard();
   ASSERT_NE(nullptr, scoreboard);
   std::string dump = Dump(scoreboard);
   EXPECT_EQ(3, CountInDump(dump, "ScoreboardTestTypes::Widget")) << dump;
   EXPECT_EQ(1, CountInDump(dump, "ScoreboardTestTypes::Gadget")) << dump;

   PerfCounter::LwStatsBuilderImpl builder;
   scoreboard->CollectStats(builder);
   int64_t count = 0;
   EXPECT_TRUE(builder.GetTotal("/ObjectTypes/Class='ScoreboardTestTypes::Widget'/Count", count));
   EXPECT_EQ(3, count);
   int64_t total = 0;
   EXPECT_TRUE(builder.GetTotal("/ObjectTypes/TotalCount", total));
   // Three widgets and one gadget make at least 4; other counted objects alive in the process may
   // add to the total.
   EXPECT_GE(total, 4);
   EXPECT_TRUE(builder.GetTotal("/ObjectTypes/OtherCount", count));
   // CollectStats has to pop each scope it pushes, or the keys of the next provider would land
   // below its own.
   EXPECT_EQ("/", builder.GetScope());

   // A class whose objects are all gone keeps its slot with count 0.
   widgets.clear();
   another = nullptr;
   dump = Dump(scoreboard);
   EXPECT_EQ(0, CountInDump(dump, "ScoreboardTestTypes::Widget")) << dump;
   EXPECT_EQ(1, CountInDump(dump, "ScoreboardTestTypes::Gadget")) << dump;

   std::string all;
   DumpObjectTypes(all);
   // Only the slot lines in front of the total are compared, and they must open the text of
   // DumpObjectTypes.
   EXPECT_EQ(0u, all.find(dump.substr(0, dump.find("Total count: ")))) << all;
}

TEST(ScoreboardTest, CountsStayExactUnderManyThreads) {
   constexpr int kThreads = 8;
   constexpr int kRounds = 2000;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
         // Each thread creates and releases 2000 objects of both classes, 16000 pairs in all, so
         // one lost update would leave a count other than 0 or 1 at the end.
         for (int i = 0; i < kRounds; ++i) {
            Ref<Widget> widget = new Widget();
            Ref<Gadget> gadget = new Gadget();
         }
      });
   }
   Ref<Gadget> kept = new Gadget();
   for (auto& thread : threads) thread.join();
   std::string dump = Dump(GetObjectTypeScoreboard());
   EXPECT_EQ(0, CountInDump(dump, "ScoreboardTestTypes::Widget")) << dump;
   EXPECT_EQ(1, CountInDump(dump, "ScoreboardTestTypes::Gadget")) << dump;
}

// Keys that are not type names: NUL-terminated texts "k" at even offsets.
struct KeyPool {
   KeyPool() {
      for (size_t i = 0; i < sizeof text; i += 2) {
         text[i] = 'k';
         text[i + 1] = '\0';
      }
   }
   // The first count keys that fall into the row of the first key.
   std::vector<const char*> SameRow(size_t count) const {
      // The first key is in the list from the start, so the search begins at offset 2. Fewer than
      // count keys come back when the pool runs out, which is why the caller checks the size.
      std::vector<const char*> keys{text};
      int32_t row = ScoreboardHash2D::RowOf(text);
      for (size_t i = 2; i < sizeof text && keys.size() < count; i += 2) {
         if (ScoreboardHash2D::RowOf(text + i) == row) keys.push_back(text + i);
      }
      return keys;
   }
   // Holds 524288 keys with the same text at different addresses. The scoreboard tells keys apart
   // by address, so each one stands for a class of its own.
   char text[1 << 20];
};

TEST(ScoreboardTest, AFullRowSendsNewClassesToOtherObjects) {
   static KeyPool pool;
   // A row has 8 slots, so the ninth key is the first that finds no room.
   std::vector<const char*> keys = pool.SameRow(9);
   ASSERT_EQ(9u, keys.size());
   auto scoreboard = std::make_unique<ScoreboardHash2D>();
   for (const char* key : keys) scoreboard->Increment(key);
   scoreboard->Increment(keys[0]);
   int32_t row = ScoreboardHash2D::RowOf(keys[0]);
   std::string expected;
   for (int slot = 0; slot < 8; ++slot) {
      expected += "(" + std::to_string(row) + "," + std::to_string(slot) + ") => k - " +
                  (slot == 0 ? "2" : "1") + "\n";
   }
   // Ten increments were made: keys[0] holds 2 and the next seven hold 1 each, which gives the
   // total of 9. The ninth key is counted only under the other objects, not in the total.
   expected +=
      "Total count: 9\n"
      "Bucket counts:\n"
      "  0 - 2\n  1 - 1\n  2 - 1\n  3 - 1\n  4 - 1\n  5 - 1\n  6 - 1\n  7 - 1\n"
      "Other objects: 1\n";
   EXPECT_EQ(expected, Dump(scoreboard.get()));
   // The key has no slot in its full row, so its release must be taken from the other objects too.
   scoreboard->Decrement(keys[8]);
   EXPECT_NE(std::string::npos, Dump(scoreboard.get()).find("Other objects: 0\n"));
}

TEST(ScoreboardTest, ReleaseOfAnUnseenClassClaimsASlotWithMinusOne) {
   static const char key[] = "N3Foo3BarE";
   ScoreboardHash2D scoreboard;
   scoreboard.Decrement(key);
   // The mangled key is shown as Foo::Bar. Its row depends on where the array was loaded, so it is
   // computed and not written out.
   std::string expected = "(" + std::to_string(ScoreboardHash2D::RowOf(key)) +
                          ",0) => Foo::Bar - -1\nTotal count: -1\n";
   std::string text;
   EXPECT_EQ(0u, scoreboard.DumpToString(text).find(expected)) << text;
   // Appends to what the text held.
   text = "before\n";
   EXPECT_EQ(0u, scoreboard.DumpToString(text).find("before\n(")) << text;
}

TEST(ScoreboardTest, RowsFollowTheIntegerMix) {
   // Worked out with a separate implementation of the mix (python3).
   const struct {
      // The keys are plain integers turned into pointers; RowOf mixes only the pointer's value, so
      // fixed inputs give fixed rows in each run.
      uintptr_t key;
      int32_t row;
   } cases[] = {{0, 780}, {1, 1465}, {0x1000, 1070}, {0x7fffffffffff, 1111},
                {0x55d0c0ffee10, 1749}};
   for (auto c : cases) {
      EXPECT_EQ(c.row, ScoreboardHash2D::RowOf(reinterpret_cast<const void*>(c.key))) << c.key;
   }
}

}  // namespace
}  // namespace Fundix
