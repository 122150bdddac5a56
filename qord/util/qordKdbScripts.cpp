// The creation scripts of the repository: their names, the schema filled
// into the SQL Server ones, and the order they run in.
#include "qord/util/qordKdbScripts.h"

#include <string>

#include "fundix/main/reader.h"
#include "fundix/main/writer.h"
#include "fundix/system/systemFactory.h"
#include "kdb/kdbError.h"
#include "kdb/kdbIdentifier.h"
#include "kdb/kdbStatement.h"
#include "lib/string/str.h"
#include "qord/util/qordDbQueries.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordKdbServerCommon.h"

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Warning;
using JexKdb::DbType;
using namespace QordKdbScripts;

namespace QordKdbScripts {

// The position in this table is the Role value: kRollup1 is 5 and finds
// "stats_rollup1_proc_%s.sql". A new role needs its format at the same place. The array bound
// rejects surplus entries, but a forgotten one shifts those after it and leaves a null pointer at
// the end. Each format takes one %s, the database type's name.
const char* const kFormats[kRoleCount] = {
    "PLENDB_%s.sql",
    "PLENDB_views_%s.sql",
    "PLENDB_undo_%s.sql",
    "PLENDB_nuke_%s.sql",
    "PLENDB_trigger_%s.sql",
    "stats_rollup1_proc_%s.sql",
    "stats_rollup2_proc_%s.sql",
    "stats_rollup3_proc_%s.sql",
    "l_stats_rollup1_proc_%s.sql",
    "l_stats_rollup2_proc_%s.sql",
    "l_stats_rollup3_proc_%s.sql",
    "purge_stat2_proc_%s.sql",
    "purge_stat3_proc_%s.sql",
    "l_purge_stat2_proc_%s.sql",
    "l_purge_stat3_proc_%s.sql",
    "insert_stats_proc_%s.sql",
    "load_stats_proc_%s.sql",
    "load_usage_stats_proc_%s.sql",
    "check_req_privilege_%s.sql",
    "delete_stats_proc_%s.sql",
    "purge_usage_stats_proc_%s.sql",
    "job_schedule1_%s.sql",
    "job_schedule2_%s.sql",
    "job_schedule3_%s.sql",
    "cleanup_events_%s.sql",
    "job_cleanup_events_%s.sql",
    "upsert_last_event_proc_%s.sql",
    "job_property_bulletin_%s.sql",
    "TopN_DB_%s.sql",
    "calc_topn1_proc_%s.sql",
    "calc_topn2_proc_%s.sql",
    "calc_topn3_proc_%s.sql",
    "calc_topn4_proc_%s.sql",
    "clear_topn1_proc_%s.sql",
    "clear_topn2_proc_%s.sql",
    "clear_topn3_proc_%s.sql",
    "clear_topn4_proc_%s.sql",
    "rule_topn1_proc_%s.sql",
    "rule_topn2_proc_%s.sql",
    "rule_topn3_proc_%s.sql",
    "rule_topn4_proc_%s.sql",
    "job_topn_past_day_%s.sql",
    "job_topn_past_month_%s.sql",
    "job_topn_past_week_%s.sql",
    "job_topn_past_year_%s.sql",
    "process_performance_data_%s.sql",
    "job_dbm_performance_data_%s.sql",
};

}  // namespace QordKdbScripts

// BuildScriptNames loops to kScriptCount while the roles index the same arrays, so the two counts
// have to agree.
static_assert(kRoleCount == QordKdb::kScriptCount);

// Fills scriptNames from scriptFormats and needs dbType to be set first. RunScript and
// RunScriptWithSchema depend on the result through ScriptPath.
bool QordKdb::BuildScriptNames() {
   if (dbType == DbType::Other) {
      Fundix::Service::LogText(QordKdb_GetLogger(), Warning, "Unsupported database type");
      return false;
   }
   // Without a database there is nothing to run, so this counts as success and leaves the names as
   // they were.
   if (dbType == DbType::None) {
      return true;
   }
   std::string typeName = JexKdb::Kdb::GetDbTypeName(dbType);
   for (int32_t i = 0; i < kScriptCount; ++i) {
      char name[512];
      Str_Sprintf(name, sizeof name, scriptFormats[i].c_str(), typeName.c_str());
      scriptNames[i] = name;
   }
   return true;
}

// The whole result is built in memory before the output is opened, so a refused name or an
// unreadable input leaves an existing output file as it was. Each line is written with a plain
// "\n", the last one too.
void QordKdb::ReplaceSchemaInScript(const std::string& inputPath, const std::string& outputPath,
                                    const std::string& schemaName) {
   // The name lands in SQL texts unquoted: only a plain identifier may.
   if (!JexKdb::IsPlainIdentifier(schemaName)) {
      Fundix::Service::Log1(QordKdb_GetLogger(), Error,
                            "[QordKdb::ReplaceSchemaInScript] Invalid schema name: %1", schemaName);
      throw JexKdb::KdbError(JexKdb::KdbErrorCode::SequenceNotDefined, schemaName);
   }
   static const std::string kMarker = "$schema";
   Fundix::Ref<Fundix::System::SystemFactory> factory = Fundix::System::GetSystemFactory();
   Fundix::Ref<Fundix::Reader> file;
   factory->CreateFileReader(inputPath, file);
   Fundix::Ref<Fundix::BufferedReader> reader;
   Fundix::CreateBufferedReader(file.Get(), 2048, reader);
   std::string text;
   std::string line;
   // The search goes on behind the inserted name, so inserted text is not scanned again. With
   // "dbo", the marker at 13 in "create table $schema.a" is replaced and the next search starts at
   // 16. The marker need not be a whole word: "$schema_id" becomes "dbo_id".
   while (reader->ReadLine(line)) {
      for (size_t at = line.find(kMarker); at != std::string::npos;
           at = line.find(kMarker, at + schemaName.size())) {
         line.replace(at, kMarker.size(), schemaName);
      }
      text += line;
      text += '\n';
   }
   reader->Close();
   file->Close();
   Fundix::Ref<Fundix::Writer> writer;
   factory->CreateFileWriter(outputPath, false, writer);
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
   writer->Close();
}

// The two parts are joined as they are, so scriptDirectory has to end with a separator.
std::string QordKdb::ScriptPath(int32_t role) const { return scriptDirectory + scriptNames[role]; }

void QordKdb::RunScript(int32_t role, bool continueOnError, bool wholeScript) {
   kdb.RunScript(ScriptPath(role), continueOnError, wholeScript, "");
}

// The filled-in copy goes to one fixed file in the script folder, so that folder must be writable
// and each call overwrites the copy of the call before. An error in the script is not passed over
// here.
void QordKdb::RunScriptWithSchema(int32_t role, const std::string& schemaName) {
   std::string temporary = scriptDirectory + kTemporaryScript;
   ReplaceSchemaInScript(ScriptPath(role), temporary, schemaName);
   kdb.RunScript(temporary, false, false, "");
}

// CreateRepository leaves this role out, so the privilege check has to be asked for separately.
void QordKdb::RunPrivilegeScript() { RunScript(kPrivileges, false, true); }

// The run order matters: old objects go first, then come the tables, the views and the procedures,
// and the job scripts follow the procedures. A schema name passed in wins over the one looked up,
// but it takes effect just for SQL Server.
void QordKdb::CreateRepository(bool dropAll, const char* schemaNameArgument) {
   const bool msSql = dbType == DbType::MsSql;
   std::string schema;
   if (schemaNameArgument != nullptr) {
      schema = schemaNameArgument;
   } else if (msSql) {
      // The guard ends with this branch, so the lookup's connection is given back before the first
      // script runs. If the query has several rows the last one counts; with none the schema stays
      // empty, and ReplaceSchemaInScript then throws at the first script that needs it.
      JexKdb::Kdb::ConnectionGuard guard(&kdb);
      JexKdb::KdbStatement statement(&guard, gQordDbQueries, "FindSchemaName");
      statement.Execute();
      while (statement.Fetch()) {
         schema = statement.GetResult(0)->GetString();
      }
   }

   if (dropAll) {
      if (msSql) {
         RunScriptWithSchema(kDrop, schema);
      } else {
         // Dropping may meet objects that do not exist, so errors are passed over unless
         // errorOnUndo is set. The SQL Server branch above does not look at errorOnUndo.
         RunScript(kDrop, !errorOnUndo, true);
      }
   } else {
      RunScript(kUndo, !errorOnUndo, false);
   }
   if (msSql) {
      RunScriptWithSchema(kSchema, schema);
   } else {
      RunScript(kSchema, false, false);
   }
   if (QorConfig_GetBool(false, "qord.odbc.trigger")) {
      RunScript(kTrigger, false, true);
   }
   RunScript(kViews, false, false);
   // This list sets the run order, which differs from the order of the enum: the purge scripts
   // come before the large rollups.
   for (Role role : {kRollup1, kRollup2, kRollup3, kPurge2, kPurge3, kLargeRollup1, kLargeRollup2,
                     kLargeRollup3, kLargePurge2, kLargePurge3, kInsertStats, kLoadStats,
                     kDeleteStats, kLoadUsageStats, kPurgeUsageStats}) {
      RunScript(role, false, true);
   }
   if (DatabaseJobsSupported()) {
      for (Role role : {kJobSchedule1, kJobSchedule2, kJobSchedule3}) {
         RunScript(role, false, true);
      }
   }
   RunScript(kCleanupEvents, false, true);
   if (DatabaseJobsSupported()) {
      RunScript(kJobCleanupEvents, false, true);
   }
   RunScript(kLastEvent, false, true);
   if (DatabaseJobsSupported()) {
      RunScript(kPropertyBulletinJob, false, true);
   }
   // These tables come before the calculation, clearing and rule scripts and the jobs below.
   if (msSql) {
      RunScriptWithSchema(kTopNTables, schema);
   } else {
      RunScript(kTopNTables, false, false);
   }
   for (Role role : {kTopNCalc1, kTopNCalc2, kTopNCalc3, kTopNCalc4, kTopNClear1, kTopNClear2,
                     kTopNClear3, kTopNClear4, kTopNRule1, kTopNRule2, kTopNRule3, kTopNRule4}) {
      RunScript(role, false, true);
   }
   if (DatabaseJobsSupported()) {
      for (Role role : {kTopNJobDay, kTopNJobMonth, kTopNJobWeek, kTopNJobYear}) {
         RunScript(role, false, true);
      }
   }
   RunScript(kPerformanceData, false, true);
   if (DatabaseJobsSupported()) {
      RunScript(kPerformanceDataJob, false, true);
   }
}
