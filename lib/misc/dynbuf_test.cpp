/*
 * Checks the growth steps and block ownership of the buffer, then the escaping functions built on
 * it, by comparing fields and texts with known results. Blocks obtained by copying, detaching or
 * escaping are released here with free or given back to a buffer.
 */
#include "lib/misc/dynbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/misc/escape.h"

namespace {

TEST(DynBuf, GrowsByTheSharedRule) {
   DynBuf buffer;
   DynBuf_Init(&buffer);
   std::vector<uint64_t> capacities;
   for (int i = 0; i < 1048576; i++) {
      char byte = (char)i;
      ASSERT_TRUE(DynBuf_Append(&buffer, &byte, 1));
      // Only changes of capacity are recorded, so a million appends leave twelve entries; from
      // 262144 on, each step adds 262144.
      if (capacities.empty() || capacities.back() != buffer.allocated) {
         capacities.push_back(buffer.allocated);
      }
   }
   std::vector<uint64_t> expected = {1024,   2048,   4096,   8192,   16384,  32768,  65536,
                                     131072, 262144, 524288, 786432, 1048576};
   EXPECT_EQ(expected, capacities);
   EXPECT_EQ(1048576u, buffer.size);
   DynBuf_Destroy(&buffer);
   EXPECT_EQ(nullptr, buffer.data);
}

TEST(DynBuf, ReallocTakesTheMinimumWhenLarger) {
   DynBuf buffer;
   DynBuf_Init(&buffer);
   // An empty buffer would grow to 1024, so the minimum of 5000 wins. Further down, 4096 doubles
   // to 8192, which already exceeds 5000.
   ASSERT_TRUE(DynBufRealloc(&buffer, 5000));
   EXPECT_EQ(5000u, buffer.allocated);
   DynBuf_Destroy(&buffer);
   ASSERT_TRUE(DynBufRealloc(&buffer, 4096));
   ASSERT_TRUE(DynBufRealloc(&buffer, 5000));
   EXPECT_EQ(8192u, buffer.allocated);
   DynBuf_Destroy(&buffer);

   // A zero length returns before the growth step, so no block is allocated.
   ASSERT_TRUE(DynBuf_Append(&buffer, "x", 0));
   EXPECT_EQ(nullptr, buffer.data);
   EXPECT_EQ(0u, buffer.allocated);
}

TEST(DynBuf, TrimDetachAttachAndCopy) {
   DynBuf buffer;
   DynBuf_Init(&buffer);
   ASSERT_TRUE(DynBuf_Append(&buffer, "hello", 5));
   ASSERT_TRUE(DynBuf_Trim(&buffer));
   EXPECT_EQ(5u, buffer.allocated);
   char* copy = (char*)DynBuf_AllocGet(&buffer);
   EXPECT_EQ(0, memcmp(copy, "hello", 5));
   free(copy);
   void* data = DynBuf_Detach(&buffer);
   EXPECT_EQ(5u, buffer.size);
   EXPECT_EQ(nullptr, buffer.data);
   // Detaching left the size at 5; starting afresh clears it before the block goes back in.
   DynBuf_Init(&buffer);
   DynBuf_Attach(&buffer, 5, data);
   EXPECT_EQ(5u, buffer.allocated);
   // With the size forced to 0, trimming frees the attached block instead of shrinking it.
   buffer.size = 0;
   EXPECT_TRUE(DynBuf_Trim(&buffer));
   EXPECT_EQ(nullptr, buffer.data);
   DynBuf_Destroy(&buffer);
}

struct EscapeCase {
   const char* input;
   const char* output;
};

TEST(Escape, EscapesMarkedBytesAndUndoes) {
   int table[256] = {0};
   table['='] = 1;
   table['%'] = 1;
   size_t size = 0;
   // '=' is 0x3D and '%' is 0x25, so two of the five bytes grow to three each: 3 + 6 = 9.
   char* escaped = Escape_DoChar('%', table, "a=b%c", 5, &size);
   EXPECT_STREQ("a%3Db%25c", escaped);
   EXPECT_EQ(9u, size);
   char* back = Escape_Undo('%', escaped, size, &size);
   EXPECT_STREQ("a=b%c", back);
   EXPECT_EQ(5u, size);
   free(escaped);
   free(back);

   table['\n'] = 1;
   escaped = Escape_Do("<>", table, "\n=", 2, nullptr);
   EXPECT_STREQ("<>0A<>3D", escaped);
   free(escaped);
}

TEST(Escape, UndoLeavesIncompleteEscapes) {
   EscapeCase cases[] = {
      {"%4G", "%4G"}, {"x%4", "x%4"}, {"%4%41", "%4%41"}, {"%4a", "J"},
      {"%4A", "J"},   {"%%41", "%%41"}, {"", ""},       {"%41%42c", "ABc"},
   };
   // An escape that breaks off stays as it is, and the byte that broke it does not start a new
   // one: in "%%41" the second '%' is used up as a bad digit.
   for (const EscapeCase& c : cases) {
      size_t size = 0;
      char* out = Escape_Undo('%', c.input, strlen(c.input), &size);
      EXPECT_STREQ(c.output, out) << c.input;
      EXPECT_EQ(strlen(c.output), size);
      free(out);
   }
}

}  // namespace
