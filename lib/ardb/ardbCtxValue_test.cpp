#include "lib/ardb/ardbCtxValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "testing/baseLogCapture.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::Database;
using ArdbTesting::Read;
using ArdbTesting::SchemaEntry;
using ArdbTesting::SetPaths;
using ArdbTesting::Tuples;

const std::vector<SchemaEntry> kSchema = {
    {"/a/", ARDB_TYPE_NODE},
    {"/a/b/", ARDB_TYPE_TEXT},
    {"/a/c/", ARDB_TYPE_TEXT},
    {"/a/n/", ARDB_TYPE_INTEGER, "0"},
    {"/a/flag/", ARDB_TYPE_BOOLEAN, "1"},
    {"/a/bin/", ARDB_TYPE_BINARY},
    {"/a/#/", ARDB_TYPE_NODE},
    {"/a/#/v/", ARDB_TYPE_TEXT},
    {"/a/#/b/", ARDB_TYPE_NODE},
    {"/a/#/b/#/", ARDB_TYPE_TEXT},
    {"/o/", ARDB_TYPE_NODE},
    {"/o/sel/", ARDB_TYPE_SELECTOR},
    {"/o/sel/p/", ARDB_TYPE_NODE},
    {"/o/sel/p/v/", ARDB_TYPE_TEXT, "p-default"},
    {"/o/sel/q/", ARDB_TYPE_NODE},
    {"/r/", ARDB_TYPE_NODE},
    {"/r/ref/", ARDB_TYPE_XREF, nullptr, "/a/"},
    {"/r/loop/", ARDB_TYPE_NODE},
    {"/r/loop/x/", ARDB_TYPE_XREF, nullptr, "/r/loop/y/"},
    {"/r/loop/y/", ARDB_TYPE_XREF, nullptr, "/r/loop/x/"},
    {"/w/", ARDB_TYPE_NODE},
    {"/w/arr/", ARDB_TYPE_NODE},
    {"/w/arr/#/", ARDB_TYPE_NODE},
    {"/w/arr/#/v/", ARDB_TYPE_TEXT},
    {"/w/s/", ARDB_TYPE_SELECTOR},
    {"/w/s/p/", ARDB_TYPE_NODE},
    {"/w/s/p/v/", ARDB_TYPE_TEXT},
    {"/w/s/q/", ARDB_TYPE_NODE},
    {"/w/s/q/v/", ARDB_TYPE_TEXT},
    {"/w/t/", ARDB_TYPE_TEXT},
};

// A context on a database with the test schema and a few values.
class ArdbValues : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(Ardb_Set(context, "/a/b/", "12abc"), ARDB_OK);
      ASSERT_EQ(Ardb_Set(context, "/a/#1/v/", "one"), ARDB_OK);
      ASSERT_EQ(Ardb_Set(context, "/a/#1/b/#2/", "deep"), ARDB_OK);
   }

   Database db{kSchema};
   Context context{db};
};

struct Outcome {
   int32_t result;
   std::string value;
   bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
   return out << outcome.result << " \"" << outcome.value << "\"";
}

Outcome Get(ArdbCtx* context, const char* path) {
   char* value = nullptr;
   int32_t result = Ardb_Get(context, nullptr, path, &value);
   Outcome outcome{result, value == nullptr ? "(null)" : value};
   free(value);
   return outcome;
}

TEST_F(ArdbValues, ReadsSetsAndTests) {
   TrevaloTesting::BaseLogCapture log;
   char buffer[8];
   const struct {
      const char* name;
      std::function<Outcome(ArdbCtx*)> operation;
      Outcome expected;
   } cases[] = {
       {"a schema default", [](ArdbCtx* c) { return Get(c, "/a/n/"); }, {1, "0"}},
       {"an unset inner node", [](ArdbCtx* c) { return Get(c, "/a/"); }, {0, "(null)"}},
       {"an explicit value", [](ArdbCtx* c) { return Get(c, "/a/b/"); }, {0, "12abc"}},
       {"relative to the current path",
        [](ArdbCtx* c) {
           Ardb_SetCurrentPath(c, "/a/#1/");
           Outcome outcome = Get(c, "v");
           Ardb_SetCurrentPath(c, "/");
           return outcome;
        },
        {0, "one"}},
       {"a buffer without room for the terminator",
        [&](ArdbCtx* c) {
           return Outcome{Ardb_GetWithLength(c, "/a/b/", buffer, 5), ""};  // "12abc"
        },
        {ARDB_E_BUFFER_TOO_SMALL, ""}},
       {"a buffer that fits",
        [&](ArdbCtx* c) {
           return Outcome{Ardb_GetWithLength(c, "/a/b/", buffer, 6), buffer};
        },
        {0, "12abc"}},
       {"size 0 copies nothing",
        [&](ArdbCtx* c) {
           strcpy(buffer, "keep");
           return Outcome{Ardb_GetWithLength(c, "/a/n/", buffer, 0), buffer};
        },
        {1, "keep"}},
       {"a copy request through the buffer form",
        [&](ArdbCtx* c) {
           return Outcome{Ardb_GetWithLength(c, "/a/b/", buffer, -1), ""};
        },
        {ARDB_E_INVALID_ARGUMENT, ""}},
       {"a path without schema",
        [](ArdbCtx* c) { return Get(c, "/a/zz/"); },
        {ARDB_E_NO_SCHEMA_PATH, "(null)"}},
       {"a path too long after joining",
        [](ArdbCtx* c) { return Get(c, std::string(260, 'x').c_str()); },
        {ARDB_E_INVALID_PATH, "(null)"}},
       {"through a cross reference", [](ArdbCtx* c) { return Get(c, "/r/ref/b/"); }, {0, "12abc"}},
       {"a cross reference read back as an absolute path",
        [](ArdbCtx* c) {
           Ardb_Set(c, "/db/connection/#1/type/", "sub");
           Ardb_Set(c, "/db/connection/#1/type/sub/mountState/new/",
                    "/db/connection/#1/type/sub/mountState/req/#3/");
           return Get(c, "/db/connection/#1/type/sub/mountState/new/");
        },
        {0, "/db/connection/#1/type/sub/mountState/req/#3/"}},
       {"through a cross reference held in a value",
        [](ArdbCtx* c) {
           Ardb_Set(c, "/db/connection/#1/type/sub/mountState/req/#3/status/", "done");
           return Get(c, "/db/connection/#1/type/sub/mountState/new/status/");
        },
        {0, "done"}},
       {"a cross-reference loop",
        [](ArdbCtx* c) { return Get(c, "/r/loop/x/"); },
        {ARDB_E_CIRCULAR_XREF, "(null)"}},
       {"a null cross reference",
        [](ArdbCtx* c) { return Get(c, "/db/connection/#1/rmtDb/info/cmdEnabled/"); },
        {ARDB_E_NULL_XREF, "(null)"}},
       {"a branch the selector does not choose",
        [](ArdbCtx* c) { return Get(c, "/o/sel/p/v/"); },
        {ARDB_E_ONE_OF_VIOLATED, "(null)"}},
       {"the branch the selector chooses",
        [](ArdbCtx* c) {
           Ardb_Set(c, "/o/sel/", "p");
           return Get(c, "/o/sel/p/v/");
        },
        {1, "p-default"}},
       {"test-equal of null against the empty text",
        [](ArdbCtx* c) {
           return Outcome{Ardb_TestEqual(c, "/a/c/", ""), ""};
        },
        {0, ""}},
       {"test-equal of different texts",
        [](ArdbCtx* c) {
           return Outcome{Ardb_TestEqual(c, "/a/b/", "12"), ""};
        },
        {1, ""}},
       {"is-unset of a value",
        [](ArdbCtx* c) {
           return Outcome{Ardb_IsUnset(c, "/a/b/"), ""};
        },
        {0, ""}},
       {"is-unset of a default",
        [](ArdbCtx* c) {
           return Outcome{Ardb_IsUnset(c, "/a/n/"), ""};
        },
        {1, ""}},
       {"is-unset of an element with values below",
        [](ArdbCtx* c) {
           return Outcome{Ardb_IsUnset(c, "/a/#1/"), ""};
        },
        {0, ""}},
       {"is-unset of a missing element",
        [](ArdbCtx* c) {
           return Outcome{Ardb_IsUnset(c, "/a/#5/"), ""};
        },
        {1, ""}},
       {"a value of the wrong type",
        [](ArdbCtx* c) {
           return Outcome{Ardb_Set(c, "/a/n/", "x1"), Read(c, "/a/n/")};
        },
        {ARDB_E_TYPE_MISMATCH, "0"}},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.operation(context), c.expected) << c.name;
   }
   EXPECT_TRUE(log.Contains("ArdbCtxGet: Failed to get /a/zz/ (Schema path not found)"));
   EXPECT_TRUE(log.Contains("ArdbCtxGet: Failed to get /a/b/ (The supplied buffer is too small)"));
   EXPECT_TRUE(log.Contains("ArdbCtxCheckOneof: One-of: /o/sel/ p []"));
   EXPECT_FALSE(log.Contains("Failed to get /o/sel/p/v/"));  // one-of failures are not logged
   EXPECT_TRUE(log.Contains("Ardb_Set: Failed to set /a/n/ to x1 (Type mismatch)"));
   EXPECT_TRUE(log.Contains("ArdbCtxSetInternal: Failed to set /a/n/ to x1 (Type mismatch)"));
}

// A derived entry without a value reads the entry it was derived from, step
// by step: a derivation that leads back to itself ends like a
// cross-reference loop, with the stack as it was.
TEST_F(ArdbValues, DerivedReadsFollowTheirSourceAndStopAtALoop) {
   TrevaloTesting::BaseLogCapture log;
   auto addDerived = [&](const char* path, const char* source, const char* root) {
      ArdbSchemaInfo info{};
      info.permissions = 7;
      info.type = ARDB_TYPE_TEXT;
      info.derivationSource = source;
      info.derivationRoot = root;
      return ArdbDbAddSchema(db, path, &info);
   };
   ASSERT_EQ(addDerived("/a/self/", ".", "."), ARDB_OK);
   ASSERT_EQ(addDerived("/a/p/", "../q/", "../p/"), ARDB_OK);
   ASSERT_EQ(addDerived("/a/q/", "../p/", "../q/"), ARDB_OK);
   ASSERT_EQ(addDerived("/a/fromB/", "../b/", "../fromB/"), ARDB_OK);
   const char* mountState = "/db/connection/#1/type/sub/mountState/";
   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/type/", "sub"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, (std::string(mountState) + "val/path/#1/local/").c_str(), "/m/"),
             ARDB_OK);
   const struct {
      std::string path;
      Outcome expected;
   } cases[] = {
       {"/a/self/", {ARDB_E_CIRCULAR_XREF, "(null)"}},
       {"/a/p/", {ARDB_E_CIRCULAR_XREF, "(null)"}},
       {"/a/fromB/", {1, "12abc"}},
       // The declared request subtree reads through to the mount state.
       {std::string(mountState) + "req/#2/val/path/#1/local/", {1, "/m/"}},
       {std::string(mountState) + "req/#2/val/path/#1/present/", {1, "1"}},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Get(context, c.path.c_str()), c.expected) << c.path;
   }
   // Inside a transaction too, where each step records the read.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   EXPECT_EQ(Get(context, "/a/q/"), (Outcome{ARDB_E_CIRCULAR_XREF, "(null)"}));
   EXPECT_EQ(Get(context, "/a/fromB/"), (Outcome{1, "12abc"}));
   EXPECT_EQ(Ardb_EndTransaction(context, false), ARDB_OK);
   EXPECT_TRUE(log.Contains("ArdbCtxGet: Failed to get /a/self/ (Circular cross reference)"));
}

TEST_F(ArdbValues, Numbers) {
   const struct {
      const char* text;
      int32_t intResult;
      int32_t intValue;
      int32_t longResult;
      int64_t longValue;
   } cases[] = {
       {"-14", 0, -14, 0, -14},
       {"4294967295", 0, -1, 0, 4294967295},  // unsigned values keep their low 32 bits
       {"4294967296", ARDB_E_TYPE_MISMATCH, 7, 0, 4294967296},
       {"-2147483648", 0, INT32_MIN, 0, INT32_MIN},
       {"-2147483649", ARDB_E_TYPE_MISMATCH, 7, 0, -2147483649},
       {"12abc", 0, 12, 0, 12},
       {" 5", 0, 5, 0, 5},
       {"abc", ARDB_E_TYPE_MISMATCH, 7, ARDB_E_TYPE_MISMATCH, 7},
       {"", ARDB_E_TYPE_MISMATCH, 7, ARDB_E_TYPE_MISMATCH, 7},
   };
   for (const auto& c : cases) {
      ASSERT_EQ(Ardb_Set(context, "/a/b/", c.text), ARDB_OK);
      int32_t number = 7;
      EXPECT_EQ(Ardb_GetInt(context, "/a/b/", &number), c.intResult) << c.text;
      EXPECT_EQ(number, c.intValue) << c.text;
      int64_t wide = 7;
      EXPECT_EQ(Ardb_GetLong(context, "/a/b/", &wide), c.longResult) << c.text;
      EXPECT_EQ(wide, c.longValue) << c.text;
   }
   // Writing numbers and flags, and reading flags (a failure leaves the
   // flag as it was).
   EXPECT_EQ(Ardb_SetLong(context, "/a/n/", -9000000000), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/n/"), "-9000000000");
   EXPECT_EQ(Ardb_SetInt(context, "/a/n/", -3), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/n/"), "-3");
   uint8_t flag = 9;
   Ardb_GetBool(context, "/a/flag/", &flag);
   EXPECT_EQ(flag, 1);
   EXPECT_EQ(Ardb_SetBool(context, "/a/flag/", 0), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/flag/"), "0");
   Ardb_GetBool(context, "/a/flag/", &flag);
   EXPECT_EQ(flag, 0);
   flag = 9;
   Ardb_GetBool(context, "/a/c/", &flag);
   EXPECT_EQ(flag, 9);
   // Base64 with padding, and bytes the binary type takes.
   const unsigned char bytes[] = {0xfb, 0xff, 0x00, 'a'};
   EXPECT_EQ(Ardb_SetBase64(context, "/a/bin/", bytes, sizeof bytes), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/bin/"), "+/8AYQ==");
   EXPECT_EQ(Ardb_SetBase64(context, "/a/bin/", bytes, 0), ARDB_OK);
   EXPECT_EQ(Read(context, "/a/bin/"), "(null)");
}

TEST_F(ArdbValues, SetIfModified) {
   const struct {
      const char* path;
      const char* value;
      uint8_t changed;
      const char* after;
   } cases[] = {
       {"/a/b/", "12abc", 0, "12abc"},  // the same explicit text
       {"/a/b/", "other", 1, "other"},
       {"/a/n/", "0", 1, "0"},  // the default's text still makes the value explicit
       {"/a/n/", "0", 0, "0"},
   };
   for (const auto& c : cases) {
      uint8_t changed = 9;
      EXPECT_EQ(Ardb_SetIfModified(context, c.path, c.value, &changed), ARDB_OK) << c.path;
      EXPECT_EQ(changed, c.changed) << c.path << " " << c.value;
      EXPECT_EQ(Read(context, c.path), c.after);
   }
   EXPECT_EQ(Ardb_IsUnset(context, "/a/n/"), 0);
   uint8_t changed = 9;
   EXPECT_EQ(Ardb_SetIfModified(context, "/a/n/", "x", &changed), ARDB_E_TYPE_MISMATCH);
   EXPECT_EQ(changed, 0);
}

TEST_F(ArdbValues, UnsetRemovesTheSubtreeWithItsElements) {
   Context watcher(db);
   ArdbDbHooks hooks{};
   static std::vector<std::string> list;
   list.clear();
   hooks.AuthorizeUpdates = [](ArdbDbHooks*, const char*, uint64_t*, ArdbUpdate* first) {
      for (ArdbUpdate* update = first; update != nullptr; update = update->nextAddress) {
         list.push_back(std::to_string(update->action) + " " + update->pathAddress);
      }
      return int32_t{ARDB_OK};
   };
   ASSERT_EQ(Ardb_Set(context, "/a/c/", "c"), ARDB_OK);
   db->hooks = &hooks;
   EXPECT_EQ(Ardb_Unset(context, "/a/"), ARDB_OK);
   db->hooks = nullptr;
   // Plain paths are marked unset, elements go with everything below them.
   EXPECT_EQ(list, (std::vector<std::string>{"2 /a/#1/v/", "2 /a/b/", "2 /a/c/", "2 /a/#1/",
                                             "2 /a/#1/b/#2/"}));
   EXPECT_TRUE(SetPaths(db, "/a/").empty());
   EXPECT_EQ(Tuples(db, "/a/#1/").size(), 0u);
   EXPECT_EQ(Ardb_IsUnset(context, "/a/#1/"), 1);
   EXPECT_EQ(Read(context, "/a/b/"), "(null)");
   // An unset of a path without a value has nothing to do.
   EXPECT_EQ(Ardb_Unset(context, "/a/b/"), ARDB_OK);
}

TEST_F(ArdbValues, ChoosingAnotherChildUnsetsTheOldBranch) {
   Context other(db);
   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/type/", "pub"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/type/pub/mountState/val/path/#1/local/", "/x/"),
             ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/user/", "u"), ARDB_OK);
   // A branch that is not chosen cannot be written.
   EXPECT_EQ(Ardb_Set(context, "/db/connection/#1/type/sub/mountState/val/path/#1/local/", "/y/"),
             ARDB_E_ONE_OF_VIOLATED);
   // The same choice again keeps the branch.
   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/type/", "pub"), ARDB_OK);
   EXPECT_EQ(Read(other, "/db/connection/#1/type/pub/mountState/val/path/#1/local/"), "/x/");

   ASSERT_EQ(Ardb_Set(context, "/db/connection/#1/type/", "sub"), ARDB_OK);
   EXPECT_EQ(SetPaths(db, "/db/connection/#1/"),
             (std::vector<std::string>{"/db/connection/#1/type/", "/db/connection/#1/user/"}));
   EXPECT_EQ(Read(other, "/db/connection/#1/type/"), "sub");
   EXPECT_EQ(Ardb_Set(context, "/db/connection/#1/type/sub/mountState/val/path/#1/local/", "/y/"),
             ARDB_OK);
   EXPECT_EQ(Ardb_Set(context, "/db/connection/#1/type/", "neither"), ARDB_E_TYPE_MISMATCH);
}

TEST_F(ArdbValues, NewArrayIndexNamesAFreeElement) {
   db->record->nextElement = 9;
   ASSERT_EQ(Ardb_SetCurrentPath(context, "/db/connection/"), ARDB_OK);
   char element[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(Ardb_NewArrayIndex(context, "/db/connection/#", element), 1);
   EXPECT_STREQ(element, "#a/");
   // Only named: nothing exists yet, and the counter moves on.
   EXPECT_EQ(Ardb_IsUnset(context, "#a/"), 1);
   // Elements that exist, or that the transaction sets, are passed over.
   ASSERT_EQ(Ardb_Set(context, "#c/user/", "u"), ARDB_OK);
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "#b/user/", "u"), ARDB_OK);
   EXPECT_EQ(Ardb_NewArrayIndex(context, "#", element), 1);
   EXPECT_STREQ(element, "#d/");
   Ardb_EndTransaction(context, 0);
   // Map elements, relative to another current path.
   ASSERT_EQ(Ardb_SetCurrentPath(context, "/db/info/cmd/"), ARDB_OK);
   EXPECT_EQ(Ardb_NewArrayIndex(context, "/db/info/cmd/##", element), 1);
   EXPECT_STREQ(element, "##e/");
   ASSERT_EQ(Ardb_SetCurrentPath(context, "/"), ARDB_OK);
   EXPECT_EQ(Ardb_NewArrayIndex(context, "/db/info/cmd/##", element), 1);
   EXPECT_STREQ(element, "db/info/cmd/##f/");
}

TEST_F(ArdbValues, WaitForValue) {
   EXPECT_EQ(Ardb_WaitForValue(context, "/a/b/", "12abc", 1, 100), ARDB_E_MISSING_CALLBACK);
   static int calls;
   static ArdbCtx* writer;
   calls = 0;
   Context other(db);
   writer = other;
   auto step = [](uint32_t* remaining) -> uint32_t {
      calls++;
      if (calls == 3) {
         Ardb_Set(writer, "/a/c/", "arrived");
      }
      uint32_t waited = *remaining < 10 ? *remaining : 10;
      *remaining -= waited;
      return waited;
   };
   Ardb_SetCtxParam(context, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(+step));
   ASSERT_EQ(Ardb_SetCurrentPath(context, "/a/"), ARDB_OK);

   // Already true: no wait at all.
   EXPECT_EQ(Ardb_WaitForValue(context, "b", "12abc", 1, 0), ARDB_OK);
   EXPECT_EQ(calls, 0);
   // Time 0 and false: one wait, then the time has run out.
   EXPECT_EQ(Ardb_WaitForValue(context, "b", "nope", 1, 0), ARDB_FALSE);
   EXPECT_EQ(calls, 1);
   // Until another context's commit changes it.
   calls = 0;
   EXPECT_EQ(Ardb_WaitForValue(context, "c", "", 0, 1000), ARDB_OK);
   EXPECT_EQ(calls, 3);
   EXPECT_EQ(context.Get()->state->waiting, 0);
   char current[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, current);
   EXPECT_STREQ(current, "/a/");
   EXPECT_EQ(Ardb_WaitForValue(context, "/a/zz/", "", 0, 10), ARDB_E_NO_SCHEMA_PATH);
}

TEST_F(ArdbValues, WalkShowsVisibleNodesInSchemaOrder) {
   ASSERT_EQ(Ardb_Set(context, "/w/s/", "p"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/w/arr/#2/v/", "2"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "/w/arr/#1/v/", "1"), ARDB_OK);
   auto walk = [&](int32_t order, int stopAfter = -1) {
      struct Seen {
         std::vector<std::string> paths;
         int stopAfter;
      } seen{{}, stopAfter};
      int32_t result = Ardb_Walk(
          context, "/w/",
          [](ArdbCtx*, const char* path, void* argument) -> int32_t {
             auto* s = static_cast<Seen*>(argument);
             s->paths.push_back(path);
             return static_cast<int>(s->paths.size()) == s->stopAfter ? -99 : 0;
          },
          &seen, order);
      seen.paths.push_back("result " + std::to_string(result));
      return seen.paths;
   };
   EXPECT_EQ(walk(ARDB_WALK_PRE),
             (std::vector<std::string>{"/w/", "/w/arr/", "/w/arr/#1/", "/w/arr/#1/v/", "/w/arr/#2/",
                                       "/w/arr/#2/v/", "/w/s/", "/w/s/p/", "/w/s/p/v/", "/w/t/",
                                       "result 0"}));
   EXPECT_EQ(walk(ARDB_WALK_POST),
             (std::vector<std::string>{"/w/arr/#1/v/", "/w/arr/#1/", "/w/arr/#2/v/", "/w/arr/#2/",
                                       "/w/arr/", "/w/s/p/v/", "/w/s/p/", "/w/s/", "/w/t/", "/w/",
                                       "result 0"}));
   EXPECT_EQ(walk(ARDB_WALK_PRE, 3),
             (std::vector<std::string>{"/w/", "/w/arr/", "/w/arr/#1/", "result -99"}));
   EXPECT_EQ(Ardb_Walk(context, nullptr, nullptr, nullptr, 0), ARDB_E_INVALID_ARGUMENT);
   EXPECT_EQ(Ardb_Walk(
                 context, "/nothing/", [](ArdbCtx*, const char*, void*) { return 0; }, nullptr, 0),
             ARDB_E_NO_SCHEMA_PATH);

   // Siblings, relative to the current path.
   ASSERT_EQ(Ardb_SetCurrentPath(context, "/w/"), ARDB_OK);
   char next[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(Ardb_GetNextSibling(context, "arr/#/", next), ARDB_OK);
   EXPECT_STREQ(next, "arr/#1/");
   EXPECT_EQ(Ardb_GetNextSibling(context, next, next), ARDB_OK);
   EXPECT_STREQ(next, "arr/#2/");
   EXPECT_EQ(Ardb_GetNextSibling(context, next, next), ARDB_FALSE);
   EXPECT_EQ(Ardb_GetNextSibling(context, "s/", next), ARDB_OK);
   EXPECT_STREQ(next, "t/");
   EXPECT_EQ(Ardb_GetNextSibling(context, "t/", next), ARDB_FALSE);
   // In a transaction: its own new elements count, its unset ones do not.
   ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
   ASSERT_EQ(Ardb_Unset(context, "arr/#1/"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(context, "arr/#11/v/", "11"), ARDB_OK);
   EXPECT_EQ(Ardb_GetNextSibling(context, "arr/#/", next), ARDB_OK);
   EXPECT_STREQ(next, "arr/#11/");
   Ardb_EndTransaction(context, 0);
}

}  // namespace
