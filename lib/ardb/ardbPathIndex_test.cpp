#include "lib/ardb/ardbPathIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/ardb/ardbHeapTesting.h"

namespace {

using ArdbTesting::CountingHeap;

// Values are heap records counting how often each of eight arguments was
// added, so a node can hold several values and every copy is a block of its
// own that the counting heap tracks.
struct Bag {
   uint32_t counts[8];
};

uint32_t Total(const ArdbHeap* heap, uint64_t value) {
   const Bag* bag = ArdbHeap_At<const Bag>(heap, value);
   uint32_t total = 0;
   for (int i = 0; bag != nullptr && i < 8; i++) {
      total += bag->counts[i];
   }
   return total;
}

struct CloneCall {
   std::string name;
   std::string parent;
};

// The index under test with its value functions; a refused argument makes
// the add function fail.
class Index {
public:
   explicit Index(ArdbHeap* heap) {
      _context.heap = *heap;
      _context.releaseValueEx = [](ArdbHeap* h, uint64_t value) {
         h->Free(h, ArdbHeap_Ptr(h, value));
      };
      _context.cloneValue = [](ArdbPathIndex* cx, uint64_t value, uint64_t* newValue,
                               const char* name, ArdbPathIndexNode* parent) {
         Self(cx)->_clones.push_back({name, Self(cx)->PathOf(parent)});
         auto* copy = static_cast<Bag*>(cx->heap.Alloc(&cx->heap, sizeof(Bag)));
         if (copy == nullptr) {
            return false;
         }
         *copy = *ArdbHeap_At<Bag>(&cx->heap, value);
         *newValue = ArdbHeap_Offset(&cx->heap, copy);
         return true;
      };
      _context.addValue = [](ArdbPathIndex* cx, uint64_t value, void* argument,
                             uint64_t* newValue) {
         int which = static_cast<int>(reinterpret_cast<intptr_t>(argument));
         if (which == Self(cx)->_refused) {
            return false;
         }
         Bag* bag = ArdbHeap_At<Bag>(&cx->heap, value);
         if (bag == nullptr) {
            bag = static_cast<Bag*>(cx->heap.Calloc(&cx->heap, 1, sizeof(Bag)));
            if (bag == nullptr) {
               return false;
            }
         }
         bag->counts[which]++;
         *newValue = ArdbHeap_Offset(&cx->heap, bag);
         return true;
      };
      _context.removeValue = [](ArdbPathIndex* cx, uint64_t value, void* argument,
                                uint64_t* newValue) {
         int which = static_cast<int>(reinterpret_cast<intptr_t>(argument));
         Bag* bag = ArdbHeap_At<Bag>(&cx->heap, value);
         if (bag == nullptr || bag->counts[which] == 0) {
            return false;
         }
         bag->counts[which]--;
         *newValue = value;
         if (Total(&cx->heap, value) == 0) {
            cx->heap.Free(&cx->heap, bag);
            *newValue = 0;
         }
         return true;
      };
      self = this;
      EXPECT_TRUE(ArdbPathIndex_Init(&_context, '/', 0, 2, 2));
   }
   ~Index() {
      if (_context.desc != nullptr) {
         ArdbPathIndex_Destroy(&_context);
      }
   }

   ArdbPathIndex* Context() { return &_context; }
   ArdbPathIndexNode* Add(const std::string& path, int argument = 0) {
      return ArdbPathIndex_Add(&_context, path.c_str(), reinterpret_cast<void*>(intptr_t{argument}));
   }
   void Remove(const std::string& path, int argument = 0) {
      EXPECT_TRUE(ArdbPathIndex_Remove(&_context, path.c_str(),
                                       reinterpret_cast<void*>(intptr_t{argument})));
   }
   void Refuse(int argument) { _refused = argument; }
   const std::vector<CloneCall>& Clones() const { return _clones; }

   // The node of exactly this path (no wildcard matching), or null.
   ArdbPathIndexNode* Node(const std::string& path) {
      ArdbPathIndexNode* node = ArdbPathIndex_Root(&_context);
      size_t start = 1;
      while (node != nullptr && start < path.size()) {
         size_t end = path.find('/', start);
         node = ArdbPathIndexNode_FindChild(&_context, node, path.substr(start, end - start).c_str());
         start = end + 1;
      }
      return node;
   }
   int32_t Count(const std::string& path) {
      ArdbPathIndexNode* node = Node(path);
      return node == nullptr ? -1 : ArdbPathIndexNode_Count(node);
   }
   uint32_t Values(const std::string& path) {
      ArdbPathIndexNode* node = Node(path);
      return node == nullptr ? 0 : Total(&_context.heap, ArdbPathIndexNode_Value(node));
   }
   std::string PathOf(ArdbPathIndexNode* node) {
      std::string path = "/";
      for (; ArdbPathIndexNode_Parent(&_context, node) != nullptr;
           node = ArdbPathIndexNode_Parent(&_context, node)) {
         path.insert(1, std::string(ArdbPathIndexNode_Name(&_context, node)) + "/");
      }
      return path;
   }

   // Every node as "path=count" in element order, and a check that each
   // count is the node's own values plus its children's counts and that no
   // node but the root is kept without values.
   std::vector<std::string> Shape() {
      std::vector<std::string> nodes;
      Walk(ArdbPathIndex_Root(&_context), "/", nodes);
      return nodes;
   }

private:
   static Index* Self(ArdbPathIndex*) { return self; }

   int32_t Walk(ArdbPathIndexNode* node, const std::string& path, std::vector<std::string>& out) {
      int32_t sum = static_cast<int32_t>(Total(&_context.heap, ArdbPathIndexNode_Value(node)));
      out.push_back(path + "=" + std::to_string(ArdbPathIndexNode_Count(node)));
      for (uint32_t i = 0; i < ArdbPathIndexNode_ChildCount(&_context, node); i++) {
         ArdbPathIndexNode* child = ArdbPathIndexNode_ChildAt(&_context, node, i);
         EXPECT_EQ(ArdbPathIndexNode_Parent(&_context, child), node);
         sum += Walk(child, path + ArdbPathIndexNode_Name(&_context, child) + "/", out);
      }
      EXPECT_EQ(ArdbPathIndexNode_Count(node), sum) << path;
      if (path != "/") {
         EXPECT_GT(sum, 0) << path << " kept without values";
      }
      return sum;
   }

   static inline Index* self = nullptr;
   ArdbPathIndex _context{};
   int _refused = -1;
   std::vector<CloneCall> _clones;
};

using Shape = std::vector<std::string>;

TEST(ArdbPathIndex, AddAtWildcardReachesEveryConcreteSibling) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#1/"), nullptr);
   ASSERT_NE(index.Add("/a/#2/"), nullptr);
   ASSERT_NE(index.Add("/a/b/"), nullptr);  // not an element: left alone
   int32_t before = index.Count("/a/");

   ArdbPathIndexNode* added = index.Add("/a/#/x/", 1);
   ASSERT_NE(added, nullptr);
   EXPECT_EQ(added, index.Node("/a/#/x/"));
   EXPECT_EQ(index.Count("/a/"), before + 3);
   EXPECT_EQ(index.Shape(), (Shape{"/=6", "/a/=6", "/a/#/=1", "/a/#/x/=1", "/a/#1/=2",
                                   "/a/#1/x/=1", "/a/#2/=2", "/a/#2/x/=1", "/a/b/=1"}));

   // The removal at the wildcard reaches them again, and prunes.
   index.Remove("/a/#/x/", 1);
   EXPECT_EQ(index.Shape(), (Shape{"/=3", "/a/=3", "/a/#1/=1", "/a/#2/=1", "/a/b/=1"}));
}

TEST(ArdbPathIndex, PropagationPassesOverSiblingsOfTheOtherKind) {
   // In element order "#" < "##" < "##k" < "#1": the map elements sit
   // between the array wildcard and its elements.
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#1/"), nullptr);
   ASSERT_NE(index.Add("/a/##k/"), nullptr);
   ASSERT_NE(index.Add("/a/##/"), nullptr);  // reaches /a/##k/ too
   ASSERT_NE(index.Add("/a/#/x/"), nullptr);
   EXPECT_EQ(index.Values("/a/#1/x/"), 1u);
   EXPECT_EQ(index.Count("/a/##k/x/"), -1);
   index.Remove("/a/#/x/");
   EXPECT_EQ(index.Shape(), (Shape{"/=4", "/a/=4", "/a/##/=1", "/a/##k/=2", "/a/#1/=1"}));
}

TEST(ArdbPathIndex, NewElementBesideWildcardStartsAsItsCopy) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#/", 2), nullptr);
   ASSERT_NE(index.Add("/a/#/x/", 3), nullptr);

   ASSERT_NE(index.Add("/a/#5/y/", 4), nullptr);
   EXPECT_EQ(index.Shape(), (Shape{"/=5", "/a/=5", "/a/#/=2", "/a/#/x/=1", "/a/#5/=3",
                                   "/a/#5/x/=1", "/a/#5/y/=1"}));
   // Both values were cloned, each told the name and parent of its copy.
   ASSERT_EQ(index.Clones().size(), 2u);
   EXPECT_EQ(index.Clones()[0].name, "#5");
   EXPECT_EQ(index.Clones()[0].parent, "/a/");
   EXPECT_EQ(index.Clones()[1].name, "x");
   EXPECT_EQ(index.Clones()[1].parent, "/a/#5/");
   EXPECT_NE(ArdbPathIndexNode_Value(index.Node("/a/#5/x/")),
             ArdbPathIndexNode_Value(index.Node("/a/#/x/")));

   // Without its own value /a/#5/ holds only copies: it goes.
   index.Remove("/a/#5/y/", 4);
   EXPECT_EQ(index.Shape(), (Shape{"/=2", "/a/=2", "/a/#/=2", "/a/#/x/=1"}));
   index.Remove("/a/#/x/", 3);
   index.Remove("/a/#/", 2);
   EXPECT_EQ(index.Shape(), (Shape{"/=0"}));
   EXPECT_EQ(index.Context()->desc->nodeCount, 1u);
}

TEST(ArdbPathIndex, FindGoesThroughWildcardsAndStopsAtTheDeepestMatch) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#/x/"), nullptr);
   ASSERT_NE(index.Add("/m/##/k/"), nullptr);
   const struct {
      const char* path;
      const char* node;
      bool found;
   } cases[] = {
       {"/a/#9/x/", "/a/#/x/", true},  {"/a/#/x/", "/a/#/x/", true},
       {"/a/q/", "/a/", false},        {"/a/#9/y/", "/a/#/", false},
       {"/m/##key/k/", "/m/##/k/", true}, {"/m/#key/k/", "/m/", false},
       {"/", "/", true},               {"/z/", "/", false},
   };
   for (const auto& c : cases) {
      bool found = !c.found;
      ArdbPathIndexNode* node = ArdbPathIndex_Find(index.Context(), c.path, &found);
      EXPECT_EQ(node, index.Node(c.node)) << c.path;
      EXPECT_EQ(found, c.found) << c.path;
   }
}

TEST(ArdbPathIndex, RemovalPrunesUpToTheFirstAncestorThatStillCounts) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/x/"), nullptr);
   ASSERT_NE(index.Add("/a/b/c/d/"), nullptr);
   ASSERT_NE(index.Add("/a/b/c/d/", 1), nullptr);
   index.Remove("/a/b/c/d/", 1);
   EXPECT_EQ(index.Shape(), (Shape{"/=2", "/a/=2", "/a/b/=1", "/a/b/c/=1", "/a/b/c/d/=1",
                                   "/a/x/=1"}));
   index.Remove("/a/b/c/d/");
   EXPECT_EQ(index.Shape(), (Shape{"/=1", "/a/=1", "/a/x/=1"}));
   // Removing what is not there changes nothing.
   index.Remove("/a/b/");
   index.Remove("/a/x/", 5);
   EXPECT_EQ(index.Shape(), (Shape{"/=1", "/a/=1", "/a/x/=1"}));
}

TEST(ArdbPathIndex, FailedAddRemovesTheEmptyNodesItMadeAndKeepsCountingOnes) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#/"), nullptr);
   long blocks = heap.Live();
   Shape shape = index.Shape();

   index.Refuse(7);
   EXPECT_EQ(index.Add("/a/b/c/", 7), nullptr);
   EXPECT_EQ(index.Shape(), shape);
   EXPECT_EQ(heap.Live(), blocks);

   // The copy of /a/#/ that the add made counts a value: it stays.
   EXPECT_EQ(index.Add("/a/#5/z/", 7), nullptr);
   EXPECT_EQ(index.Shape(), (Shape{"/=2", "/a/=2", "/a/#/=1", "/a/#5/=1"}));
}

TEST(ArdbPathIndex, AllocationFailuresLeaveNothingBehind) {
   CountingHeap heap;
   Index index(heap.Heap());
   ASSERT_NE(index.Add("/a/#/x/"), nullptr);
   ASSERT_NE(index.Add("/a/#/"), nullptr);
   const Shape before = index.Shape();
   const Shape withCopy{"/=4", "/a/=4", "/a/#/=2", "/a/#/x/=1", "/a/#5/=2", "/a/#5/x/=1"};
   long blocks = heap.Live();
   // Adds with every allocation failing in turn until one succeeds; after
   // each failure the index must be one of the allowed shapes, and with
   // only the first one allowed nothing may stay allocated.
   auto addFailingInTurn = [&](const char* path, const std::vector<Shape>& allowedShapes) {
      for (long allowed = 0;; allowed++) {
         heap.FailAfter(allowed);
         ArdbPathIndexNode* added = index.Add(path, 1);
         heap.FailAfter(-1);
         if (added != nullptr) {
            return;
         }
         Shape shape = index.Shape();
         ASSERT_NE(std::find(allowedShapes.begin(), allowedShapes.end(), shape),
                   allowedShapes.end())
             << path << " " << allowed;
         if (allowedShapes.size() == 1) {
            ASSERT_EQ(heap.Live(), blocks) << path << " " << allowed;
         }
      }
   };
   // New nodes with their names and child arrays, then the value.
   addFailingInTurn("/b/c/d/", {before});
   index.Remove("/b/c/d/", 1);
   ASSERT_EQ(index.Shape(), before);
   ASSERT_EQ(heap.Live(), blocks);
   // The first add of a concrete element also copies the wildcard's
   // subtree; once the copy is made it counts values and stays.
   addFailingInTurn("/a/#5/y/z/", {before, withCopy});
   index.Remove("/a/#5/y/z/", 1);
   EXPECT_EQ(index.Shape(), before);
   EXPECT_EQ(heap.Live(), blocks);
}

TEST(ArdbPathIndex, RandomAddsAndRemovesKeepCountsAndEndEmpty) {
   CountingHeap heap;
   std::mt19937 random(26);
   const char* elements[] = {"#", "#1", "#2", "#7", "##", "##k", "##q", "a", "b"};
   for (int round = 0; round < 20; round++) {
      Index index(heap.Heap());
      std::vector<std::pair<std::string, int>> added;
      for (int step = 0; step < 300; step++) {
         if (added.empty() || random() % 3 != 0) {
            std::string path = "/";
            for (int depth = 1 + random() % 3; depth > 0; depth--) {
               path += std::string(elements[random() % 9]) + "/";
            }
            int argument = static_cast<int>(random() % 8);
            ASSERT_NE(index.Add(path, argument), nullptr) << path;
            added.emplace_back(path, argument);
         } else {
            size_t which = random() % added.size();
            index.Remove(added[which].first, added[which].second);
            added.erase(added.begin() + static_cast<long>(which));
         }
         if (step % 25 == 0) {
            index.Shape();  // checks the counts
         }
      }
      std::shuffle(added.begin(), added.end(), random);
      for (const auto& [path, argument] : added) {
         index.Remove(path, argument);
      }
      ASSERT_EQ(index.Shape(), Shape{"/=0"}) << round;
      EXPECT_EQ(index.Context()->desc->nodeCount, 1u);
   }
   EXPECT_EQ(heap.Live(), 0);
}

TEST(ArdbPathIndex, ClearAndDestroyReleaseEveryValue) {
   CountingHeap heap;
   {
      Index index(heap.Heap());
      ASSERT_NE(index.Add("/"), nullptr);
      ASSERT_NE(index.Add("/a/#/x/"), nullptr);
      ASSERT_NE(index.Add("/a/#3/y/"), nullptr);
      ArdbPathIndex_Clear(index.Context());
      EXPECT_EQ(index.Shape(), Shape{"/=0"});
      EXPECT_EQ(ArdbPathIndexNode_Value(ArdbPathIndex_Root(index.Context())), 0u);
      EXPECT_EQ(index.Context()->desc->nodeCount, 1u);
      ASSERT_NE(index.Add("/b/"), nullptr);
   }
   EXPECT_EQ(heap.Live(), 0);

   // An owned context goes with the index; a failed initialise leaves
   // nothing.
   ArdbHeap* table = heap.Heap();
   auto* owned = static_cast<ArdbPathIndex*>(table->Calloc(table, 1, sizeof(ArdbPathIndex)));
   owned->heap = *table;
   owned->owned = 1;
   ASSERT_TRUE(ArdbPathIndex_Init(owned, '/', 0, 10, 10));
   EXPECT_EQ(owned->desc->separator, '/');
   EXPECT_EQ(owned->desc->initialCapacity, 10u);
   ArdbPathIndex_Destroy(owned);
   EXPECT_EQ(heap.Live(), 0);
   for (long allowed : {0L, 1L}) {
      ArdbPathIndex context{};
      context.heap = *table;
      heap.FailAfter(allowed);
      EXPECT_FALSE(ArdbPathIndex_Init(&context, '/', 0, 10, 10));
      heap.FailAfter(-1);
      EXPECT_EQ(heap.Live(), 0);
   }
}

}  // namespace
