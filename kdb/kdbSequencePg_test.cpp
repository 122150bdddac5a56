// Sequences against PostgreSQL: the layer hands out what nextval in psql
// would, a block of the increment at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "testing/kdb/kdbHarness.h"
#include "testing/pg/pgClient.h"
#include "testing/pg/pgEnv.h"

namespace {

using JexKdb::Kdb;

class KdbSequencePg : public ::testing::Test {
protected:
   void SetUp() override {
      env = Trevalo::Testing::LoadPgEnv();
      kdb = new Kdb();
      TrevaloTesting::SetThreadHooks(*kdb);
      kdb->Init(env.dsn, env.user, TrevaloTesting::Password(env.password), 1, 4, 30, 100);
      // Unquoted, so the database keeps it in lower case.
      name = "KDBSEQ_" + std::to_string(getpid());
   }
   void TearDown() override {
      if (created) {
         Psql("DROP SEQUENCE " + name);
      }
      kdb->Terminate();
   }

   // psql's answer to sql, as another client of the cluster.
   std::string Psql(const std::string& sql) {
      return Trevalo::Testing::Psql(env, sql);
   }
   std::vector<int32_t> Take(int count) {
      std::vector<int32_t> values;
      for (int i = 0; i < count; ++i) {
         values.push_back(kdb->GetNextSequenceValue(1));
      }
      return values;
   }
   static std::vector<int32_t> Range(int32_t first, int32_t last) {
      std::vector<int32_t> values;
      for (int32_t v = first; v <= last; ++v) {
         values.push_back(v);
      }
      return values;
   }

   Trevalo::Testing::PgEnv env;
   Fundix::Ref<Kdb> kdb;
   std::string name;
   bool created = false;
};

TEST_F(KdbSequencePg, HandsOutTheValuesOfNextvalInBlocks) {
   Psql("CREATE SEQUENCE " + name + " START WITH 41 INCREMENT BY 20");
   created = true;
   kdb->CreateSequence(1, name);
   EXPECT_EQ(Take(20), Range(41, 60));
   // One nextval reserved the whole block: psql gets the next one.
   EXPECT_EQ(Psql("SELECT nextval('" + name + "')"), "61");
   EXPECT_EQ(Take(20), Range(81, 100));
   EXPECT_EQ(Psql("SELECT last_value FROM " + name), "81");
}

TEST_F(KdbSequencePg, UnknownSequencesAreNotDefined) {
   try {
      kdb->CreateSequence(1, name);
      FAIL() << "a sequence that does not exist was created";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -7);
      EXPECT_EQ(e.GetMessage(), "Sequence " + name + " is not defined on the database");
   }
   // The fixture's sequences, written in capitals, are found.
   kdb->CreateSequence(2, "QOR_ENTITY_SEQ");
   int32_t first = kdb->GetNextSequenceValue(2);
   EXPECT_EQ(kdb->GetNextSequenceValue(2), first + 1);
}

// Several sequences at once: their increments are read together, each
// hands out its own blocks; a sequence the database lacks raises in its
// turn, after the ones before it and before the ones after it.
TEST_F(KdbSequencePg, SequencesMadeTogetherReadTheirIncrementsAtOnce) {
   Psql("CREATE SEQUENCE " + name + " START WITH 7 INCREMENT BY 3");
   created = true;
   try {
      kdb->CreateSequences(
         {{1, name}, {2, "QOR_ENTITY_SEQ"}, {3, name + "_MISSING"}, {5, "QOR_TAG_SEQ"}});
      FAIL() << "a sequence that does not exist was created";
   } catch (const JexKdb::KdbError& e) {
      EXPECT_EQ(e.GetCode(), -7);
      EXPECT_EQ(e.GetMessage(), "Sequence " + name + "_MISSING is not defined on the database");
   }
   EXPECT_EQ(Take(3), Range(7, 9));
   EXPECT_EQ(Psql("SELECT nextval('" + name + "')"), "10");
   int32_t first = kdb->GetNextSequenceValue(2);
   EXPECT_EQ(kdb->GetNextSequenceValue(2), first + 1);
   for (int32_t id : {3, 5}) {
      try {
         kdb->FindSequence(id);
         ADD_FAILURE() << id << " was made";
      } catch (const JexKdb::KdbError& e) {
         EXPECT_EQ(e.GetCode(), -3);
      }
   }
}

}  // namespace
