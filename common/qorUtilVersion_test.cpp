#include "common/qorUtilVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "idlex/core/types.h"
#include "testing/logCapture.h"
#include "testing/morvik/testVersions.h"

namespace {

using TrevaloTesting::LogCapture;

// The comparisons throw the core package's InvalidArgument fault, whose
// message is its type name.
class VersionTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterCoreTypes(); }
};

TEST(MatchProductVersion, SpecsAgainstVersionsAndBuilds) {
   const struct {
      const char* pattern;
      const char* version;
      const char* build;
      bool match;
   } cases[] = {
       // A prefix matches every version below it.
       {"4", "4.3.2", "7", true},
       {"4.1", "4.1.0", "1", true},
       {"4.1", "4.1.9", "99", true},
       {"4.1", "4.2.0", "1", false},
       {"4.1.0", "4.1.0", "5", true},
       {"4.1.0", "4.1.1", "5", false},
       {"4.1.0-123", "4.1.0", "123", true},
       {"4.1.0-123", "4.1.0", "124", false},
       // "+": the last component given may be higher.
       {"4.1.0-123+", "4.1.0", "124", true},
       {"4.1.0-123+", "4.1.0", "122", false},
       {"4.1+", "4.1.0", "1", true},
       {"4.1+", "4.7.3", "1", true},
       {"4.1+", "4.0.0", "1", false},
       {"4.1+", "5.1.0", "1", false},
       // "<": every version from the one it names on, other majors included.
       {"4.1<", "5.0.0", "0", true},
       {"4.1<", "4.1.0", "0", true},
       {"4.1<", "4.0.9", "999", false},
       {"4<", "3.9.9", "1", false},
       {"4.1.2-7<", "4.1.2", "7", true},
       {"4.1.2-7<", "4.1.2", "6", false},
       {"4.1.2-7<", "4.1.3", "0", true},
       // Without any number a pattern matches nothing, "<" or not.
       {"<", "4.1.0", "1", false},
       {"+", "4.1.0", "1", false},
       {"", "4.1.0", "1", false},
       {"abc", "4.1.0", "1", false},
       // The unreleased build matches only its own name.
       {"e.x.p", "e.x.p", "1", true},
       {"4.1<", "e.x.p", "1", false},
       {"e.x.p", "4.1.0", "1", false},
       // Signed numbers are numbers, as scanf reads them.
       {"-1", "-1.0.0", "0", true},
       // A number too large for 32 bits matches no real version.
       {"4.4294967297", "4.1.0", "1", false},
       {"99999999999999999999<", "4.1.0", "1", false},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.match, QorUtil_MatchProductVersion(c.pattern, c.version, c.build))
          << c.pattern << " / " << c.version << " build " << c.build;
   }
}

TEST(MatchProductVersion, UnparsableProductIsLoggedAndFalse) {
   LogCapture log;
   EXPECT_FALSE(QorUtil_MatchProductVersion("4", "4.1", "1"));
   EXPECT_FALSE(QorUtil_MatchProductVersion("4", "4.1.0", "build"));
   EXPECT_FALSE(QorUtil_MatchProductVersion("4", "4.1.0", ""));
   EXPECT_EQ(
       "[error] [QorUtil] Can't parse product version: 4.1\n"
       "[error] [QorUtil] Can't parse product build: build\n"
       "[error] [QorUtil] Can't parse product build: \n",
       log.Records());
}

TEST_F(VersionTest, ProductAndModuleVersionsCompareByPackedValue) {
   const struct {
      const char* first;
      const char* second;
      int32_t product;
   } products[] = {
       {"5.0.0", "4.1.255", 1},  {"4.1.0", "4.1.0", 0},  {"4.1.0", "4.1.1", -1},
       {"e.x.p", "9.9.9", 1},    {"9.9.9", "e.x.p", -1}, {"e.x.p", "e.x.p", 0},
       {"0.0.0", "0.0.0", 0},    {"255.255.255", "0.0.0", 1},
       // sscanf's rules: blanks before a number, a "+" sign, trailing text.
       {"4. 1.+0", "4.1.0", 0},  {"4.1.0-beta", "4.1.0", 0},
   };
   for (const auto& c : products) {
      EXPECT_EQ(c.product, QorUtil_CmpProductVersion(c.first, c.second))
          << c.first << " vs " << c.second;
   }
   // Packed into 32 bits and compared unsigned: 200 << 24 is no negative.
   EXPECT_EQ(1, QorUtil_CmpModuleVersion("200.0.0.1", "100.0.0.1"));
   EXPECT_EQ(-1, QorUtil_CmpModuleVersion("1.2.3.4", "1.2.3.5"));
   EXPECT_EQ(0, QorUtil_CmpModuleVersion("1.2.3.4", "1.2.3.4"));
   EXPECT_EQ(1, QorUtil_CmpModuleVersion("255.0.0.0", "0.255.255.255"));
}

TEST_F(VersionTest, UnparsableVersionsThrowAfterTheirErrorLine) {
   const struct {
      bool module;
      const char* first;
      const char* second;
      const char* logged;
   } cases[] = {
       {false, "4.256.0", "4.1.0", "[QorUtil] Can't parse product version: 4.256.0"},
       {false, "4.1.0", "4.1", "[QorUtil] Can't parse product version: 4.1"},
       {false, "-1.0.0", "4.1.0", "[QorUtil] Can't parse product version: -1.0.0"},
       {false, "4.1.0", "", "[QorUtil] Can't parse product version: "},
       // 2^32 + 1 must not wrap round to 1.
       {false, "4.4294967297.0", "4.1.0", "[QorUtil] Can't parse product version: 4.4294967297.0"},
       {false, "e.x.p.", "4.1.0", "[QorUtil] Can't parse product version: e.x.p."},
       {true, "1.2.3", "1.2.3.4", "[QorUtil] Can't parse module version: 1.2.3"},
       {true, "1.2.3.4", "1.2.3.256", "[QorUtil] Can't parse module version: 1.2.3.256"},
       {true, "e.x.p", "1.2.3.4", "[QorUtil] Can't parse module version: e.x.p"},
   };
   for (const auto& c : cases) {
      LogCapture log;
      try {
         if (c.module) {
            QorUtil_CmpModuleVersion(c.first, c.second);
         } else {
            QorUtil_CmpProductVersion(c.first, c.second);
         }
         ADD_FAILURE() << c.first << " vs " << c.second << " did not throw";
      } catch (const Morvik::Fault::InvalidArgument::Exception& e) {
         EXPECT_STREQ("idlex.fault.InvalidArgument", e.what());
         EXPECT_FALSE(e.GetFault()->GetInvalidProperty().IsSet());
      }
      EXPECT_EQ(std::string("[error] ") + c.logged + "\n", log.Records());
   }
}

TEST(PakbinVersion, VersionsThenReleasesDecide) {
   const struct {
      const char* first;
      const char* second;
      int sign;
   } cases[] = {
       {"1.0-2", "1.0-10", -1},  // releases compared as numbers
       {"1.0", "1.0-1", -1},     // an empty release has fewer components
       {"1.0-1", "1.0", 1},
       {"1.0-1-2", "1.0", 0},    // three "-" parts: unusable
       {"-1.0--2-", "1.0-2", 0},  // empty parts are skipped
       {"2.0-1", "10.0-1", -1},
       {"1.0a", "1.0b", -1},
       {"1.0b.1", "1.0a.2", -1},  // every number before any text
       {"1.x", "1.0", -1},        // no leading digit counts as -1
       {"1.0.0", "1.0", 1},
       {"1_0.2", "1_1.2", -1},
       {"1.0", "1..0", 0},        // empty components are skipped
       {"", "", 0},
       {"99999999999.0", "2147483647.0", 0},  // both at the top of the range
       {"99999999999.0", "2147483646.0", 1},
   };
   for (const auto& c : cases) {
      const int32_t result = QorUtil_CmpPakbinVersion(c.first, c.second);
      EXPECT_EQ(c.sign, (result > 0) - (result < 0)) << c.first << " vs " << c.second;
   }
}

TEST(PakbinVersion, ForeignCharactersAreLoggedAndCompareEqual) {
   LogCapture log;
   EXPECT_EQ(0, QorUtil_CmpPakbinVersion("1.0 beta", "1.0"));
   EXPECT_EQ(0, QorUtil_CmpPakbinVersion("1.0", "2.0+"));
   EXPECT_EQ(0, QorUtil_CmpPakbinVersion("1.0-1-2", "2.0"));  // not logged
   EXPECT_EQ(
       "[error] [QorUtil_CmpPakbinVersion] Invalid version format 1.0 beta\n"
       "[error] [QorUtil_CmpPakbinVersion] Invalid version format 2.0+\n",
       log.Records());
}

TEST(ProductLine, NamesInAnyCase) {
   EXPECT_TRUE(QorUtil_IsKyrnProduct("kyrn"));
   EXPECT_TRUE(QorUtil_IsKyrnProduct("KyRn"));
   EXPECT_FALSE(QorUtil_IsKyrnProduct("embeddedKyrn"));
   EXPECT_TRUE(QorUtil_IsEmbeddedKyrnProduct("embeddedKyrn"));
   EXPECT_FALSE(QorUtil_IsEmbeddedKyrnProduct("kyrn"));
   EXPECT_TRUE(QorUtil_IsBrumelProduct("brumel"));
   EXPECT_FALSE(QorUtil_IsBrumelProduct("brumel "));
   EXPECT_TRUE(QorUtil_IsKyrnFamilyProduct("KYRN"));
   EXPECT_TRUE(QorUtil_IsKyrnFamilyProduct("embeddedkyrn"));
   EXPECT_FALSE(QorUtil_IsKyrnFamilyProduct("brumel"));
   EXPECT_FALSE(QorUtil_IsKyrnFamilyProduct(""));
}

}  // namespace
