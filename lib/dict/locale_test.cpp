#include "lib/dict/locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/builtLocale.h"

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

}  // namespace
