// The front end without a database: options, durations, script names, the
// schema filled into scripts, and the registry's answers for unknown ids.
#include "qord/util/qordKdb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/qorPasswordMunge.h"
#include "fundix/main/exception.h"
#include "fundix/system/fileIOException.h"
#include "kdb/kdbError.h"
#include "public/morvik/Primitive.h"
#include "qord/util/qordThreadRecord.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"

namespace {

using JexKdb::DbType;

// SQL Server gets hours, minutes, seconds and milliseconds, with at least three digits for the
// hours; the other types tested get seconds with two decimals. Zero gives an empty text in both
// forms.
TEST(QordKdb, FormatDurationPerDatabaseType) {
   struct Case {
      DbType type;
      int64_t ms;
      const char* text;
   };
   // 3723004 ms is 3600000 + 120000 + 3000 + 4, hence 001:02:03:004. The values 59999 and 61001
   // lie on either side of the carry into minutes.
   const Case cases[] = {
       {DbType::MsSql, 0, ""},
       {DbType::PostgreSql, 0, ""},
       {DbType::MsSql, 3723004, "001:02:03:004"},
       {DbType::MsSql, 59999, "000:00:59:999"},
       {DbType::MsSql, 61001, "000:01:01:001"},
       {DbType::PostgreSql, 1500, "1.50"},
       {DbType::Oracle, 250, "0.25"},
       // Beyond what a 15-byte text holds: written in full, not cut.
       {DbType::MsSql, 36000000000004, "10000000:00:00:004"},
       {DbType::MsSql, INT64_MAX, "2562047788015:12:55:807"},
   };
   for (const Case& c : cases) {
      QordKdb object(0);
      object.dbType = c.type;
      EXPECT_EQ(object.FormatDuration(c.ms), c.text) << c.ms;
   }
   // The value is above 2^53 seconds, where a double has no room for a fraction, so the exact .807
   // is expected as .00. The digits before it are left unchecked.
   QordKdb object(0);
   object.dbType = DbType::PostgreSql;
   std::string huge = object.FormatDuration(INT64_MAX);
   EXPECT_GT(huge.size(), 15u);
   EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

TEST(QordKdb, ReadOptionsKeepsDefaultsAndBounds) {
   auto root = TrevaloTesting::TestAppRoot();
   {
      // Read before any key is set, so these are the built-in defaults.
      QordKdb object(0);
      EXPECT_TRUE(object.ReadOptions());
      EXPECT_EQ(object.connections, 10);
      EXPECT_EQ(object.maxConnections, 50);
      EXPECT_EQ(object.maxDatabaseDowntime, 1800);
      EXPECT_EQ(object.retryInterval, 10000);
      EXPECT_EQ(object.clobBufferSizeKb, 320);
      EXPECT_EQ(object.connectionRefreshTime, 240);
   }
   // The pool asks for 80 connections with a ceiling of 30, so both end at 30. "12abc" is refused
   // as a whole, not read as 12, and lockTimeout keeps 60. The refresh time of 5000000000 does not
   // fit 32 bits, which keeps that option 64 bits wide.
   root->Set("qord/odbc/connections", "80");
   root->Set("qord/odbc/maxConnections", "30");
   root->Set("qord/odbc/lockTimeout", "12abc");
   root->Set("qord/odbc/connectionRefreshTime", "5000000000");
   root->Set("trace/db/verbose", "TRUE");
   QordKdb object(0);
   {
      TrevaloTesting::LogCapture capture;
      object.ReadOptions();
      EXPECT_NE(capture.Records().find("Invalid specified value property: qord/odbc/lockTimeout"),
                std::string::npos)
          << capture.Records();
   }
   EXPECT_EQ(object.connections, 30);
   EXPECT_EQ(object.maxConnections, 30);
   EXPECT_EQ(object.lockTimeout, 60);
   EXPECT_EQ(object.connectionRefreshTime, 5000000000);
   EXPECT_TRUE(object.verbose);
   // The settings outlive this test's objects, so they are taken out again before other tests read
   // their defaults.
   for (const char* key :
        {"qord/odbc/connections", "qord/odbc/maxConnections", "qord/odbc/lockTimeout",
         "qord/odbc/connectionRefreshTime", "trace/db/verbose"}) {
      TrevaloTesting::RemoveTestAppKey(key);
   }

   // The range is 320 to 1048576 with both ends allowed: 319 rises to 320 and 5000000 falls to
   // 1048576. A negative value gives the upper bound, not the lower.
   const std::pair<int32_t, int32_t> clob[] = {{100, 320},   {319, 320},         {320, 320},
                                               {4096, 4096}, {1048576, 1048576}, {5000000, 1048576},
                                               {-1, 1048576}};
   for (auto [in, out] : clob) {
      EXPECT_EQ(QordKdb_ClampClobBufferKb(in), out) << in;
   }
}

TEST(QordKdb, ScriptNamesFollowTheDatabaseType) {
   TrevaloTesting::TestAppRoot();
   QordKdb object(0);
   object.dbType = DbType::PostgreSql;
   ASSERT_TRUE(object.BuildScriptNames());
   EXPECT_EQ(object.scriptNames[0], "PLENDB_PostgreSQL.sql");
   EXPECT_EQ(object.scriptNames[1], "PLENDB_views_PostgreSQL.sql");
   // The last index shows that the formats are filled up to the end of the table.
   EXPECT_EQ(object.scriptNames[QordKdb::kScriptCount - 1],
             "job_dbm_performance_data_PostgreSQL.sql");
   // The same object is used again: a second call replaces the names of the first type.
   object.dbType = DbType::MsSql;
   ASSERT_TRUE(object.BuildScriptNames());
   EXPECT_EQ(object.scriptNames[2], "PLENDB_undo_mssql.sql");

   QordKdb none(0);
   none.dbType = DbType::None;
   EXPECT_TRUE(none.BuildScriptNames());
   EXPECT_TRUE(none.scriptNames[0].empty());

   // The type is left as constructed. The refusal shows that a new object starts as DbType::Other,
   // so the type has to be determined before the names are built.
   QordKdb other(0);
   TrevaloTesting::LogCapture capture;
   EXPECT_FALSE(other.BuildScriptNames());
   EXPECT_NE(capture.Records().find("[warning] Unsupported database type\n"), std::string::npos);
}

// Binary mode keeps a stray "\r" visible to the comparison.
std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::ostringstream text;
   text << in.rdbuf();
   return text.str();
}

TEST(QordKdb, SchemaFilledIntoScriptsOnlyAsAPlainName) {
   TrevaloTesting::TestAppRoot();
   TrevaloTesting::TempDir dir;
   std::string input = dir.Path() + "/in.sql";
   std::string output = dir.Path() + "/out.sql";
   // The input mixes both line endings and has no newline at its end; the expected output has "\n"
   // throughout, including after the last line. "$schema_id" and "$schemas" show that the marker
   // is also replaced at the start of a longer word.
   std::ofstream(input, std::ios::binary)
       << "create table $schema.a ($schema_id int);\r\ngrant select on $schema.a to $schema;\n"
          "drop view $schemas";
   std::ofstream(output) << "old content that is longer than the new one, to be truncated";
   QordKdb::ReplaceSchemaInScript(input, output, "dbo");
   EXPECT_EQ(ReadFile(output),
             "create table dbo.a (dbo_id int);\ngrant select on dbo.a to dbo;\ndrop view dbos\n");

   // Anything but letters, digits and underscores would change the SQL.
   for (const char* name : {"dbo; drop table qor_host; --", "a.b", "x'y", "", "$schema", "s\n"}) {
      // Removing the file first gives the check below its meaning: a refused name must stop the
      // call before the output is created.
      std::filesystem::remove(output);
      EXPECT_THROW(QordKdb::ReplaceSchemaInScript(input, output, name), JexKdb::KdbError) << name;
      EXPECT_FALSE(std::filesystem::exists(output)) << name;
   }
   // A missing script is the file layer's error.
   EXPECT_THROW(QordKdb::ReplaceSchemaInScript(dir.Path() + "/none.sql", output, "dbo"),
                Fundix::FileIOException);
}

TEST(QordKdb, UnknownInstancesAreErrors) {
   TrevaloTesting::TestAppRoot();
   Fundix::Ref<QordKdb> object;
   try {
      // Id 1 is used because asking for a missing instance 0 would raise the alert and try to set
      // it up from the registry.
      QordKdb_GetKdb(1, object);
      FAIL() << "no error";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -24);
      EXPECT_EQ(e.GetMessage(), "Kdb instance is not initialized or terminated");
   }
   // Finding an unknown id throws, while removing one just answers false.
   EXPECT_THROW(QordKdb_FindKdb(7), JexKdb::KdbError);
   EXPECT_FALSE(QordKdb_Remove(7));
   // With no default set, id 0 passes the early return and fails in the lookup instead. This holds
   // as long as no earlier test in the process has registered instance 0.
   EXPECT_FALSE(QordKdb_Remove(0));
}

TEST(QordKdb, NoDatabaseMeansTypeNoneWithoutALogin) {
   auto root = TrevaloTesting::TestAppRoot();
   root->Set("qord/odbc/nodb", "true");
   QordKdb object(0);
   // A login to this data source could not work, so success from SetDBType shows that none was
   // needed.
   object.dsn = "no_such_dsn";
   EXPECT_FALSE(object.IsDatabaseEnabled());
   EXPECT_TRUE(object.SetDBType());
   EXPECT_EQ(object.dbType, DbType::None);
   TrevaloTesting::RemoveTestAppKey("qord/odbc/nodb");
   // The same object changes its answer once the key is gone, so the option is read at each call
   // and not kept.
   EXPECT_TRUE(object.IsDatabaseEnabled());
}

TEST(QordKdb, NextSequencePathFillsTheLastMarker) {
   TrevaloTesting::TestAppRoot();
   QordKdb object(0);
   object.dbType = DbType::None;
   // With no database type the sequence is counted without a server, from 1. Id 4 is the handle
   // that the calls below use.
   object.kdb.CreateSequence(4, "QOR_EVENT_SEQ");
   // The number goes in behind the last "#", which itself stays; the earlier "#" is untouched. The
   // path takes value 1, so the next call on the same sequence gives 2.
   EXPECT_EQ(object.GetNextSequencePath("/a/#/b/#/c", 4), "/a/#/b/#1/c");
   EXPECT_EQ(object.GetNextSequenceValue(4), 2);
   // Sequence 5 was not created, and asking for it throws instead of starting a new one.
   EXPECT_THROW(object.GetNextSequenceValue(5), JexKdb::KdbError);
}

// Each instance has its own write-connection slot on every thread, and the
// time hooks add to the thread's innermost frame.
TEST(QordKdb, ThreadHooksKeepEachInstanceAndThreadApart) {
   // A made-up address will do, since the slot is just stored and compared here and the pointer is
   // not followed.
   auto* connection = reinterpret_cast<JexKdb::KdbWriteConnection*>(0x10);
   QordKdb_SetThreadConnection(3, connection);
   EXPECT_EQ(QordKdb_GetThreadConnection(3), connection);
   EXPECT_EQ(QordKdb_GetThreadConnection(4), nullptr);
   // The new thread finds slot 3 empty while this thread still holds its pointer there.
   std::thread([] { EXPECT_EQ(QordKdb_GetThreadConnection(3), nullptr); }).join();
   // Clears the made-up pointer, so that nothing later on this thread takes it for a connection.
   QordKdb_SetThreadConnection(3, nullptr);
   EXPECT_EQ(QordKdb_GetThreadConnection(3), nullptr);

   QordThreadRecord* record = QordThreadRecord_Get();
   QordKdb_ReportStatementTime(5);  // no frame: nothing to add to
   // The frame pushed last is the innermost, so index 1 receives both times and the outer frame
   // stays at 0.
   record->frames.push_back({"outer"});
   record->frames.push_back({"inner"});
   QordKdb_ReportStatementTime(7);
   QordKdb_ReportCommitTime(11);
   EXPECT_EQ(record->frames[1].statementTimeMs, 7u);
   EXPECT_EQ(record->frames[1].commitTimeMs, 11u);
   EXPECT_EQ(record->frames[0].statementTimeMs, 0u);
   // The record belongs to the thread and outlives the test, so the frames are removed.
   record->frames.clear();
}

// The argument 50 is the fallback. An absent or empty entry gives it silently; a malformed or too
// large one gives it with a warning that names the value.
TEST(QordKdbCredentials, PoolCeilingFromTheRegistry) {
   auto root = TrevaloTesting::TestAppRoot();
   struct Case {
      const char* value;
      int32_t result;
      const char* warning;
   };
   const Case cases[] = {
       {nullptr, 50, nullptr},
       {"", 50, nullptr},
       {"25", 25, nullptr},
       {"12abc", 50, "Registry Item DB 5 value '12abc' has incorrect format"},
       {"99999999999", 50, "Registry Item DB 5 value '99999999999' not in range"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.value == nullptr ? "(absent)" : c.value);
      // An absent key and an empty one are separate cases, so null removes the key instead of
      // setting it to "".
      if (c.value == nullptr) {
         TrevaloTesting::RemoveTestAppKey("registry/DB/key_5");
      } else {
         root->Set("registry/DB/key_5", c.value);
      }
      TrevaloTesting::LogCapture capture;
      EXPECT_EQ(QordKdb_ReadRegistryMaxConnections(50), c.result);
      std::string records = capture.Records();
      if (c.warning != nullptr) {
         EXPECT_NE(records.find(std::string("[warning] ") + c.warning), std::string::npos)
             << records;
      } else {
         EXPECT_EQ(records.find("[warning]"), std::string::npos) << records;
      }
   }
   TrevaloTesting::RemoveTestAppKey("registry/DB/key_5");
}

TEST(QordKdbCredentials, ConfiguredPasswordChoice) {
   TrevaloTesting::TestAppRoot();
   // With no configured password the stored one is used.
   EXPECT_EQ(QordKdb_ChoosePassword("", "stored"), "stored");
   // Too long for a login's buffer: refused with an error, never logged.
   std::string tooLong(255, 'q');
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ(QordKdb_ChoosePassword(tooLong, "stored"), "stored");
   EXPECT_NE(capture.Records().find("[error] [QordKdb] The password of qord.odbc.password is too "
                                    "long"),
             std::string::npos);
   // Four letters in a row would also show up if just a cut-off piece of the password were logged.
   EXPECT_EQ(capture.Records().find("qqqq"), std::string::npos);
}

TEST(QordKdbCredentials, SettingsAndResets) {
   auto root = TrevaloTesting::TestAppRoot();
   QordKdb object(0);
   // The right digits in the wrong type: a string is refused, and the check below shows that
   // nothing was written before the exception.
   Fundix::Ref<Morvik::Any> text(new Morvik::Primitive<std::string>("40"));
   EXPECT_THROW(object.OnSettingChanged("Plenarch.MaxDBConnection", text.Get()),
                Fundix::TypeMismatchException);
   EXPECT_FALSE(root->HasValue("registry/DB/key_5"));

   Fundix::Ref<Morvik::Any> number(new Morvik::Primitive<int>(40));
   // The change reaches the live pool and is stored as text under key_5, while the object's own
   // maxConnections keeps 50.
   object.OnSettingChanged("Plenarch.MaxDBConnection", number.Get());
   EXPECT_EQ(object.kdb.GetMaxConnections(), 40);
   EXPECT_EQ(object.maxConnections, 50);
   std::string stored;
   root->Get("registry/DB/key_5", stored);
   EXPECT_EQ(stored, "40");
   TrevaloTesting::RemoveTestAppKey("registry/DB/key_5");
   // An unknown setting name is ignored. The key was removed just before, so a wrong write would
   // show.
   object.OnSettingChanged("Plenarch.Other", number.Get());
   EXPECT_FALSE(root->HasValue("registry/DB/key_5"));

   TrevaloTesting::LogCapture capture;
   // Without a name the reset fails before key_2 is touched.
   EXPECT_EQ(QordKdb_ResetDBUser(nullptr), 1);
   EXPECT_FALSE(root->HasValue("registry/DB/key_2"));
   EXPECT_NE(capture.Records().find("[error] Reset DB user failed: no new user name provided.\n"),
             std::string::npos);
   // The test configuration has no file to save to.
   EXPECT_EQ(QordKdb_ResetDBUser("bob"), 1);
   EXPECT_NE(capture.Records().find("[error] Reset DB user failed: could not write to registry.\n"),
             std::string::npos);
   // Cleared whether or not the failed save left the new name in memory.
   TrevaloTesting::RemoveTestAppKey("registry/DB/key_2");
}

// A munged password is unmunged for each login; one that is not of the
// munged form gives no password at all.
TEST(QordKdbCredentials, StoredPasswordsDecryptForTheLogin) {
   TrevaloTesting::TestAppRoot();
   QordKdb object(0);
   char buffer[QordKdb::kPasswordCapacity];
   // The munged text is what the object keeps; DecryptPassword turns it back into the plain one in
   // the caller's buffer, here with the semicolon intact.
   object.SetCredentials("dsn", "user", Qor_MungePassword("s3cret;pw"), 10);
   ASSERT_TRUE(object.DecryptPassword(buffer, sizeof buffer));
   EXPECT_STREQ(buffer, "s3cret;pw");
   // An empty password is valid and counts as success, unlike the malformed one below.
   object.password = "";
   EXPECT_TRUE(object.DecryptPassword(buffer, sizeof buffer));
   EXPECT_STREQ(buffer, "");
   // The call fails, yet the buffer still holds a terminated empty string, not the raw "abc".
   object.password = "abc";
   EXPECT_FALSE(object.DecryptPassword(buffer, sizeof buffer));
   EXPECT_STREQ(buffer, "");
}

}  // namespace
