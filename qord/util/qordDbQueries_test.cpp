// The named-query catalogue: its size per database type, the lookups the
// front end relies on, and the fillers of caller-filled placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "qord/util/qordDbQueries.h"
#include "testing/logCapture.h"

namespace {

using JexKdb::DbType;
using JexKdb::KdbError;

constexpr DbType kTypes[] = {DbType::Oracle, DbType::MsSql, DbType::Db2,
                             DbType::PostgreSql, DbType::Other, DbType::None};

bool Resolves(const std::string& name, DbType type) {
   try {
      gQordDbQueries.GetSQL(name, type);
      return true;
   } catch (const KdbError& e) {
      EXPECT_EQ(e.GetCode(), -6);
      return false;
   }
}

class QordDbQueriesTest : public ::testing::Test {
protected:
   void SetUp() override { JexKdb::FetchKdbLogger(); }
};

TEST_F(QordDbQueriesTest, HoldsTheCatalogueOfEveryDatabaseType) {
   const auto& sets = gQordDbQueries.GetSets();
   EXPECT_EQ(sets.size(), 251u);
   size_t defaults = 0;
   std::map<DbType, size_t> typed;
   // Texts registered for a name: (all types, oracle, mssql, PostgreSQL).
   std::map<std::tuple<bool, bool, bool, bool>, size_t> kinds;
   for (const auto& [name, set] : sets) {
      bool all = !set->defaultSql.empty();
      defaults += all;
      std::map<DbType, bool> has;
      for (const auto& text : set->typedSql) {
         ++typed[text.type];
         has[text.type] = true;
      }
      ++kinds[{all, has[DbType::Oracle], has[DbType::MsSql], has[DbType::PostgreSql]}];
   }
   EXPECT_EQ(defaults, 194u);
   EXPECT_EQ(typed, (std::map<DbType, size_t>{
                       {DbType::Oracle, 55}, {DbType::MsSql, 110}, {DbType::PostgreSql, 50}}));
   EXPECT_EQ(kinds, (std::map<std::tuple<bool, bool, bool, bool>, size_t>{
                       {{true, false, false, false}, 140},
                       {{true, false, true, false}, 50},
                       {{true, true, true, false}, 4},
                       {{false, true, true, true}, 49},
                       {{false, true, true, false}, 2},
                       {{false, false, true, false}, 5},
                       {{false, false, false, true}, 1}}));

   std::map<DbType, size_t> resolving;
   for (const auto& [name, set] : sets) {
      for (DbType type : kTypes) {
         resolving[type] += Resolves(name, type);
      }
   }
   EXPECT_EQ(resolving, (std::map<DbType, size_t>{{DbType::Oracle, 245},
                                                  {DbType::MsSql, 250},
                                                  {DbType::Db2, 194},
                                                  {DbType::PostgreSql, 244},
                                                  {DbType::Other, 194},
                                                  {DbType::None, 194}}));
}

TEST_F(QordDbQueriesTest, ResolvesTheFrontEndsQueriesOnlyWhereTheyExist) {
   const struct {
      const char* name;
      std::map<DbType, const char*> texts;  // the types it resolves on
   } cases[] = {
      {"getDBEdition",
       {{DbType::Oracle, "SELECT count(1) from v$version WHERE banner like '%Express Edition%'"},
        {DbType::MsSql, "SELECT serverproperty('Edition')"}}},
      {"querySchemaName", {{DbType::MsSql, "select schema_name()"}}},
      {"FindSchemaName", {{DbType::MsSql, "select schema_name()"}}},
      {"purgeStats1", {{DbType::PostgreSql, "BEGIN; select purge_stat1_proc(); END;"}}},
      {"purgeStats2",
       {{DbType::Oracle, "BEGIN purge_stat2_proc(); END;"},
        {DbType::MsSql, "purge_stat2_proc"},
        {DbType::PostgreSql, "BEGIN; select purge_stat2_proc(); END;"}}},
      {"purgeStats3",
       {{DbType::Oracle, "BEGIN purge_stat3_proc(); END;"},
        {DbType::MsSql, "purge_stat3_proc"},
        {DbType::PostgreSql, "BEGIN; select purge_stat3_proc(); END;"}}},
      {"insertStats",
       {{DbType::Oracle, "BEGIN load_stats_proc(?, ?, ?, ?, ?, ?, ?); END;"},
        {DbType::MsSql, "{ call load_stats_proc(?, ?, ?, ?, ?, ?, ?) }"},
        {DbType::PostgreSql, "BEGIN; select load_stats_proc(?, ?, ?, ?, ?, ?, ?); END;"}}},
   };
   for (const auto& c : cases) {
      for (DbType type : kTypes) {
         SCOPED_TRACE(std::string(c.name) + " " + JexKdb::Kdb::GetDbTypeName(type));
         auto expected = c.texts.find(type);
         if (expected != c.texts.end()) {
            EXPECT_EQ(gQordDbQueries.GetSQL(c.name, type), expected->second);
         } else {
            EXPECT_FALSE(Resolves(c.name, type));
         }
      }
   }
   // A dialect text where one exists, the text for all types elsewhere.
   for (DbType type : kTypes) {
      EXPECT_EQ(gQordDbQueries.GetSQL("deleteVmDsSpaceValues", type),
                type == DbType::MsSql ? "DELETE FROM QOR_VM_DS_SPACE WITH (ROWLOCK) WHERE VM_ID = ?"
                                      : "DELETE FROM QOR_VM_DS_SPACE WHERE VM_ID = ?");
   }
   // Texts for all types only answer every type code alike.
   for (int code : {-1, 0, 1, 2, 3, 4, 5, 6, 100}) {
      DbType type = static_cast<DbType>(code);
      EXPECT_EQ(gQordDbQueries.GetSQL("FindDvsByName", type), "select ID from QOR_DVS where NAME = ?");
      EXPECT_EQ(gQordDbQueries.GetSQL("queryDBUpgradeTime", type),
                "SELECT VALUE FROM QOR_PARAMETER WHERE NAME = 'Plenarch.DBUpgradeTime'");
   }
}

TEST_F(QordDbQueriesTest, MissingTextsFailWithCodeMinus6) {
   TrevaloTesting::LogCapture capture;
   try {
      gQordDbQueries.GetSQL("querySchemaName", DbType::PostgreSql);
      FAIL() << "no PostgreSQL text expected";
   } catch (const KdbError& e) {
      EXPECT_EQ(e.GetCode(), -6);
      EXPECT_EQ(e.GetMessage(),
                "SQL querySchemaName for database PostgreSQL is not defined in the SQLList");
   }
   EXPECT_NE(capture.Records().find("[error] [KdbSQLList::KdbSQLSet::GetSQL] DB PostgreSQL missing "
                                    "SQL statement querySchemaName"),
             std::string::npos)
      << capture.Records();
   std::string before = capture.Records();
   EXPECT_FALSE(Resolves("queryschemaname", DbType::MsSql));  // case matters
   EXPECT_EQ(capture.Records(), before);
}

// Every dialect of a name takes the same parameters, so a caller binds them
// alike whatever the database; one procedure call takes none on
// PostgreSQL.
TEST_F(QordDbQueriesTest, DialectsOfANameTakeTheSameMarkers) {
   for (const auto& [name, set] : gQordDbQueries.GetSets()) {
      std::vector<std::string> texts;
      if (!set->defaultSql.empty()) {
         texts.push_back(set->defaultSql);
      }
      for (const auto& typed : set->typedSql) {
         texts.push_back(typed.sql);
      }
      std::vector<long> markers;
      for (const auto& text : texts) {
         markers.push_back(std::count(text.begin(), text.end(), '?'));
      }
      if (name == "plenResourceInsertStats") {
         EXPECT_EQ(markers, (std::vector<long>{6, 6, 0}));
         continue;
      }
      EXPECT_EQ(std::count(markers.begin(), markers.end(), markers.front()),
                static_cast<long>(markers.size()))
         << name;
   }
   EXPECT_EQ(std::count(gQordDbQueries.GetSQL("UpdateOrInsertIntoBulletin", DbType::PostgreSql).begin(),
                        gQordDbQueries.GetSQL("UpdateOrInsertIntoBulletin", DbType::PostgreSql).end(),
                        '?'),
             15);
}

TEST_F(QordDbQueriesTest, PlaceholdersAreFilledWithIntegersOnly) {
   const std::string& ex = gQordDbQueries.GetSQL("queryStatsEx2", DbType::MsSql);
   std::string filled = QordDbQueries_FillIdList(ex, {3, -4, 1234567890123});
   EXPECT_NE(filled.find("SC.ENTITY_ID IN (3, -4, 1234567890123)"), std::string::npos) << filled;
   EXPECT_EQ(filled.find("%1"), std::string::npos);
   EXPECT_NE(QordDbQueries_FillIdList(ex, {}).find("SC.ENTITY_ID IN (NULL)"), std::string::npos);

   EXPECT_EQ(QordDbQueries_FillPartition(gQordDbQueries.GetSQL("truncateStatsPartition",
                                                              DbType::MsSql),
                                         7),
             "TRUNCATE TABLE QOR_HIST_STAT1_7");
   EXPECT_EQ(QordDbQueries_FillPartition(gQordDbQueries.GetSQL("updateOptimizerForStatsPartition",
                                                              DbType::Oracle),
                                         12),
             "BEGIN dbms_stats.gather_table_stats(null, 'qor_hist_stat1_12'); END;");
   EXPECT_EQ(QordDbQueries_FillPartition(gQordDbQueries.GetSQL("updateOptimizerForStatsPartition",
                                                              DbType::PostgreSql),
                                         3),
             "vacuum (analyze) qor_hist_stat1_3");
}

}  // namespace
