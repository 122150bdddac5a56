// The owner of ODBC handles on the scripted driver.
#include "kdb/odbcHandle.h"

#include <gtest/gtest.h>

#include <utility>

#include "testing/kdb/fakeOdbc.h"

namespace {

using JexKdb::OdbcHandle;
using TrevaloTesting::FakeOdbc;

// Each handle is freed exactly once, by whichever owner holds it last; a
// logged-in connection is disconnected first; a handle given up is left to
// its parent.
TEST(OdbcHandle, FreesItsHandleOnceWhereverItEnds) {
   FakeOdbc fake;
   {
      OdbcHandle env;
      ASSERT_TRUE(env.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE));
      OdbcHandle dbc;
      ASSERT_TRUE(dbc.Allocate(SQL_HANDLE_DBC, env.Get()));
      dbc.SetConnected();

      OdbcHandle moved(std::move(dbc));
      EXPECT_TRUE(dbc.IsNull());
      OdbcHandle other;
      ASSERT_TRUE(other.Allocate(SQL_HANDLE_DBC, env.Get()));
      swap(moved, other);  // the logged-in one is now other
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 2u);
      moved.Reset();
      EXPECT_EQ(fake.Count("Disconnect"), 0u);
      other = OdbcHandle();  // a move assignment frees what was held
      EXPECT_EQ(fake.Count("Disconnect"), 1u);
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_DBC), 0u);

      OdbcHandle statementParent;
      ASSERT_TRUE(statementParent.Allocate(SQL_HANDLE_DBC, env.Get()));
      OdbcHandle statement;
      ASSERT_TRUE(statement.Allocate(SQL_HANDLE_STMT, statementParent.Get()));
      statement.Abandon();
      EXPECT_TRUE(statement.IsNull());
      EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_STMT), 1u);
   }
   EXPECT_EQ(fake.LiveHandles(SQL_HANDLE_ENV) + fake.LiveHandles(SQL_HANDLE_DBC), 0u);
   EXPECT_EQ(fake.Count("FreeHandle ENV"), 1u);
   EXPECT_EQ(fake.misuse, 0);

   // A refused allocation holds nothing.
   OdbcHandle orphan;
   EXPECT_FALSE(orphan.Allocate(SQL_HANDLE_STMT, SQL_NULL_HANDLE));
   EXPECT_TRUE(orphan.IsNull());
   fake.misuse = 0;
}

}  // namespace
