#include "lib/misc/wipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/processMemory.h"

namespace {

bool AllZero(const void* bytes, size_t length) {
   const auto* p = static_cast<const unsigned char*>(bytes);
   for (size_t i = 0; i < length; i++) {
      if (p[i] != 0) {
         return false;
      }
   }
   return true;
}

TEST(Wipe, BytesZerosExactlyTheRangeAndIgnoresNull) {
   char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
   Wipe_Bytes(buffer + 2, 4);
   EXPECT_EQ(std::string("ab\0\0\0\0gh", 8), std::string(buffer, 8));
   Wipe_Bytes(buffer, 0);
   Wipe_Bytes(nullptr, 4);
   EXPECT_EQ('a', buffer[0]);
}

// A buffer that held a secret and then a shorter text keeps the secret's
// tail behind the terminator: the wipe takes the whole capacity.
TEST(Wipe, StringZerosItsWholeCapacityAndEmptiesIt) {
   for (size_t secretSize : {size_t{12}, size_t{100}}) {  // inside the object, on the heap
      SCOPED_TRACE(secretSize);
      std::string text(secretSize, 'S');
      text.assign("ok");
      const char* buffer = text.data();
      const size_t capacity = text.capacity();
      ASSERT_GE(capacity, secretSize);
      Wipe_String(&text);
      EXPECT_TRUE(text.empty());
      EXPECT_EQ(buffer, text.data());
      EXPECT_TRUE(AllZero(buffer, capacity));
   }
   std::basic_string<unsigned short> wide(40, 'S');
   wide.resize(3);
   const unsigned short* units = wide.data();
   const size_t capacity = wide.capacity();
   Wipe_String(&wide);
   EXPECT_TRUE(wide.empty());
   EXPECT_TRUE(AllZero(units, capacity * sizeof units[0]));
}

// The freed blocks are searched in the process's memory; the secret sits
// well inside each, past the links the allocator writes into a freed block.
TEST(Wipe, FreedTextsAndBlocksLeaveNoCopy) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "the sanitizers reserve terabytes of shadow and heap space, which the search "
                   "of the process's memory cannot read page by page";
#endif
   TrevaloTesting::SecretPage secret(40);
   ASSERT_TRUE(secret.Ok());
   constexpr size_t kOffset = 64;
   const size_t size = kOffset + secret.Size() + 1;
   auto holding = [&] {
      char* block = static_cast<char*>(std::malloc(size));
      memset(block, 'x', kOffset);
      memcpy(block + kOffset, secret.Data(), secret.Size());
      block[size - 1] = '\0';
      return block;
   };
   char* text = holding();
   char* bytes = holding();
   // A known length goes whole, also past an early NUL.
   bytes[8] = '\0';
   ASSERT_EQ(2, TrevaloTesting::CountSecretCopies(secret));
   Wipe_FreeText(text);
   Wipe_FreeBytes(bytes, size);
   EXPECT_EQ(0, TrevaloTesting::CountSecretCopies(secret));
   Wipe_FreeText(nullptr);
   Wipe_FreeBytes(nullptr, 3);
}

}  // namespace
