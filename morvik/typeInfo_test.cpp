/*
 * Checks that record tables are walked up to the first record with a null name, and that a type
 * object takes its name, wire name, kind and version from its name record, or throws when that
 * version is not registered.
 */
#include "morvik/typeInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/type.h"
#include "morvik/version.h"

namespace Morvik {
namespace {

TEST(TypeInfoTest, TablesEndAtTheFirstNullName) {
   const PropertyDescriptor noProperties[] = {
      {nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFF, "idlex.version.version0"},
   };
   // A terminator written with flags 0 ends the table just the same.
   const PropertyDescriptor properties[] = {
      {"faultCause", nullptr, nullptr, &gIdlexMethodFaultTypeInfo, F_OPTIONAL,
       "idlex.version.version1"},
      {"faultMessage", "System.View", "", &gStringTypeInfo, F_ARRAY | F_OPTIONAL,
       "idlex.version.version1"},
      {nullptr, nullptr, nullptr, nullptr, 0, nullptr},
      {"afterTheEnd", nullptr, nullptr, nullptr, 0, nullptr},
   };
   // Both empty walks write to this list, so a single callback call, for the terminator or for the
   // null table, would leave a "?" in it.
   std::vector<std::string> seen;
   ForEachRecord(noProperties, [&](const PropertyDescriptor&, int32_t) { seen.push_back("?"); });
   ForEachRecord(static_cast<const PropertyDescriptor*>(nullptr),
                 [&](const PropertyDescriptor&, int32_t) { seen.push_back("?"); });
   EXPECT_TRUE(seen.empty());
   ForEachRecord(properties, [&](const PropertyDescriptor& record, int32_t index) {
      seen.push_back(std::to_string(index) + ":" + record.name + ":" + RecordText(record.privId) +
                     ":" + RecordText(record.msgIdFormat));
   });
   // RecordText gives empty text for a null pointer: record 0 has a null privId and msgIdFormat,
   // hence its two bare colons, while record 1 has an empty msgIdFormat and ends in one.
   EXPECT_EQ((std::vector<std::string>{"0:faultCause::", "1:faultMessage:System.View:"}), seen);
}

TEST(TypeInfoTest, ATypeIsBuiltFromItsNameRecord) {
   const TypeInfo record = {KIND_DATAOBJECT, "jex.vm.check.Result", "CheckResult",
                            "idlex.version.version0"};
   TypeImpl type(record);
   EXPECT_EQ("jex.vm.check.Result", type.GetName());
   EXPECT_EQ("CheckResult", type.GetWsdlName());
   EXPECT_EQ(KIND_DATAOBJECT, type.GetKind());
   EXPECT_EQ(GetVersion("idlex.version.version0"), type.GetVersion());
   EXPECT_TRUE(type.IsInVersion(type.GetVersion()));

   const TypeInfo unknown = {KIND_DATAOBJECT, "x.Unknown", "Unknown", "jex.version.nowhere"};
   try {
      // The version is looked up during construction, so the exception leaves no type object
      // behind.
      TypeImpl never(unknown);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::NotFoundException& e) {
      EXPECT_STREQ("Object not found: GetVersion: versionName = jex.version.nowhere", e.what());
   }
}

}  // namespace
}  // namespace Morvik
