/*
 * Checks the text form and distinctness of random UUIDs, and the exact, repeatable result for
 * given bytes.
 */
#include "fundix/main/uuidGenerate.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "testing/deathTest.h"

namespace {

const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

TEST(UuidGenerate, RandomUuids) {
   // A set drops duplicates, so its final size of 50 proves that no UUID came twice.
   std::set<std::string> made;
   for (int i = 0; i < 50; i++) {
      std::string uuid = Fundix::GenerateUuid();
      EXPECT_TRUE(std::regex_match(uuid, canonical)) << uuid;
      EXPECT_EQ("52", uuid.substr(0, 2));  // the stamp of the procedural library
      made.insert(uuid);
   }
   EXPECT_EQ(50u, made.size());
}

// The first 16 of the 20 digest bytes appear unchanged; for "abc" the trailing 9cd0d89d is
// dropped.
TEST(UuidGenerate, UuidsFromData) {
   // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
   EXPECT_EQ("a9993e36-4706-816a-ba3e-25717850c26c", Fundix::GenerateUuidFromData("abc", 3));
   // SHA-1("") = da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709
   EXPECT_EQ("da39a3ee-5e6b-4b0d-3255-bfef95601890", Fundix::GenerateUuidFromData("", 0));
   EXPECT_EQ(Fundix::GenerateUuidFromData("xyz", 3), Fundix::GenerateUuidFromData("xyz", 3));
}

// Each pattern must match the text of the failed assertion, so rewording those conditions breaks
// this test.
TEST(UuidGenerateDeathTest, DataIsChecked) {
   EXPECT_DEATH(Fundix::GenerateUuidFromData(nullptr, 1), "data != nullptr");
   EXPECT_DEATH(Fundix::GenerateUuidFromData("x", -1), "len >= 0");
}

}  // namespace
