#include "kdb/localeNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <string>
#include <thread>

namespace {

// Each thread's answer stays readable while another thread sets the same
// category over and over (the C library frees the name it handed out each
// time), and a query of another category leaves it as it was.
TEST(LocaleNames, AThreadsAnswerOutlivesOtherThreadsSettingTheLocale) {
   ASSERT_TRUE(JexKdb::SetlocaleAnswersPerThread());
   const std::string original = setlocale(LC_CTYPE, nullptr);
   const char* mine = setlocale(LC_CTYPE, "");
   ASSERT_NE(mine, nullptr);
   const std::string expected = mine;
   ASSERT_NE(setlocale(LC_NUMERIC, nullptr), nullptr);

   std::atomic<bool> done{false};
   std::thread other([&] {
      for (int i = 0; i < 2000; ++i) {
         setlocale(LC_CTYPE, "");
         setlocale(LC_CTYPE, "C");
      }
      done = true;
   });
   while (!done) {
      ASSERT_EQ(std::string(mine), expected);
   }
   other.join();
   EXPECT_EQ(std::string(mine), expected);
   setlocale(LC_CTYPE, original.c_str());
   EXPECT_EQ(std::string(setlocale(LC_CTYPE, nullptr)), original);
}

}  // namespace
