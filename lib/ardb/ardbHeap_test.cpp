#include "lib/ardb/ardbHeap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lib/ardb/ardbFatal.h"
#include "lib/ardb/ardbHandles.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "lib/ardb/ardbText.h"
#include "testing/deathTest.h"

namespace {

using ArdbTesting::CountingHeap;

TEST(ArdbHeap, DefaultHeapUsesAddressesAsOffsetsAndZeroAsNull) {
   ArdbHeap heap;
   memset(&heap, 0x5A, sizeof heap);
   EXPECT_EQ(ArdbHeap_InitDefault(&heap), 1);
   EXPECT_EQ(heap.base, 0u);
   EXPECT_EQ(heap.privateWord, 0u);

   auto* block = static_cast<uint64_t*>(heap.Calloc(&heap, 4, sizeof(uint64_t)));
   ASSERT_NE(block, nullptr);
   EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0u);
   EXPECT_EQ(ArdbHeap_Offset(&heap, block), reinterpret_cast<uintptr_t>(block));
   EXPECT_EQ(ArdbHeap_Ptr(&heap, ArdbHeap_Offset(&heap, block)), block);
   block = static_cast<uint64_t*>(heap.Realloc(&heap, block, 64 * sizeof(uint64_t)));
   ASSERT_NE(block, nullptr);
   EXPECT_EQ(heap.Realloc(&heap, block, 0), nullptr);  // freed
   heap.Free(&heap, nullptr);

   // With a base, 0 is still null both ways, never the base itself.
   ArdbHeap based = heap;
   based.base = 0x10000;
   EXPECT_EQ(ArdbHeap_Ptr(&based, 0), nullptr);
   EXPECT_EQ(ArdbHeap_Offset(&based, nullptr), 0u);
   EXPECT_EQ(ArdbHeap_Ptr(&based, 0x20), reinterpret_cast<void*>(0x10020));
   EXPECT_EQ(ArdbHeap_Offset(&based, reinterpret_cast<void*>(0x10020)), 0x20u);
}

TEST(ArdbHeap, StrDupCopiesThroughTheHeap) {
   CountingHeap counting;
   ArdbHeap* heap = counting.Heap();
   char* copy = ArdbDbStrDup(heap, "/db/connection/");
   ASSERT_NE(copy, nullptr);
   EXPECT_STREQ(copy, "/db/connection/");
   EXPECT_EQ(counting.Live(), 1);
   EXPECT_EQ(ArdbDbStrDup(heap, nullptr), nullptr);
   counting.FailAfter(0);
   EXPECT_EQ(ArdbDbStrDup(heap, "x"), nullptr);
   counting.FailAfter(-1);
   ArdbFreeStrH(heap, ArdbHeap_Offset(heap, copy));
   EXPECT_EQ(counting.Live(), 0);
}

#ifndef TREVALO_SANITIZER_BUILD
TEST(ArdbHeapDeathTest, DefaultHeapPanicsInsteadOfReturningNull) {
   ArdbHeap heap;
   ArdbHeap_InitDefault(&heap);
   EXPECT_DEATH(heap.Alloc(&heap, SIZE_MAX / 2),
                TrevaloTesting::Literal("Out of memory trying to allocate " +
                                        std::to_string(SIZE_MAX / 2) + " bytes."));
   EXPECT_DEATH(heap.Calloc(&heap, SIZE_MAX / 8, 2),
                TrevaloTesting::Literal("Out of memory trying to allocate " +
                                        std::to_string(SIZE_MAX / 8 * 2) + " bytes."));
   EXPECT_DEATH(heap.Realloc(&heap, nullptr, SIZE_MAX / 2), "Out of memory trying to allocate");
}
#endif

TEST(ArdbHandles, FreeFunctionsIgnoreZeroAndFreeEveryPart) {
   CountingHeap counting;
   ArdbHeap* heap = counting.Heap();
   for (auto freeHandle : {ArdbFreeStrH, ArdbFreeCbUpdateH, ArdbFreeTupleH, ArdbFreeSchemaH}) {
      freeHandle(heap, 0);
   }
   EXPECT_EQ(counting.Live(), 0);

   auto text = [&](const char* value) { return ArdbHeap_Offset(heap, ArdbDbStrDup(heap, value)); };

   auto* tuple = static_cast<ArdbTuple*>(heap->Calloc(heap, 1, sizeof(ArdbTuple)));
   tuple->value = text("on");
   ArdbFreeTupleH(heap, ArdbHeap_Offset(heap, tuple));
   // A tuple with no value string.
   tuple = static_cast<ArdbTuple*>(heap->Calloc(heap, 1, sizeof(ArdbTuple)));
   ArdbFreeTupleH(heap, ArdbHeap_Offset(heap, tuple));

   auto* update = static_cast<ArdbCbUpdate*>(heap->Calloc(heap, 1, sizeof(ArdbCbUpdate)));
   update->value = text("7");
   ArdbFreeCbUpdateH(heap, ArdbHeap_Offset(heap, update));

   auto* schema = static_cast<ArdbSchema*>(heap->Calloc(heap, 1, sizeof(ArdbSchema)));
   schema->defaultValue = text("a");
   schema->derivationSource = text("../../src");
   schema->derivationRoot = text("../");
   schema->xrefTarget = text("../../rmtDb/#");
   auto* oneOf = static_cast<uint64_t*>(heap->Calloc(heap, 3, sizeof(uint64_t)));
   oneOf[0] = text("a");
   oneOf[1] = text("b");
   oneOf[2] = text("c");
   schema->oneOf = ArdbHeap_Offset(heap, oneOf);
   schema->oneOfCount = 3;
   ArdbFreeSchemaH(heap, ArdbHeap_Offset(heap, schema));

   EXPECT_EQ(counting.Live(), 0);
}

TEST(ArdbText, EqualOrEmpty) {
   EXPECT_TRUE(ArdbStrEqualOrEmpty(nullptr, nullptr));
   EXPECT_TRUE(ArdbStrEqualOrEmpty(nullptr, ""));
   EXPECT_TRUE(ArdbStrEqualOrEmpty("", nullptr));
   EXPECT_FALSE(ArdbStrEqualOrEmpty(nullptr, "a"));
   EXPECT_FALSE(ArdbStrEqualOrEmpty("a", nullptr));
   EXPECT_TRUE(ArdbStrEqualOrEmpty("abc", "abc"));
   EXPECT_FALSE(ArdbStrEqualOrEmpty("abc", "abd"));
}

TEST(ArdbText, HexWrittenAndReadLikeTheScanner) {
   char buffer[17];
   EXPECT_STREQ(ArdbFormatHex(buffer, sizeof buffer, 0), "0");
   EXPECT_STREQ(ArdbFormatHex(buffer, sizeof buffer, 0x1f), "1f");
   EXPECT_STREQ(ArdbFormatHex(buffer, sizeof buffer, UINT64_MAX), "ffffffffffffffff");

   const struct {
      const char* text;
      uint64_t value;
   } cases[] = {
       {"1f", 31},
       {"1F", 31},
       {"0x1f", 31},
       {"  a0 rest", 0xa0},
       {"ffffffffffffffff", UINT64_MAX},
       {"1ffffffffffffffff", UINT64_MAX},  // out of range
       {"-1", UINT64_MAX},
       {"", 0},
       {"zz", 0},
       {"/", 0},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(ArdbParseHex(c.text), c.value) << c.text;
   }
   EXPECT_EQ(ArdbParseHex(nullptr), 0u);
   for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0xdeadbeef}, UINT64_MAX - 1}) {
      EXPECT_EQ(ArdbParseHex(ArdbFormatHex(buffer, sizeof buffer, value)), value);
   }
}

TEST(ArdbFatalDeathTest, StopsNameTheLibrarySourceFileAndLine) {
   int line = __LINE__ + 1;
   EXPECT_DEATH(ARDB_NOT_REACHED(), TrevaloTesting::Literal("NOT_REACHED lib/ardb/ardbHeap_test:" +
                                                            std::to_string(line) + "\n"));
   line = __LINE__ + 1;
   EXPECT_DEATH(ARDB_NOT_IMPLEMENTED(),
                TrevaloTesting::Literal(
                    "NOT_IMPLEMENTED lib/ardb/ardbHeap_test:" + std::to_string(line) + "\n"));
}

}  // namespace
