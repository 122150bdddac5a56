#include "common/qorPasswordMunge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/qorPasswordMungeTesting.h"
#include "fundix/main/exception.h"
#include "lib/misc/wipe.h"
#include "testing/processMemory.h"
#include "testing/testApp.h"

namespace {

TEST(QorMunge, RoundTripsEveryPassword) {
   const char* passwords[] = {
       "",
       "a",
       "six ch",
       "p@ss:w0rd/with=chars",
       "gr\xc3\xbc\xc3\x9f"
       "dich",
       "\xe6\x97\xa5\xe6\x9c\xac",
       "a-long-password-of-more-than-thirty-two-characters-in-all",
   };
   for (const char* password : passwords) {
      std::string munged = Qor_MungePassword(password);
      EXPECT_EQ(munged.size() % 4, 0u);
      if (*password != '\0') {
         EXPECT_EQ(munged.find(password), std::string::npos);
      }
      char buffer[128];
      ASSERT_TRUE(Qor_UnmungePassword(munged.c_str(), buffer, sizeof buffer)) << password;
      EXPECT_STREQ(buffer, password);
   }
}

TEST(QorMunge, ThePasswordMustFitWithItsNul) {
   std::string munged = Qor_MungePassword("secret");
   char buffer[8];
   std::memset(buffer, 'x', sizeof buffer);
   EXPECT_FALSE(Qor_UnmungePassword(munged.c_str(), buffer, 6));
   EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx");
   EXPECT_TRUE(Qor_UnmungePassword(munged.c_str(), buffer, 7));
   EXPECT_STREQ(buffer, "secret");
}

// The length tells a password that holds a NUL from the text in the
// buffer, which ends there; the scrambler's zero fill is no part of it.
TEST(QorMunge, TheLengthCountsThePasswordsBytesPastANul) {
   const struct {
      std::string password;
      const char* text;
   } cases[] = {
       {"secret", "secret"},
       {"ab", "ab"},
       {"abc", "abc"},
       {std::string("P\0tail", 6), "P"},
       {std::string("P\0\0\0", 4), "P"},
       {std::string("\0", 1), ""},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.password));
      const std::string munged = QorTesting::MungedBytes(c.password);
      char buffer[16];
      size_t length = 99;
      ASSERT_TRUE(Qor_UnmungePassword(munged.c_str(), buffer, sizeof buffer, &length));
      EXPECT_STREQ(c.text, buffer);
      EXPECT_EQ(c.password.size(), length);
   }
}

// The munged form is a stored form of the password: the scrambler's buffer
// of it goes wiped, and only the caller's copy is left.
TEST(QorMunge, MungingLeavesNoCopyButTheResult) {
#ifdef TREVALO_SANITIZER_BUILD
   GTEST_SKIP() << "the sanitizers reserve terabytes of shadow and heap space, which the search "
                   "of the process's memory cannot read page by page";
#endif
   const char password[] = "a password of thirty-odd characters";
   std::string first = Qor_MungePassword(password);
   TrevaloTesting::SecretPage munged(first.size());
   ASSERT_TRUE(munged.Ok());
   memcpy(munged.MutableData(), first.data(), first.size());
   Wipe_String(&first);

   std::string result = Qor_MungePassword(password);
   ASSERT_EQ(munged.Size(), result.size());
   ASSERT_EQ(0, memcmp(munged.Data(), result.data(), result.size()));
   EXPECT_EQ(1, TrevaloTesting::CountSecretCopies(munged));
   Wipe_String(&result);
   EXPECT_EQ(0, TrevaloTesting::CountSecretCopies(munged));
}

TEST(QorMunge, ATextNotOfTheMungedFormEmptiesTheBuffer) {
   for (const char* bad : {"abcde", "ab=="}) {
      char buffer[8] = "xxxxxxx";
      EXPECT_FALSE(Qor_UnmungePassword(bad, buffer, sizeof buffer));
      EXPECT_EQ(buffer[0], '\0');
   }
}

TEST(QorMunge, TheKeyIsASettingWithTheLongstandingDefault) {
   // Without an application the default key serves.
   std::string withDefault = Qor_MungePassword("pw");
   auto root = TrevaloTesting::TestAppRoot();
   EXPECT_EQ(Qor_MungePassword("pw"), withDefault);

   root->Set("qord/passwordMungeKey", "Other7!");
   std::string withOther = Qor_MungePassword("pw");
   EXPECT_NE(withOther, withDefault);
   char buffer[8];
   ASSERT_TRUE(Qor_UnmungePassword(withOther.c_str(), buffer, sizeof buffer));
   EXPECT_STREQ(buffer, "pw");

   root->Set("qord/passwordMungeKey", "");
   EXPECT_EQ(Qor_MungePassword("pw"), withDefault);
}

}  // namespace
