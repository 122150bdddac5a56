#include "lib/dict/locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "testing/builtLocale.h"
#include "testing/forkedChild.h"

// glibc 2.36's newlocale loses the copy it makes of LOCPATH (36 bytes a
// call here) whenever that is set, as this test sets it to find its
// locale. The copy is made by __argz_add_sep, the one frame of glibc that
// LeakSanitizer's fast unwinding sees. LeakSanitizer reads this hook.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// The error text comes in the environment's language and in UTF-8: a
// Turkish environment gives "Böyle bir dosya ya da dizin yok" with its
// "ö", not "B?yle". The locale is built for the test where the machine has
// the locale sources and the C library's Turkish messages.
TEST(LocaleErrorText, ATranslationKeepsItsLettersBeyondAscii) {
   if (access("/usr/share/locale/tr/LC_MESSAGES/libc.mo", R_OK) != 0) {
      GTEST_SKIP() << "no Turkish messages on this machine";
   }
   char* text = nullptr;
   {
      TrevaloTesting::BuiltLocale turkish("tr_TR", "UTF-8");
      if (!turkish.Built()) {
         GTEST_SKIP() << "no Turkish locale on this machine";
      }
      TrevaloTesting::EnvironmentLocale environment("tr_TR.UTF-8");
      text = LocaleErrorText(ENOENT);
   }
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, "B\xC3\xB6yle bir dosya ya da dizin yok");
   free(text);
}

// Without a language in the environment the text is the C library's own.
TEST(LocaleErrorText, TheCLocaleGivesTheLibrarysText) {
   char* text = nullptr;
   {
      TrevaloTesting::EnvironmentLocale environment("C");
      text = LocaleErrorText(ENOENT);
   }
   ASSERT_NE(text, nullptr);
   EXPECT_STREQ(text, strerror(ENOENT));
   free(text);
}

// The locale variables of the environment, set for a scope and given back
// at the end.
class LocaleVariables {
public:
   explicit LocaleVariables(const std::map<std::string, std::string>& values) {
      for (const char* name : {"LC_ALL", "LANG", "LC_NUMERIC", "LC_TIME", "LC_MESSAGES"}) {
         const char* before = getenv(name);
         _before[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
         unsetenv(name);
      }
      for (const auto& [name, value] : values) {
         setenv(name.c_str(), value.c_str(), 1);
      }
   }
   ~LocaleVariables() {
      for (const auto& [name, value] : _before) {
         if (value) {
            setenv(name.c_str(), value->c_str(), 1);
         } else {
            unsetenv(name.c_str());
         }
      }
   }
   LocaleVariables(const LocaleVariables&) = delete;
   LocaleVariables& operator=(const LocaleVariables&) = delete;

private:
   std::map<std::string, std::optional<std::string>> _before;
};

// What setlocale itself answers when it sets every category from the
// environment, asked in a child so that this process keeps its locale.
std::string SetAllFromEnvironmentInAChild() {
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
      const char* name = setlocale(LC_ALL, "");
      fputs(name != nullptr ? name : "(null)", stdout);
      fflush(stdout);
   });
   return child.Exited(0) ? child.out : "child failed";
}

// LC_ALL is answered like each category: the name setlocale would give,
// composite when the categories differ, none for "C" and "POSIX".
TEST(LocaleEnvironment, AllCategoriesAnswerAsSetlocaleWouldSetThem) {
   ASSERT_STREQ("C", setlocale(LC_ALL, nullptr));
   const std::map<std::string, std::string> environments[] = {
      {{"LANG", "C.UTF-8"}},
      {{"LANG", "C.UTF-8"}, {"LC_NUMERIC", "POSIX"}, {"LC_TIME", "C"}},
      {{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "POSIX"}},
      {{"LANG", "POSIX"}},
      {},
   };
   for (const auto& environment : environments) {
      LocaleVariables variables(environment);
      std::string expected = SetAllFromEnvironmentInAChild();
      SCOPED_TRACE(expected);
      char* answer = LocaleGetEnvironmentLocale(LC_ALL);
      if (expected == "C" || expected == "POSIX") {
         EXPECT_EQ(nullptr, answer);
      } else {
         ASSERT_NE(nullptr, answer);
         EXPECT_EQ(expected, answer);
      }
      free(answer);
      EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
   }
   // An unknown locale in the environment: no answer.
   LocaleVariables variables(std::map<std::string, std::string>{{"LANG", "xx_NOWHERE.UTF-8"}});
   EXPECT_EQ("(null)", SetAllFromEnvironmentInAChild());
   EXPECT_EQ(nullptr, LocaleGetEnvironmentLocale(LC_ALL));
}

}  // namespace
