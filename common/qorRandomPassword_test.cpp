#include "common/qorRandomPassword.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "fundix/main/exception.h"
#include "testing/testApp.h"

namespace {

TEST(RandomPassword, LengthIsKeptWithinBoundsAndEveryClassAppears) {
   auto root = TrevaloTesting::TestAppRoot();
   const struct {
      const char* setting;
      size_t length;
   } cases[] = {{nullptr, 32}, {"5", 8}, {"100", 32}, {"20", 20}, {"8", 8}, {"bad", 32}};
   for (const auto& c : cases) {
      if (c.setting != nullptr) {
         root->Set("qord/hostPasswordLength", c.setting);
      }
      for (int round = 0; round < 50; ++round) {
         std::string password = QorUtil_CreateRandomPassword();
         ASSERT_EQ(password.size(), c.length) << (c.setting ? c.setting : "default");
         bool punct = false, digit = false, upper = false, lower = false;
         for (char ch : password) {
            punct = punct || std::strchr("-./:=@[\\]^_{}~", ch) != nullptr;
            digit = digit || std::isdigit(static_cast<unsigned char>(ch));
            upper = upper || std::isupper(static_cast<unsigned char>(ch));
            lower = lower || std::islower(static_cast<unsigned char>(ch));
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) ||
                        std::strchr("-./:=@[\\]^_{}~", ch) != nullptr)
                << password;
         }
         EXPECT_TRUE(punct && digit && upper && lower) << password;
      }
   }
}

}  // namespace
