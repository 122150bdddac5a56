#include "lib/productState/productState.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "testing/deathTest.h"

// The record is set once per process: the test of the first set runs in a
// process of its own.
namespace {

std::vector<std::string> logged;

void Collect(int, const char* line) {
   logged.emplace_back(line);
}

TEST(ProductState, DefaultsUntilSetThenTheFirstSetStays) {
   TrevaloTesting::InFreshProcess([] {
      EXPECT_STREQ("Tamsic Plenarch", ProductState_GetName());
      EXPECT_STREQ("5.5.0", ProductState_GetVersion());
      EXPECT_EQ(4180647u, ProductState_GetBuildNumber());
      EXPECT_FALSE(ProductState_IsProduct(0xFFFFFFFF));

      std::string name = "Trevalo";
      ProductState_Set(0x14, name.c_str(), "1.0.0", 42, 0);
      name = "changed";  // the record keeps its own copy
      EXPECT_STREQ("Trevalo", ProductState_GetName());
      EXPECT_STREQ("1.0.0", ProductState_GetVersion());
      EXPECT_EQ(42u, ProductState_GetBuildNumber());
      EXPECT_TRUE(ProductState_IsProduct(4));
      EXPECT_TRUE(ProductState_IsProduct(0x11));
      EXPECT_FALSE(ProductState_IsProduct(0x8));

      logged.clear();
      Log_SetOutputFunction(Collect);
      ProductState_Set(0x8, "Other", "2.0", 7, 1);
      Log_SetOutputFunction(nullptr);
      EXPECT_EQ(std::vector<std::string>{"Ignoring subsequent product state set\n"}, logged);
      EXPECT_STREQ("Trevalo", ProductState_GetName());
      EXPECT_EQ(42u, ProductState_GetBuildNumber());
      EXPECT_FALSE(ProductState_IsProduct(0x8));
   });
}

TEST(ProductState, ReadersSeeDefaultsOrTheWholeRecord) {
   std::vector<std::thread> readers;
   std::vector<int> torn(4, 0);
   for (int t = 0; t < 4; t++) {
      readers.emplace_back([t, &torn] {
         for (int i = 0; i < 2000; i++) {
            std::string name = ProductState_GetName();
            uint32_t build = ProductState_GetBuildNumber();
            bool isSet = name == "Set";
            // A reader that saw the new name must see the new build number.
            torn[t] += isSet && build != 9;
         }
      });
   }
   ProductState_Set(1, "Set", "9.9", 9, 0);
   for (auto& reader : readers) {
      reader.join();
   }
   for (int count : torn) {
      EXPECT_EQ(0, count);
   }
   EXPECT_STREQ("Set", ProductState_GetName());
}

}  // namespace
