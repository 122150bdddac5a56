#include "lib/misc/random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "testing/forkedChild.h"

namespace {

TEST(Random, QuickIsTheMinimalStandardStep) {
   EXPECT_EQ(16807u, Random_Quick(1));
   EXPECT_EQ(1u, Random_Quick(0));
   // x * 16807 mod (2^31 - 1) over a stretch of the sequence.
   uint32_t x = 1;
   uint64_t reference = 1;
   for (int i = 0; i < 10000; i++) {
      x = Random_Quick(x);
      reference = reference * 16807 % 2147483647;
      ASSERT_EQ(reference, x);
   }
   EXPECT_EQ(1043618065u, x);  // the published check value after 10,000 steps
}

TEST(Random, SimpleGeneratorsWithOneSeedAgree) {
   RandomSimpleState* a = Random_SimpleInit(99);
   RandomSimpleState* b = Random_SimpleInit(99);
   RandomSimpleState* c = Random_SimpleInit(100);
   bool differs = false;
   for (int i = 0; i < 100; i++) {
      uint32_t value = Random_Simple(a);
      EXPECT_EQ(value, Random_Simple(b));
      differs |= value != Random_Simple(c);
   }
   EXPECT_TRUE(differs);
   free(a);
   free(b);
   free(c);
}

TEST(Random, SimpleFirstValueComesFromWordsZeroAndSeven) {
   RandomSimpleState* state = Random_SimpleInit(0);
   // With seed 0 the words are the table's: x[0] = 0x95f24dab, x[7] = 0xbf456141.
   uint32_t y = 0x95f24dab, z = (y >> 1) ^ 0xbf456141u;
   if (y & 1) {
      z ^= 0x8ebfd028u;
   }
   z ^= (z << 7) & 0x2b5b2500u;
   z ^= (z << 15) & 0xdb8b0000u;
   EXPECT_EQ(z ^ (z >> 16), Random_Simple(state));
   free(state);
}

TEST(Random, CryptoFillsTheBuffer) {
   EXPECT_TRUE(Random_Crypto(0, nullptr));
   uint8_t a[64] = {0}, b[64] = {0};
   ASSERT_TRUE(Random_Crypto(sizeof a, a));
   ASSERT_TRUE(Random_Crypto(sizeof b, b));
   EXPECT_NE(0, memcmp(a, b, sizeof a));
}

TEST(Random, HostBytesFillTheBuffer) {
   EXPECT_TRUE(RandomBytesHost(nullptr, 0));
   uint8_t a[4096] = {0}, b[4096] = {0};
   ASSERT_TRUE(RandomBytesHost(a, sizeof a));
   ASSERT_TRUE(RandomBytesHost(b, sizeof b));
   EXPECT_NE(0, memcmp(a, b, sizeof a));
}

// Without a free descriptor the device cannot be opened: both sources say
// so in their own words and fail.
TEST(Random, SourcesFailWithoutADescriptor) {
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
      Log_SetOutputFunction([](int, const char* line) { fputs(line, stdout); });
      struct rlimit limit = {32, 32};
      setrlimit(RLIMIT_NOFILE, &limit);
      while (open("/dev/null", O_RDONLY) >= 0) {
      }
      uint8_t byte;
      bool host = RandomBytesHost(&byte, 1);
      bool crypto = Random_Crypto(1, &byte);
      fflush(stdout);
      _exit(host || crypto ? 1 : 0);
   });
   EXPECT_TRUE(child.Exited(0)) << child.status;
   EXPECT_EQ(std::string("RandomBytesHost: Failed to open: 24\n") +
                "RandomBytesPosix: failed to open /dev/urandom: " + strerror(EMFILE) + "\n",
             child.out);
}

}  // namespace
