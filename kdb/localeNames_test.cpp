#include "kdb/localeNames.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <clocale>
#include <optional>
#include <string>
#include <thread>

#include "testing/builtLocale.h"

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

// Inside a scope the character type taken from the environment is
// "C.UTF-8", asked for alone or with every category, and also where the
// environment names a locale the C library lacks; the other categories and
// every request outside a scope are as the C library answers them.
TEST(LocaleNames, AScopeGivesTheEnvironmentsCharacterTypeAsUtf8) {
   ASSERT_TRUE(JexKdb::SetlocaleAnswersPerThread());
   const char* const missing = "xx_XX.UTF-8";  // no such locale
   struct Case {
      const char* environment;
      bool scoped;
      int category;
      bool answered;
      const char* ctype;
   };
   const Case cases[] = {
       {"C", true, LC_CTYPE, true, "C.UTF-8"},   {"C", true, LC_ALL, true, "C.UTF-8"},
       {"POSIX", true, LC_CTYPE, true, "C.UTF-8"}, {"C.UTF-8", true, LC_CTYPE, true, "C.UTF-8"},
       {missing, true, LC_CTYPE, true, "C.UTF-8"}, {missing, true, LC_ALL, false, "C.UTF-8"},
       {"C", false, LC_CTYPE, true, "C"},        {"C", false, LC_ALL, true, "C"},
       {missing, false, LC_CTYPE, false, "C"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.environment) + (c.scoped ? " in a scope, " : ", ") +
                   (c.category == LC_ALL ? "LC_ALL" : "LC_CTYPE"));
      TrevaloTesting::EnvironmentLocale environment(c.environment);
      ASSERT_STREQ(setlocale(LC_CTYPE, "C"), "C");
      std::optional<JexKdb::Utf8CharacterTypeScope> scope;
      if (c.scoped) {
         scope.emplace();
      }
      const char* answer = setlocale(c.category, "");
      EXPECT_EQ(answer != nullptr, c.answered);
      EXPECT_EQ(std::string(setlocale(LC_CTYPE, nullptr)), c.ctype);
      if (answer != nullptr && c.category == LC_CTYPE) {
         EXPECT_EQ(std::string(answer), c.ctype);
      }
      EXPECT_EQ(std::string(nl_langinfo(CODESET)),
                std::string(c.ctype) == "C.UTF-8" ? "UTF-8" : "ANSI_X3.4-1968");
      EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
   }
}

// A Turkish environment leaves the ASCII rules for letters to a login's
// process: outside a scope the locale would make tolower('I') 'I' and
// strcasecmp("I", "i") not 0.
TEST(LocaleNames, ATurkishEnvironmentKeepsTheAsciiRulesForLetters) {
   TrevaloTesting::BuiltLocale turkish("tr_TR", "UTF-8");
   if (!turkish.Built()) {
      GTEST_SKIP() << "no Turkish locale on this machine";
   }
   // Kept in volatiles: the compiler knows the C locale's rules for tolower
   // and toupper and would decide the comparisons by them.
   volatile int upperI = 'I';
   volatile int lowerI = 'i';
   volatile int mapped = 0;
   const std::string upper = "ESXI-01";
   const std::string lower = "esxi-01";
   {
      TrevaloTesting::EnvironmentLocale environment("tr_TR.UTF-8");
      ASSERT_STREQ(setlocale(LC_CTYPE, ""), "tr_TR.UTF-8");
      // What a scope keeps away. (strcasecmp goes the same way, except
      // under AddressSanitizer, whose own strcasecmp knows no locale.)
      mapped = tolower(upperI);
      EXPECT_EQ(mapped, 'I');
      {
         JexKdb::Utf8CharacterTypeScope scope;
         EXPECT_STREQ(setlocale(LC_CTYPE, ""), "C.UTF-8");
      }
      mapped = tolower(upperI);
      EXPECT_EQ(mapped, 'i');
      mapped = toupper(lowerI);
      EXPECT_EQ(mapped, 'I');
      EXPECT_EQ(strcasecmp(upper.c_str(), lower.c_str()), 0);
   }
}

}  // namespace
