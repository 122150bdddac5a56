/*
 * Checks the offset tree against a second model of its behaviour and in small hand-built cases.
 * One template applies the same random inserts, erases and lookups to a tree and to a
 * std::multimap, and reaches the three key kinds through small adapter structs. Values are serial
 * numbers, which tie a tree node to its multimap entry. CheckShape walks the raw links to test the
 * red-black rules. The fixture cases share one string tree on a counting heap; their teardown
 * destroys it and expects no live allocation.
 */
#include "lib/ardb/ardbTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/ardb/ardbHandles.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbHeapTesting.h"

namespace {

using ArdbTesting::ArenaHeap;
using ArdbTesting::CountingHeap;

// The orders of the three kinds, written independently of the tree: the
// exact order is the lexicographic order of signed bytes (a proper prefix
// first); the path-prefix order is the same except that a key ending in '/'
// equals every key it is a prefix of.
struct ExactLess {
   bool operator()(const std::string& a, const std::string& b) const {
      // Plain char is signed or unsigned depending on the platform, and std::string's own order
      // compares bytes as unsigned, so the cast is what makes this order match the tree's. For
      // example 0xC3 becomes -61 and sorts before 'A' (65), where operator< on the strings would
      // put it after.
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](char x, char y) { return static_cast<signed char>(x) < static_cast<signed char>(y); });
   }
};

struct PrefixLess {
   // Empty text is ruled out before back(), which needs at least one character. "/a/" is a
   // directory of "/a/b/" and of itself, while "/a" is a directory of nothing because it lacks the
   // final slash.
   static bool IsDirectoryOf(const std::string& dir, const std::string& path) {
      return !dir.empty() && dir.back() == '/' && path.compare(0, dir.size(), dir) == 0;
   }
   // Equality here is not transitive for every key set: "/a/" equals both "/a/b/" and "/a/c/", yet
   // those two differ. std::multimap relies on it being so among stored keys, so a test using this
   // order must not store a key below another.
   bool operator()(const std::string& a, const std::string& b) const {
      if (IsDirectoryOf(a, b) || IsDirectoryOf(b, a)) {
         return false;
      }
      return ExactLess()(a, b);
   }
};

// One kind of tree seen through the oracle's key type.
struct ExactKind {
   using Key = std::string;
   using Less = ExactLess;
   static ArdbTreeNode* Insert(ArdbTreeView* v, const Key& k, uint64_t value) {
      return ArdbTree_Insert(v, nullptr, k.c_str(), value);
   }
   static ArdbTreeNode* Find(ArdbTreeView* v, const Key& k) { return ArdbTree_Find(v, k.c_str()); }
   static ArdbTreeNode* Lower(ArdbTreeView* v, const Key& k) {
      return ArdbTree_LowerBound(v, k.c_str());
   }
   static ArdbTreeNode* Upper(ArdbTreeView* v, const Key& k) {
      return ArdbTree_UpperBound(v, k.c_str());
   }
   static void Erase(ArdbTreeView* v, ArdbTreeNode* n) { ArdbTree_Erase(v, n); }
   static void Destroy(ArdbTreeView* v) { ArdbTree_Destroy(v); }
   static Key KeyOf(ArdbTreeView* v, ArdbTreeNode* n) { return ArdbTree_Key(v, n); }
};

// Erase, Destroy and KeyOf come from the exact kind, since both string kinds free their key copies
// the same way. The members declared here hide the inherited ones when the template names them
// through Kind.
struct PrefixKind : ExactKind {
   using Less = PrefixLess;
   static ArdbTreeNode* Insert(ArdbTreeView* v, const Key& k, uint64_t value) {
      return ArdbPrefixTree_Insert(v, nullptr, k.c_str(), value);
   }
   static ArdbTreeNode* Find(ArdbTreeView* v, const Key& k) {
      return ArdbPrefixTree_Find(v, k.c_str());
   }
   static ArdbTreeNode* Lower(ArdbTreeView* v, const Key& k) {
      return ArdbPrefixTree_LowerBound(v, k.c_str());
   }
   static ArdbTreeNode* Upper(ArdbTreeView* v, const Key& k) {
      return ArdbPrefixTree_UpperBound(v, k.c_str());
   }
};

// An integer key sits in the node itself, with no string copy to free, so this kind needs its own
// erase and destroy.
struct IntKind {
   using Key = int32_t;
   using Less = std::less<int32_t>;
   static ArdbTreeNode* Insert(ArdbTreeView* v, Key k, uint64_t value) {
      return ArdbIntTree_Insert(v, nullptr, k, value);
   }
   static ArdbTreeNode* Find(ArdbTreeView* v, Key k) { return ArdbIntTree_Find(v, k); }
   static ArdbTreeNode* Lower(ArdbTreeView* v, Key k) { return ArdbIntTree_LowerBound(v, k); }
   static ArdbTreeNode* Upper(ArdbTreeView* v, Key k) { return ArdbIntTree_UpperBound(v, k); }
   static void Erase(ArdbTreeView* v, ArdbTreeNode* n) { ArdbIntTree_Erase(v, n); }
   static void Destroy(ArdbTreeView* v) { ArdbIntTree_Destroy(v); }
   static Key KeyOf(ArdbTreeView*, ArdbTreeNode* n) { return ArdbIntTree_Key(n); }
};

// Walks the links of the tree and checks the red-black rules, the parent
// links and that every leaf link is the nil node; returns the black height.
int CheckSubtree(const ArdbTreeView* view, uint64_t offset, uint64_t parent, int* nodes) {
   const ArdbTreeHeader* header = static_cast<const ArdbTreeHeader*>(view->header);
   // The nil node ends the recursion and counts as one black node. A black node whose two links
   // are nil therefore returns 2 and a red one returns 1.
   if (offset == header->nil) {
      return 1;
   }
   EXPECT_NE(offset, 0u) << "a leaf link is 0 instead of the nil node";
   const ArdbTreeNode* node = ArdbHeap_At<ArdbTreeNode>(&view->heap, offset);
   EXPECT_EQ(node->parent, parent);
   if (node->red) {
      EXPECT_FALSE(ArdbHeap_At<ArdbTreeNode>(&view->heap, node->left)->red) << "red under red";
      EXPECT_FALSE(ArdbHeap_At<ArdbTreeNode>(&view->heap, node->right)->red) << "red under red";
   }
   (*nodes)++;
   int left = CheckSubtree(view, node->left, offset, nodes);
   int right = CheckSubtree(view, node->right, offset, nodes);
   EXPECT_EQ(left, right) << "black heights differ";
   return left + (node->red ? 0 : 1);
}

void CheckShape(const ArdbTreeView* view) {
   const ArdbTreeHeader* header = static_cast<const ArdbTreeHeader*>(view->header);
   // All leaf links share nil, so an erase that left a changed link in it would show up here; the
   // walk below stops at nil without checking its links.
   const ArdbTreeNode* nil = ArdbHeap_At<ArdbTreeNode>(&view->heap, header->nil);
   EXPECT_EQ(nil->parent, header->nil);
   EXPECT_EQ(nil->left, header->nil);
   EXPECT_EQ(nil->right, header->nil);
   EXPECT_FALSE(nil->red);
   if (header->root != header->nil) {
      EXPECT_FALSE(ArdbHeap_At<ArdbTreeNode>(&view->heap, header->root)->red);
   }
   int nodes = 0;
   // Passing nil as the parent also checks the root's parent link. A header count that drifted, or
   // a subtree cut off from the root, fails the comparison that follows.
   CheckSubtree(view, header->root, header->nil, &nodes);
   EXPECT_EQ(nodes, header->count);
}

// Random operations on a tree and on a std::multimap with the kind's order.
// Every value is a serial number, so the oracle's entries and the tree's nodes
// can be matched one to one; each node's address is noted at its insert and
// must never change.
template <typename Kind, typename MakeKey, typename MakeQuery>
void RunAgainstMultimap(MakeKey makeKey, MakeQuery makeQuery, uint32_t seed) {
   using Oracle = std::multimap<typename Kind::Key, uint64_t, typename Kind::Less>;
   std::mt19937 random(seed);
   CountingHeap counting;
   ArdbTreeView view;
   ArdbTreeView_Init(&view, counting.Heap(), 0);
   ASSERT_TRUE(ArdbTree_Init(&view, nullptr));

   Oracle oracle;
   // Multimap iterators stay valid until their own entry is erased, so each can be kept by serial
   // number and used to erase exactly that entry among equal keys.
   std::unordered_map<uint64_t, typename Oracle::iterator> entries;
   std::unordered_map<uint64_t, ArdbTreeNode*> addresses;
   std::vector<uint64_t> live;
   // Serial numbers start at 1, which leaves 0 free to mean no node or the end of the map in the
   // two lambdas below.
   uint64_t serial = 0;
   int twoChildErases = 0;

   auto value = [](ArdbTreeNode* node) { return node == nullptr ? uint64_t{0} : node->value; };
   auto oracleValue = [&](typename Oracle::iterator it) {
      return it == oracle.end() ? uint64_t{0} : it->second;
   };

   // An ASSERT inside this lambda returns from the lambda alone, so the loop below has to test for
   // a fatal failure itself. The entries are compared in both directions, the backward walk
   // starting with Prev of null.
   auto checkAll = [&] {
      CheckShape(&view);
      ASSERT_EQ(ArdbTree_Count(&view), static_cast<int32_t>(oracle.size()));
      ArdbTreeNode* node = ArdbTree_First(&view);
      for (const auto& [key, id] : oracle) {
         ASSERT_NE(node, nullptr);
         ASSERT_EQ(node->value, id) << "order or placement of equal keys differs";
         ASSERT_EQ(node, addresses[id]) << "a node moved";
         ASSERT_EQ(Kind::KeyOf(&view, node), key);
         node = ArdbTree_Next(&view, node);
      }
      EXPECT_EQ(node, nullptr);
      node = ArdbTree_Prev(&view, nullptr);
      for (auto it = oracle.rbegin(); it != oracle.rend(); ++it) {
         ASSERT_NE(node, nullptr);
         ASSERT_EQ(node->value, it->second);
         node = ArdbTree_Prev(&view, node);
      }
      EXPECT_EQ(node, nullptr);
   };

   for (int step = 0; step < 100000; step++) {
      unsigned op = random() % 100;
      // About 45 of 100 steps insert and 30 erase, so the tree gains some 15 entries per 100
      // steps. An empty tree forces an insert, as the erase needs something to pick.
      if (op < 45 || live.empty()) {
         typename Kind::Key key = makeKey(random);
         uint64_t id = ++serial;
         ArdbTreeNode* node = Kind::Insert(&view, key, id);
         ASSERT_NE(node, nullptr);
         // std::multimap also inserts after existing equal keys, so the two sides agree on the
         // order of duplicates without extra work.
         entries[id] = oracle.insert({key, id});
         addresses[id] = node;
         live.push_back(id);
         // The new node sits right after the equal keys inserted before it.
         auto next = std::next(entries[id]);
         ASSERT_EQ(value(ArdbTree_Next(&view, node)), oracleValue(next));
      } else if (op < 75) {
         size_t pick = random() % live.size();
         uint64_t id = live[pick];
         live[pick] = live.back();
         live.pop_back();
         ArdbTreeNode* node = addresses[id];
         // With two real children, another node has to take the erased one's place in the links.
         // The count proves at the end that the run met this case often.
         if (node->left != static_cast<ArdbTreeHeader*>(view.header)->nil &&
             node->right != static_cast<ArdbTreeHeader*>(view.header)->nil) {
            twoChildErases++;
         }
         Kind::Erase(&view, node);
         oracle.erase(entries[id]);
         entries.erase(id);
         addresses.erase(id);
      } else {
         typename Kind::Key query = makeQuery(random);
         ASSERT_EQ(value(Kind::Lower(&view, query)), oracleValue(oracle.lower_bound(query)));
         ASSERT_EQ(value(Kind::Upper(&view, query)), oracleValue(oracle.upper_bound(query)));
         // Find may return any of several equal nodes, so only membership in the oracle's equal
         // range is required, unlike the bounds, which must name one exact entry.
         ArdbTreeNode* found = Kind::Find(&view, query);
         auto [from, to] = oracle.equal_range(query);
         if (from == to) {
            ASSERT_EQ(found, nullptr);
         } else {
            ASSERT_NE(found, nullptr);
            ASSERT_TRUE(std::any_of(
                from, to, [&](const auto& entry) { return entry.second == found->value; }));
         }
         ASSERT_EQ(value(ArdbTree_First(&view)), oracle.empty() ? 0 : oracle.begin()->second);
         ASSERT_EQ(value(ArdbTree_Last(&view)), oracle.empty() ? 0 : oracle.rbegin()->second);
      }
      if (step % 5000 == 4999) {
         checkAll();
         if (::testing::Test::HasFatalFailure()) {
            return;
         }
      }
   }
   checkAll();
   EXPECT_GT(twoChildErases, 1000);
   Kind::Destroy(&view);
   EXPECT_EQ(counting.Live(), 0);
}

// Short texts over a few bytes, including '/' and bytes above 0x7f, so that
// equal keys, prefixes and signed bytes all come up.
std::string ShortText(std::mt19937& random) {
   // The array has no closing zero, so sizeof gives exactly the 6 choices. Lengths run from 0 to
   // 4, so about one text in five is empty.
   static const char alphabet[] = {'a', 'b', 'A', '/', '\xC3', '\x7f'};
   std::string text;
   size_t length = random() % 5;
   for (size_t i = 0; i < length; i++) {
      text += alphabet[random() % sizeof alphabet];
   }
   return text;
}

// A path of one to three elements from a small set, sharing long prefixes.
std::string Path(std::mt19937& random, int depth) {
   // With depth 2 there are 7 * 7 = 49 different keys, so duplicates are frequent. "d" begins "db"
   // and "dc", yet "/d/" is not a directory of "/db/", which the final slash decides.
   static const char* const elements[] = {"db", "dc", "d", "#1", "##k", "x\xC3", "connection"};
   std::string path = "/";
   for (int i = 0; i < depth; i++) {
      path += elements[random() % 7];
      path += '/';
   }
   return path;
}

TEST(ArdbTree, ExactKindAgreesWithMultimap) {
   RunAgainstMultimap<ExactKind>(ShortText, ShortText, 1);
}

// A query such as "/db/" can equal up to seven different keys, and "/db/d/#1/" equals the key
// "/db/d/". Keys with a common directory are neighbours in the order, so the equal ones form one
// unbroken range.
TEST(ArdbTree, PathPrefixKindAgreesWithItsOrder) {
   // Keys all have two elements, so none lies under another (as in the
   // trees that use this kind); queries of any depth find the key that is
   // their directory, or every key below them.
   RunAgainstMultimap<PrefixKind>([](std::mt19937& r) { return Path(r, 2); },
                                  [](std::mt19937& r) { return Path(r, 1 + r() % 3); }, 2);
}

TEST(ArdbTree, IntegerKindAgreesWithMultimap) {
   auto key = [](std::mt19937& r) -> int32_t {
      // Each extreme comes up about once in ten draws; the rest fall in -50 to 50. The extremes
      // would expose a comparison made by subtraction, since INT32_MAX - (-1) does not fit in 32
      // bits.
      switch (r() % 10) {
         case 0:
            return INT32_MIN;
         case 1:
            return INT32_MAX;
         default:
            return static_cast<int32_t>(r() % 101) - 50;
      }
   };
   RunAgainstMultimap<IntKind>(key, key, 3);
}

class ArdbTreeCases : public ::testing::Test {
protected:
   void SetUp() override {
      ArdbTreeView_Init(&view, counting.Heap(), 0);
      ASSERT_TRUE(ArdbTree_Init(&view, nullptr));
   }
   // Teardown expects a live tree in view, so a case that destroys it must set up a new one before
   // it ends. This is the string kinds' destroy, so integer keys do not belong in these cases.
   void TearDown() override {
      ArdbTree_Destroy(&view);
      EXPECT_EQ(counting.Live(), 0);
   }
   std::vector<std::string> Keys() {
      std::vector<std::string> keys;
      for (ArdbTreeNode* n = ArdbTree_First(&view); n != nullptr; n = ArdbTree_Next(&view, n)) {
         keys.push_back(ArdbTree_Key(&view, n));
      }
      return keys;
   }

   CountingHeap counting;
   ArdbTreeView view;
};

TEST_F(ArdbTreeCases, EmptyTree) {
   const ArdbTreeHeader* header = static_cast<const ArdbTreeHeader*>(view.header);
   EXPECT_EQ(header->root, header->nil);
   EXPECT_EQ(header->ownsNil, 1);
   EXPECT_EQ(ArdbTree_Count(&view), 0);
   EXPECT_EQ(ArdbTree_First(&view), nullptr);
   EXPECT_EQ(ArdbTree_Last(&view), nullptr);
   EXPECT_EQ(ArdbTree_Prev(&view, nullptr), nullptr);
   EXPECT_EQ(ArdbTree_LowerBound(&view, ""), nullptr);
   EXPECT_EQ(ArdbTree_UpperBound(&view, "/a/"), nullptr);
   EXPECT_EQ(ArdbTree_Find(&view, "/a/"), nullptr);
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/a/"), nullptr);
}

TEST_F(ArdbTreeCases, EqualKeysKeepInsertionOrder) {
   ArdbTree_Insert(&view, nullptr, "/b/", 10);
   ArdbTreeNode* first = ArdbTree_Insert(&view, nullptr, "/a/", 1);
   ArdbTreeNode* second = ArdbTree_Insert(&view, nullptr, "/a/", 2);
   ArdbTreeNode* third = ArdbTree_Insert(&view, nullptr, "/a/", 3);
   // "/a/" is a proper prefix of "/a/x/", so this key follows the three equal ones and is their
   // upper bound. In tree order the values are 1, 2, 3, 4, 10.
   ArdbTreeNode* after = ArdbTree_Insert(&view, nullptr, "/a/x/", 4);
   EXPECT_EQ(ArdbTree_Next(&view, first), second);
   EXPECT_EQ(ArdbTree_Next(&view, second), third);
   EXPECT_EQ(ArdbTree_LowerBound(&view, "/a/"), first);
   EXPECT_EQ(ArdbTree_UpperBound(&view, "/a/"), after);
   EXPECT_EQ(ArdbTree_Count(&view), 5);
}

TEST_F(ArdbTreeCases, SignedByteOrder) {
   ArdbTree_Insert(&view, nullptr, "A", 1);
   ArdbTree_Insert(&view, nullptr, "\xC3\xA9", 2);
   ArdbTree_Insert(&view, nullptr, "", 3);
   ArdbTree_Insert(&view, nullptr, "A\xC3", 4);
   // The byte 0xC3 is negative as a signed byte; a proper prefix still
   // comes first.
   EXPECT_EQ(Keys(), (std::vector<std::string>{"", "\xC3\xA9", "A", "A\xC3"}));
}

TEST_F(ArdbTreeCases, PathPrefixLookupFindsTheDirectoryKey) {
   ArdbTreeNode* a = ArdbPrefixTree_Insert(&view, nullptr, "/a/", 1);
   ArdbPrefixTree_Insert(&view, nullptr, "/ab/", 2);
   ArdbPrefixTree_Insert(&view, nullptr, "/c/d/", 3);
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/a/b/c/"), a);
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/a/"), a);
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/a"), nullptr);  // not under /a/
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/ab/x/")->value, 2u);
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/c/")->value, 3u);  // a directory above the key
   EXPECT_EQ(ArdbPrefixTree_Find(&view, "/c/e/"), nullptr);
   // A key under an existing one compares equal to it and goes to its right.
   ArdbTreeNode* below = ArdbPrefixTree_Insert(&view, nullptr, "/a/b/", 4);
   EXPECT_EQ(ArdbTree_Next(&view, a), below);
   // The exact kind keeps them apart.
   EXPECT_EQ(ArdbTree_Find(&view, "/a/b/c/"), nullptr);
}

TEST_F(ArdbTreeCases, EraseOfNodeWithTwoChildrenMovesOnlyLinks) {
   // The release function is a plain function pointer, so its lambda can capture nothing and uses
   // a static vector. The static also outlives the test body, which matters because the teardown
   // releases the six remaining values through the same function.
   static std::vector<uint64_t> released;
   released.clear();
   ArdbTree_SetReleaseFunction(&view, [](uint64_t value, uintptr_t) { released.push_back(value); });
   std::map<std::string, ArdbTreeNode*> nodes;
   // This order fills three full levels without a rotation and leaves "/d/" at the root with two
   // real children. The value is the key's letter, so "/d/" stores 'd'.
   for (const char* key : {"/d/", "/b/", "/f/", "/a/", "/c/", "/e/", "/g/"}) {
      nodes[key] = ArdbTree_Insert(&view, nullptr, key, key[1]);
   }
   ArdbTreeNode* erased = nodes["/d/"];
   ASSERT_NE(erased->left, static_cast<ArdbTreeHeader*>(view.header)->nil);
   ASSERT_NE(erased->right, static_cast<ArdbTreeHeader*>(view.header)->nil);
   ArdbTree_Erase(&view, erased);
   EXPECT_EQ(released, std::vector<uint64_t>{'d'});
   nodes.erase("/d/");
   for (const auto& [key, node] : nodes) {
      EXPECT_EQ(ArdbTree_Find(&view, key.c_str()), node) << key;
      EXPECT_EQ(node->value, static_cast<uint64_t>(key[1]));
   }
   EXPECT_EQ(Keys(), (std::vector<std::string>{"/a/", "/b/", "/c/", "/e/", "/f/", "/g/"}));
   CheckShape(&view);
}

TEST_F(ArdbTreeCases, CallerNodesAndNilStayWithTheCaller) {
   // Nodes and a nil node given by the caller live in the same heap and are
   // not freed by the tree.
   ArdbTree_Destroy(&view);
   auto* nil = static_cast<ArdbTreeNode*>(
       counting.Heap()->Calloc(counting.Heap(), 1, sizeof(ArdbTreeNode)));
   auto* mine = static_cast<ArdbTreeNode*>(
       counting.Heap()->Calloc(counting.Heap(), 1, sizeof(ArdbTreeNode)));
   ArdbTreeView_Init(&view, counting.Heap(), 0);
   ASSERT_TRUE(ArdbTree_Init(&view, nil));
   EXPECT_EQ(static_cast<ArdbTreeHeader*>(view.header)->ownsNil, 0);
   EXPECT_EQ(ArdbTree_Insert(&view, mine, "/k/", 5), mine);
   EXPECT_EQ(mine->allocated, 0);
   ArdbTree_Insert(&view, nullptr, "/j/", 6);
   ArdbTree_Erase(&view, mine);
   EXPECT_EQ(counting.Live(), 3 + 2);  // nil, mine, header, /j/ node and key
   ArdbTree_Destroy(&view);
   EXPECT_EQ(counting.Live(), 2);
   counting.Heap()->Free(counting.Heap(), nil);
   counting.Heap()->Free(counting.Heap(), mine);
   ArdbTreeView_Init(&view, counting.Heap(), 0);
   ASSERT_TRUE(ArdbTree_Init(&view, nullptr));
}

TEST_F(ArdbTreeCases, AllocationFailuresLeaveTheTreeAsItWas) {
   ArdbTree_Insert(&view, nullptr, "/a/", 1);
   long live = counting.Live();
   counting.FailAfter(0);  // the key copy
   EXPECT_EQ(ArdbTree_Insert(&view, nullptr, "/b/", 2), nullptr);
   counting.FailAfter(1);  // the node, after the key copy
   EXPECT_EQ(ArdbTree_Insert(&view, nullptr, "/b/", 2), nullptr);
   counting.FailAfter(-1);
   EXPECT_EQ(counting.Live(), live);
   EXPECT_EQ(Keys(), std::vector<std::string>{"/a/"});
   EXPECT_EQ(ArdbTree_Count(&view), 1);

   // Init makes two allocations, the header and the nil node. Allowing none and then one makes
   // each fail in turn; in the second round the one that succeeded has to be given back.
   for (long allowed : {0L, 1L}) {
      ArdbTreeView other;
      ArdbTreeView_Init(&other, counting.Heap(), 0);
      counting.FailAfter(allowed);
      EXPECT_FALSE(ArdbTree_Init(&other, nullptr));
      counting.FailAfter(-1);
      EXPECT_EQ(counting.Live(), live);
   }
}

TEST_F(ArdbTreeCases, HandleFreeFunctionReleasesValuesOnClearAndDestroy) {
   view.releaseValueEx = ArdbFreeStrH;
   for (const char* key : {"/x/", "/y/", "/x/"}) {
      ArdbTree_Insert(&view, nullptr, key,
                      ArdbHeap_Offset(&view.heap, ArdbDbStrDup(&view.heap, "value")));
   }
   ArdbTree_Clear(&view);
   EXPECT_EQ(ArdbTree_Count(&view), 0);
   EXPECT_EQ(ArdbTree_First(&view), nullptr);
   ArdbTree_Insert(&view, nullptr, "/z/",
                   ArdbHeap_Offset(&view.heap, ArdbDbStrDup(&view.heap, "v")));
   // Setting a release function clears the handle form.
   EXPECT_EQ(ArdbTree_SetReleaseFunction(&view, nullptr), nullptr);
   EXPECT_EQ(view.releaseValueEx, nullptr);
   // The handle form is set again, because without it the string stored under "/z/" would stay
   // allocated and the teardown's count would fail.
   view.releaseValueEx = ArdbFreeStrH;
   // TearDown destroys the tree and finds nothing left.
}

TEST_F(ArdbTreeCases, RangeEraseOfASubtree) {
   // After "/a" the next byte decides, read as signed: 0xC3 (-61), '-' (45), '/' (47), '0' (48).
   // So "/a\xC3/" and "/a-/" come before the erased range and "/a0/" after it, while "/a/\xC3/"
   // lies inside it.
   for (const char* key :
        {"/a/", "/a/b/", "/a/\xC3/", "/a/z/c/", "/a\xC3/", "/a0/", "/a-/", "/b/"}) {
      ArdbTree_Insert(&view, nullptr, key, 0);
   }
   char end[ARDB_PATH_BUFFER_SIZE];
   ASSERT_NE(ArdbPathRangeEnd("/a/", end), nullptr);
   // Both bounds are found before the first erase. The end node stays usable throughout, since an
   // erase leaves other nodes at their addresses.
   ArdbTree_EraseRange(&view, ArdbTree_LowerBound(&view, "/a/"), ArdbTree_LowerBound(&view, end));
   EXPECT_EQ(Keys(), (std::vector<std::string>{"/a\xC3/", "/a-/", "/a0/", "/b/"}));
   ArdbTree_EraseRange(&view, ArdbTree_First(&view), nullptr);
   EXPECT_EQ(ArdbTree_Count(&view), 0);
}

TEST(ArdbTreeOffsets, TreeWorksWhereverItsHeapIsMapped) {
   ArenaHeap arena(1 << 20);
   ArdbTreeView view;
   ArdbTreeView_Init(&view, arena.Heap(), 0);
   ASSERT_TRUE(ArdbTree_Init(&view, nullptr));
   std::vector<std::string> keys;
   for (int i = 0; i < 500; i++) {
      // 7919 shares no factor with 500, so i * 7919 % 500 gives each number from 0 to 499 once, in
      // scattered order: 0, 419, 338 and so on.
      keys.push_back("/db/connection/#" + std::to_string(i * 7919 % 500) + "/");
      ASSERT_NE(ArdbTree_Insert(&view, nullptr, keys.back().c_str(), i + 1), nullptr);
   }
   uint64_t header = ArdbTreeView_HeaderOffset(&view);

   // A copy of the bytes at another address, the original overwritten.
   ArenaHeap moved(arena);
   arena.Poison();
   ArdbTreeView there;
   // The header's offset is all that this view takes from the first one. A raw address stored in
   // the tree would lead into the overwritten original instead of the copy.
   ArdbTreeView_Init(&there, moved.Heap(), header);
   CheckShape(&there);
   // Sorting by std::string's unsigned order agrees with the tree here because the keys are all
   // ASCII.
   std::sort(keys.begin(), keys.end());
   std::vector<std::string> walked;
   for (ArdbTreeNode* n = ArdbTree_First(&there); n != nullptr; n = ArdbTree_Next(&there, n)) {
      walked.push_back(ArdbTree_Key(&there, n));
   }
   EXPECT_EQ(walked, keys);
   ArdbTree_Erase(&there, ArdbTree_Find(&there, "/db/connection/#42/"));
   EXPECT_NE(ArdbTree_Insert(&there, nullptr, "/db/x/", 9), nullptr);
   EXPECT_EQ(ArdbTree_Count(&there), 500);
   CheckShape(&there);
}

TEST(ArdbTreeDefault, CreatedViewIsOwnedAndFreedWithTheTree) {
   ArdbTreeView* view = ArdbTree_CreateDefault();
   ASSERT_NE(view, nullptr);
   EXPECT_EQ(view->owned, 1);
   EXPECT_EQ(view->heap.base, 0u);
   // The view does not record a key kind, so a caller must keep to one kind's functions for a
   // given tree.
   for (int32_t key : {5, -3, 5, 0}) {
      ArdbIntTree_Insert(view, nullptr, key, static_cast<uint64_t>(key + 100));
   }
   EXPECT_EQ(ArdbIntTree_Find(view, -3)->value, 97u);
   EXPECT_EQ(ArdbIntTree_Find(view, 4), nullptr);
   EXPECT_EQ(ArdbIntTree_Key(ArdbTree_First(view)), -3);
   ArdbIntTree_Destroy(view);  // LeakSanitizer sees whether the view went too
}

}  // namespace
