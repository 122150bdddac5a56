// The repository creation scripts: one file per role and database type,
// named by a format that takes the type's name.
#pragma once

#include <cstdint>

namespace QordKdbScripts {

// Roles, the index of each format in kFormats.
enum Role : int32_t {
   kSchema,
   kViews,
   kUndo,
   kDrop,
   kTrigger,
   kRollup1,
   kRollup2,
   kRollup3,
   kLargeRollup1,
   kLargeRollup2,
   kLargeRollup3,
   kPurge2,
   kPurge3,
   kLargePurge2,
   kLargePurge3,
   kInsertStats,
   kLoadStats,
   kLoadUsageStats,
   kPrivileges,
   kDeleteStats,
   kPurgeUsageStats,
   kJobSchedule1,
   kJobSchedule2,
   kJobSchedule3,
   kCleanupEvents,
   kJobCleanupEvents,
   kLastEvent,
   kPropertyBulletinJob,
   kTopNTables,
   kTopNCalc1,
   kTopNCalc2,
   kTopNCalc3,
   kTopNCalc4,
   kTopNClear1,
   kTopNClear2,
   kTopNClear3,
   kTopNClear4,
   kTopNRule1,
   kTopNRule2,
   kTopNRule3,
   kTopNRule4,
   kTopNJobDay,
   kTopNJobMonth,
   kTopNJobWeek,
   kTopNJobYear,
   kPerformanceData,
   kPerformanceDataJob,
   kRoleCount
};

extern const char* const kFormats[kRoleCount];

// The copy of a SQL Server script with the schema filled in, in the script
// folder.
constexpr const char kTemporaryScript[] = "mssql_temp.sql";

}  // namespace QordKdbScripts
