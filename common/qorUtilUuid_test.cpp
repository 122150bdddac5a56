#include "common/qorUtilUuid.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/string/hexDigits.h"
#include "testing/configDir/runProgram.h"
#include "testing/logCapture.h"

namespace {

using TrevaloTesting::LogCapture;

TEST(Uuid, ValidApiForm) {
   EXPECT_TRUE(QorUtil_IsValidUuid("01234567-89ab-cdef-0123-456789abcdef"));
   EXPECT_TRUE(QorUtil_IsValidUuid("01234567-89AB-CDEF-0123-456789ABCDEF"));
   // Any letter passes, and bytes above 127 are not looked at.
   EXPECT_TRUE(QorUtil_IsValidUuid("zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"));
   EXPECT_TRUE(QorUtil_IsValidUuid("0123456\xe9-89ab-cdef-0123-456789abcdef"));
   const char* invalid[] = {
       "01234567-89ab-cdef-0123-456789abcde ",   // a blank
       "01234567-89ab-cdef-0123-456789abcde",    // 35 characters
       "01234567-89ab-cdef-0123-456789abcdef0",  // 37
       "0123456789ab-cdef-0123-456789abcdef-",   // hyphens elsewhere
       "01234567_89ab-cdef-0123-456789abcdef",
       "01234567-89ab-cdef-0123-456789abc-ef",
       "",
   };
   for (const char* text : invalid) {
      EXPECT_FALSE(QorUtil_IsValidUuid(text)) << text;
   }
   EXPECT_FALSE(QorUtil_IsValidUuid(std::string("01234567-89ab-cdef-0123-456789abcde\0", 36)));
   LogCapture log("verbose");
   QorUtil_IsValidUuid("x");
   EXPECT_EQ("[verbose] [QorUtil] Checking the format of uuid x\n", log.Records());
}

TEST(Uuid, SpacedFormAsScanfReadsIt) {
   EXPECT_TRUE(QorUtil_IsSpacedUuid("01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef"));
   EXPECT_TRUE(QorUtil_IsSpacedUuid("1 2 3 4 5 6 7 8-9 a b c d e f 0"));
   EXPECT_TRUE(QorUtil_IsSpacedUuid("01\t23  45 67 89 ab cd ef-01 23 45 67 89 ab cd efXYZ"));
   EXPECT_FALSE(QorUtil_IsSpacedUuid("01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef"));
   EXPECT_FALSE(QorUtil_IsSpacedUuid("01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd"));
   EXPECT_FALSE(QorUtil_IsSpacedUuid("01234567-89ab-cdef-0123-456789abcdef"));
   EXPECT_FALSE(QorUtil_IsSpacedUuid(""));
}

TEST(Uuid, Conversions) {
   const struct {
      const char* input;
      const char* jex;
      const char* spaced;
   } cases[] = {
       {"01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef", "01234567-89ab-cdef-0123-456789abcdef",
        "01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef"},
       {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef",
        "01 23 45 67 89 ab cd ef-01 23 45 67 89 ab cd ef"},
       {"0123456789ABCDEF0123456789abcdef", "01234567-89AB-CDEF-0123-456789abcdef",
        "01 23 45 67 89 AB CD EF-01 23 45 67 89 ab cd ef"},
       {"abc", "abc", "abc"},
       {"abcd", "abcd", "ab cd"},
       {"abcde", "abcde", "ab cd e"},
       {"", "", ""},
       {"-- ::", "", ""},
       // Twenty hexadecimal characters: the first hyphen at 8 only.
       {"0123456789abcdefghij", "01234567-89abcdefghij", "01 23 45 67 89 ab cd ef-gh ij"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.jex, QorUtil_ConvertUuidToJexFormat(c.input)) << c.input;
      EXPECT_EQ(c.spaced, QorUtil_ConvertUuidToSpacedFormat(c.input)) << c.input;
   }
   // Forty characters: hyphens before 8, 12, 16, 20, 24 and 28, after the
   // warning that a UUID has 32.
   LogCapture log("warning");
   EXPECT_EQ("01234567-89ab-cdef-0123-4567-89ab-cdef01234567",
             QorUtil_ConvertUuidToJexFormat("0123456789abcdef0123456789abcdef01234567"));
   EXPECT_EQ(
       "[warning] [QorUtil_ConvertUuidToJexFormat] UUID length should not be > 128 bits or "
       "32 chars\n",
       log.Records());
}

TEST(Uuid, ConversionsLogInputAndResult) {
   LogCapture log("verbose");
   QorUtil_ConvertUuidToJexFormat("ab cd");
   QorUtil_ConvertUuidToSpacedFormat("abcd");
   QorUtil_ConvertDiskUuid("6 0");
   EXPECT_EQ(
       "[verbose] [QorUtil] Converted uuid ab cd to abcd.\n"
       "[verbose] [QorUtil] Converted uuid abcd to ab cd.\n"
       "[verbose] [QorUtil] Converted disk uuid 6 0 to 0600.\n",
       log.Records());
}

TEST(Uuid, DiskUuidsGetTheirLeadingZeros) {
   const struct {
      const char* input;
      const char* output;
   } cases[] = {
       {"60 0 c2 9a", "6000c29a"},
       {"  60   0 c2 9a  ", "6000c29a"},
       // A one-digit group at the very end is a group like any other.
       {"60 0 c2 9", "6000c209"},
       {"a", "0a"},
       {"", ""},
       {"   ", ""},
       {"abcdef", "abcdef"},
       {"abc", "ab0c"},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.output, QorUtil_ConvertDiskUuid(c.input)) << '"' << c.input << '"';
   }
}

// Random lower-case UUIDs given plain, spaced and hyphenated all give what
// python3's uuid module prints for them.
TEST(Uuid, ApiFormAgreesWithPython) {
   std::mt19937 random(20240611);
   std::uniform_int_distribution<int> digit(0, 15);
   std::vector<std::string> plain;
   std::string input;
   for (int n = 0; n < 400; ++n) {
      std::string hex;
      for (int i = 0; i < 32; ++i) {
         hex += kHexDigitsLower[digit(random)];
      }
      plain.push_back(hex);
      input += hex + "\n";
   }
   TrevaloTesting::ChildResult python = TrevaloTesting::RunProgramWithInput(
       {"/usr/bin/python3", "-c",
        "import sys, uuid\nfor line in sys.stdin: print(uuid.UUID(line.strip()))"},
       input);
   ASSERT_TRUE(python.Exited(0)) << python.err;
   std::istringstream expected(python.out);
   for (const std::string& hex : plain) {
      std::string want;
      ASSERT_TRUE(std::getline(expected, want));
      std::string spaced;
      for (size_t i = 0; i < hex.size(); i += 2) {
         spaced += (i == 0 ? "" : (i == 16 ? "-" : " ")) + hex.substr(i, 2);
      }
      EXPECT_EQ(want, QorUtil_ConvertUuidToJexFormat(hex));
      EXPECT_EQ(want, QorUtil_ConvertUuidToJexFormat(spaced)) << spaced;
      EXPECT_EQ(want, QorUtil_ConvertUuidToJexFormat(want));
      EXPECT_TRUE(QorUtil_IsSpacedUuid(spaced)) << spaced;
      EXPECT_EQ(spaced, QorUtil_ConvertUuidToSpacedFormat(want));
      EXPECT_TRUE(QorUtil_IsValidUuid(want)) << want;
   }
}

}  // namespace
