#include "common/qorPasswordMunge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fundix/main/exception.h"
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
