/*
 * Checks the formatter against the C library's snprintf for the supported conversions. Cases where
 * the two differ on purpose, namely the returned length and the place of the cut, are compared
 * with fixed results.
 */
#include "fundix/posix/signalSafeFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace Fundix::System {
namespace {

// Use it only for output shorter than 128 bytes: when text is cut, snprintf returns the full
// length, but SignalSafeSnprintf returns the length stored.
#define EXPECT_LIKE_SNPRINTF(...)                                        \
   do {                                                                  \
      char ours[128];                                                    \
      char theirs[128];                                                  \
      size_t length = SignalSafeSnprintf(ours, sizeof ours, __VA_ARGS__); \
      int expected = std::snprintf(theirs, sizeof theirs, __VA_ARGS__);  \
      EXPECT_STREQ(theirs, ours);                                        \
      EXPECT_EQ(static_cast<size_t>(expected), length);                  \
   } while (0)

TEST(SignalSafeFormatTest, ConversionsMatchTheCLibrary) {
   EXPECT_LIKE_SNPRINTF("Signal %d received, si_code %d, si_errno %d\n", 11, -6, 0);
   // The smallest int is written as a subtraction because 2147483648 does not fit into an int.
   EXPECT_LIKE_SNPRINTF("%d %d %i", -2147483647 - 1, 2147483647, 0);
   EXPECT_LIKE_SNPRINTF("%ld %lu %zu %lld", -9223372036854775807L - 1, 18446744073709551615UL,
                        static_cast<size_t>(42), -5LL);
   EXPECT_LIKE_SNPRINTF("%u %x %X %lx", 4294967295u, 0xdeadbeefu, 0xabcu, 0x7fffffffffffffffUL);
   EXPECT_LIKE_SNPRINTF("stack %p : 0x%08x 0x%08x", reinterpret_cast<void*>(0x7ffd1000), 0x1u,
                        0x12345678u);
   EXPECT_LIKE_SNPRINTF("%p|%5d|%-5d|%05d|%-3s|%3s|%c", static_cast<void*>(nullptr), 42, 42, -42,
                        "a", "b", 'z');
   EXPECT_LIKE_SNPRINTF("%s %% end", "text");
   EXPECT_LIKE_SNPRINTF("[%02d] ", 7);
}

// A buffer of 8 holds 7 bytes and the NUL.
TEST(SignalSafeFormatTest, CutOutputEndsOnACharacterBoundary) {
   char buffer[8];
   EXPECT_EQ(7u, SignalSafeSnprintf(buffer, sizeof buffer, "%s", "abcdefghij"));
   EXPECT_STREQ("abcdefg", buffer);
   // "é" is two bytes: the one that does not fit whole is left out.
   EXPECT_EQ(6u, SignalSafeSnprintf(buffer, sizeof buffer, "abcdef%s", "\xc3\xa9"));
   EXPECT_STREQ("abcdef", buffer);
   EXPECT_EQ(7u, SignalSafeSnprintf(buffer, sizeof buffer, "abcde%s", "\xc3\xa9z"));
   EXPECT_STREQ("abcde\xc3\xa9", buffer);
   // volatile keeps the compiler from seeing, and warning about, a null argument for %s.
   const char* volatile none = nullptr;
   EXPECT_EQ(6u, SignalSafeSnprintf(buffer, sizeof buffer, "%s", none));
   EXPECT_STREQ("(null)", buffer);
   // With one byte there is room for the NUL alone.
   char one[1];
   EXPECT_EQ(0u, SignalSafeSnprintf(one, sizeof one, "%d", 5));
   EXPECT_STREQ("", one);
}

}  // namespace
}  // namespace Fundix::System
