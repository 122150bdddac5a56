/*
 * Checks that each errno value has one cached text, that asking for it keeps errno, and that only
 * that exact pointer leads back to the number.
 */
#include "lib/err/err.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Err, TextsAreCachedForTheProcess) {
   const char* first = Err_Errno2String(ENOENT);
   EXPECT_STREQ(strerror(ENOENT), first);
   EXPECT_EQ(first, Err_Errno2String(ENOENT));
   errno = EACCES;
   EXPECT_EQ(Err_Errno2String(EACCES), Err_ErrString());
}

TEST(Err, KeepsErrno) {
   errno = 5;
   Err_Errno2String(2);
   EXPECT_EQ(5, errno);
}

TEST(Err, ReverseLookupByPointerOnly) {
   const char* text = Err_Errno2String(EACCES);
   EXPECT_EQ(EACCES, Err_String2Errno(text));
   std::string copy(text);
   EXPECT_EQ(-1, Err_String2Errno(copy.c_str()));
}

TEST(Err, UnknownValuesAreCachedToo) {
   const char* text = Err_Errno2String(98765);
   EXPECT_EQ("Unknown error 98765", std::string(text));
   EXPECT_EQ(text, Err_Errno2String(98765));
   EXPECT_EQ(98765, Err_String2Errno(text));
}

TEST(Err, ThreadsAgreeOnOneText) {
   std::vector<const char*> results(8);
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++) {
      // No other test here asks for EPIPE, so the threads can race to create its entry. Each
      // writes its own element, and the results are read only after the joins.
      threads.emplace_back([&results, t] { results[t] = Err_Errno2String(EPIPE); });
   }
   for (auto& thread : threads) {
      thread.join();
   }
   for (const char* text : results) {
      EXPECT_EQ(results[0], text);
   }
}

}  // namespace
