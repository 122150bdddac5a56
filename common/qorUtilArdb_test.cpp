#include "common/qorUtilArdb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/qorArdbPath.h"
#include "common/qorError.h"
#include "fundix/main/exception.h"
#include "lib/ardb/ardbDbTesting.h"
#include "lib/ardb/ardbPath.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::Database;
using ArdbTesting::SchemaEntry;

// What a throwing call threw as an Ardb error: class name and code.
template <class F>
std::pair<std::string, int32_t> ArdbFailure(F call, std::string* message = nullptr) {
   try {
      call();
   } catch (const ArdbError& e) {
      if (message != nullptr) {
         *message = e.GetMessage();
      }
      return {e.GetClassName(), e.GetCode()};
   }
   return {"none", 0};
}

std::string CurrentPath(ArdbCtx* ctx) {
   char path[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(ctx, path);
   return path;
}

TEST(ArdbIndexTexts, FormatAndParse) {
   EXPECT_EQ("#/", QorUtil_FormatIndex(0xFFFFFFFFu));
   EXPECT_EQ("#", QorUtil_FormatHexIndex(0xFFFFFFFFu));
   EXPECT_EQ("#0a/", QorUtil_FormatHexIndex(10));
   EXPECT_EQ("#1ff/", QorUtil_FormatHexIndex(511));
   EXPECT_EQ("#12/", QorUtil_FormatIndex(12));
   EXPECT_EQ("#0/", QorUtil_FormatIndex(0));
   EXPECT_EQ("#-2/", QorUtil_FormatIndex(0xFFFFFFFEu));  // read as signed

   const struct {
      const char* text;
      int32_t index;
   } cases[] = {
       {"#42", 42},
       {"#42/", 42},
       {"x", -1},
       {"#/", -1},
       {"#", -1},
       {"#0a/", 0},
       {"", -1},
       {"a#4", -1},
       {"# 7/", 7},
       {"#-3/", -3},
       {"#+5", 5},
       {"#-", -1},
       {"##3", -1},
       {"#99999999999", 2147483647},
       {"#-99999999999", -2147483647 - 1},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(c.index, QorUtil_ParseIndex(c.text)) << '"' << c.text << '"';
   }
   // Formatting and parsing agree on every index but the unset one.
   for (uint32_t index : {0u, 9u, 1000u, 0x7FFFFFFFu}) {
      EXPECT_EQ(static_cast<int32_t>(index), QorUtil_ParseIndex(QorUtil_FormatIndex(index)));
   }
}

TEST(ArdbIndexTexts, SetPathIndexFillsOnlyTheLastMarker) {
   EXPECT_EQ("/vm/#7/name", QorUtil_SetPathIndex("/vm/#/name", 7));
   EXPECT_EQ("/vm/#x7/name", QorUtil_SetPathIndexWithPrefix("/vm/#/name", "x", 7));
   EXPECT_EQ("/a/#/b/#1/c", QorUtil_SetPathIndex("/a/#/b/#/c", 1));
   EXPECT_EQ("/a/#/b/#/", QorUtil_SetPathIndex("/a/#/b/#/", 0xFFFFFFFFu));
   EXPECT_EQ("/#12/", QorUtil_SetPathIndex("/#/", 12));
   EXPECT_EQ("/a/#/#5/b/", QorUtil_SetPathIndex("/a/#/#/b/", 5));
   for (const char* bad : {"", "/vm/#name", "#/", "/vm/#", "/vm/1/"}) {
      EXPECT_THROW(QorUtil_SetPathIndex(bad, 1), Fundix::InvalidArgumentException) << bad;
   }
}

TEST(ArdbNames, HashAndEscape) {
   EXPECT_EQ(0u, QorUtil_HashName(""));
   EXPECT_EQ(93u, QorUtil_HashName("12"));
   EXPECT_EQ(static_cast<uint32_t>(-49), QorUtil_HashName("\xff"));  // a signed byte
   // The sum of (c - 48) * 46^i, wrapping, from the first character on.
   const std::string name = "a long name that wraps the hash #/_\\ many times over";
   uint32_t expected = 0;
   uint32_t power = 1;
   for (char c : name) {
      expected += static_cast<uint32_t>(static_cast<signed char>(c) - 48) * power;
      power *= 46u;
   }
   EXPECT_EQ(expected, QorUtil_HashName(name));

   EXPECT_EQ("_a\\Fb\\Pc\\Ud", QorUtil_ArdbEscapeName("a/b#c_d"));
   EXPECT_EQ("_", QorUtil_ArdbEscapeName(""));
   EXPECT_EQ("_\\\\\\P\\P\\F\\U", QorUtil_ArdbEscapeName("\\##/_"));
   EXPECT_EQ("_plain name", QorUtil_ArdbEscapeName("plain name"));
}

TEST(ArdbResults, NegativeCodesThrowArdbError) {
   QorUtil_CheckArdbResult(0);
   QorUtil_CheckArdbResult(1);
   QorUtil_CheckArdbResult(2);
   std::string message;
   EXPECT_EQ(ArdbFailure([] { QorUtil_CheckArdbResult(-16); }, &message),
             std::make_pair(std::string("ArdbError"), -16));
   EXPECT_EQ("Invalid path", message);
}

const std::vector<SchemaEntry> kValues = {
    {"/t/", ARDB_TYPE_NODE},
    {"/t/name/", ARDB_TYPE_TEXT},
    {"/t/n/", ARDB_TYPE_INTEGER, "5"},
};

TEST(QorArdbPath, ReadsAndWritesValues) {
   Database db(kValues);
   Context ctx(db);
   QorArdbPath name{ctx, "/t/name/"};
   EXPECT_EQ("", name.Get());
   EXPECT_EQ("node 7", name.Set("node 7").Get());
   EXPECT_EQ("5", (QorArdbPath{ctx, "/t/n/"}.Get()));  // the schema's default

   std::string message;
   EXPECT_EQ(ArdbFailure(
                 [&] {
                    QorArdbPath{ctx, "/t/missing/"}.Get();
                 },
                 &message),
             std::make_pair(std::string("ArdbGetError"), -2));
   EXPECT_EQ("Schema path not found. Path = /t/missing/", message);
   EXPECT_EQ(ArdbFailure(
                 [&] {
                    QorArdbPath{ctx, "/t/n/"}.Set("five");
                 },
                 &message),
             std::make_pair(std::string("ArdbSetError"), -11));
   EXPECT_EQ("Type mismatch. Path = /t/n/. Value = five", message);
   EXPECT_EQ(ArdbFailure(
                 [&] {
                    QorArdbPath{ctx, "/t/missing/"}.Set("");
                 },
                 &message),
             std::make_pair(std::string("ArdbSetError"), -2));
   EXPECT_EQ("Schema path not found. Path = /t/missing/. Value = (null)", message);
   EXPECT_EQ("node 7", name.Get());
}

// A hashed index under "/h/#" and one under a base whose entries come close
// to the Ardb path limit.
const std::string kLongNode = "/" + std::string(235, 'L') + "/";
std::vector<SchemaEntry> HashedSchema() {
   static const std::string longArray = kLongNode + "#/";
   static const std::string longName = kLongNode + "#/n/";
   return {
       {"/h/", ARDB_TYPE_NODE},
       {"/h/#/", ARDB_TYPE_NODE},
       {"/h/#/name/", ARDB_TYPE_TEXT},
       {kLongNode.c_str(), ARDB_TYPE_NODE},
       {longArray.c_str(), ARDB_TYPE_NODE},
       {longName.c_str(), ARDB_TYPE_TEXT},
   };
}

// Two different short names with one hash, found by a search.
std::pair<std::string, std::string> CollidingNames() {
   std::map<uint32_t, std::string> seen;
   for (char a = '!'; a <= '~'; a++) {
      for (char b = '!'; b <= '~'; b++) {
         const std::string name{a, b};
         auto [at, added] = seen.emplace(QorUtil_HashName(name), name);
         if (!added) {
            return {at->second, name};
         }
      }
   }
   return {};
}

TEST(ArdbHashedEntries, NamesWithOneHashGetTheirOwnEntries) {
   Database db(HashedSchema());
   Context ctx(db);
   auto [first, second] = CollidingNames();
   ASSERT_FALSE(first.empty());
   ASSERT_NE(first, second);
   const uint32_t hash = QorUtil_HashName(first);
   ASSERT_EQ(hash, QorUtil_HashName(second));
   char digits[16];
   snprintf(digits, sizeof digits, "%08x", hash);
   const std::string base = "/h/#";

   EXPECT_EQ("", QorUtil_ArdbFindHashedEntry(ctx, base, "name", first));
   const std::string firstEntry = QorUtil_ArdbAddHashedEntry(ctx, base, "name", first);
   EXPECT_EQ(base + digits + "/", firstEntry);
   const std::string secondEntry = QorUtil_ArdbAddHashedEntry(ctx, base, "name", second);
   ASSERT_EQ(base.size() + 8 + 5, secondEntry.size()) << secondEntry;
   EXPECT_EQ(base + digits + "-", secondEntry.substr(0, base.size() + 9));
   EXPECT_EQ('/', secondEntry.back());
   EXPECT_EQ(second, (QorArdbPath{ctx, secondEntry + "name"}.Get()));

   // Names full of the characters that paths and escapes use.
   const std::string odd = "#/\\_ a#b/c\\d_";
   const std::string oddEntry = QorUtil_ArdbAddHashedEntry(ctx, base, "name", odd);

   EXPECT_EQ(firstEntry, QorUtil_ArdbFindHashedEntry(ctx, base, "name", first));
   EXPECT_EQ(secondEntry, QorUtil_ArdbFindHashedEntry(ctx, base, "name", second));
   EXPECT_EQ(oddEntry, QorUtil_ArdbFindHashedEntry(ctx, base, "name", odd));
   EXPECT_EQ("", QorUtil_ArdbFindHashedEntry(ctx, base, "name", "absent"));

   // The sibling walk still finds the second once the first has gone.
   ASSERT_EQ(ARDB_OK, Ardb_Unset(ctx, firstEntry.c_str()));
   EXPECT_EQ("", QorUtil_ArdbFindHashedEntry(ctx, base, "name", first));
   EXPECT_EQ(secondEntry, QorUtil_ArdbFindHashedEntry(ctx, base, "name", second));
}

TEST(ArdbHashedEntries, BasesAtThePathLimit) {
   Database db(HashedSchema());
   Context ctx(db);
   auto [first, second] = CollidingNames();
   // The longest value path of this base still fits: with the final "/"
   // the library adds, 238 + 14 + 1 characters.
   const std::string base = kLongNode + "#";
   const std::string firstEntry = QorUtil_ArdbAddHashedEntry(ctx, base, "n", first);
   const std::string secondEntry = QorUtil_ArdbAddHashedEntry(ctx, base, "n", second);
   EXPECT_EQ(252u, (secondEntry + "n").size());
   EXPECT_EQ(secondEntry, QorUtil_ArdbFindHashedEntry(ctx, base, "n", second));

   // Longer bases are bad paths, reported as Ardb errors.
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbAddHashedEntry(ctx, std::string(245, 'b'), "n", "x"); }),
             std::make_pair(std::string("ArdbError"), -16));
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbAddHashedEntry(ctx, std::string(400, 'b'), "n", "x"); }),
             std::make_pair(std::string("ArdbError"), -16));
   EXPECT_EQ(
       ArdbFailure([&] { QorUtil_ArdbFindHashedEntry(ctx, std::string(400, 'b'), "n", "x"); }),
       std::make_pair(std::string("ArdbError"), -16));
   // A base without schema is the library's code; a value it cannot write
   // is an ArdbSetError that shows the name.
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbFindHashedEntry(ctx, "/nothing/#", "n", "x"); }),
             std::make_pair(std::string("ArdbError"), -2));
   std::string message;
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbAddHashedEntry(ctx, "/h/#", "other", "x"); }, &message),
             std::make_pair(std::string("ArdbSetError"), -2));
   EXPECT_NE(std::string::npos, message.find("other. Value = x")) << message;
}

TEST(ArdbScopedPath, RestoresTheCurrentPathAndFreesAnOwnedContext) {
   Database db(kValues);
   Context ctx(db);
   ASSERT_EQ(ARDB_OK, Ardb_SetCurrentPath(ctx, "/t/"));
   {
      QorUtil_ArdbScopedPath scope(ctx, "/t/name/", false);
      EXPECT_EQ("/t/", scope.SavedPath());
      EXPECT_EQ("/t/name/", CurrentPath(ctx));
   }
   EXPECT_EQ("/t/", CurrentPath(ctx));

   // A move that fails leaves the path as it was.
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbScopedPath scope(ctx, "/none/", false); }),
             std::make_pair(std::string("ArdbError"), -2));
   EXPECT_EQ("/t/", CurrentPath(ctx));

   const int32_t references = db.References();
   ArdbCtx* owned = nullptr;
   ASSERT_EQ(ARDB_OK, Ardb_AllocCtx(db, 0, nullptr, &owned));
   EXPECT_EQ(references + 1, db.References());
   { QorUtil_ArdbScopedPath scope(owned, "/t/", true); }
   EXPECT_EQ(references, db.References());
   ASSERT_EQ(ARDB_OK, Ardb_AllocCtx(db, 0, nullptr, &owned));
   EXPECT_THROW(QorUtil_ArdbScopedPath(owned, "/none/", true), ArdbError);
   EXPECT_EQ(references, db.References());
}

// One subtree layout under a root: texts, an array, cross references to
// array elements inside it at two depths, one to an element outside it, and
// a last text. (References to a fixed node are followed by the library and
// hold no value of their own.) Without "sub" the layout lacks that branch.
struct TreeSchema {
   std::deque<std::string> texts;  // the schema entries point into these
   std::vector<SchemaEntry> entries;

   void Add(const std::string& root, bool withSub) {
      const std::tuple<std::string, uint32_t, std::string> layout[] = {
          {"", ARDB_TYPE_NODE, ""},
          {"a/", ARDB_TYPE_TEXT, ""},
          {"arr/", ARDB_TYPE_NODE, ""},
          {"arr/#/", ARDB_TYPE_NODE, ""},
          {"arr/#/v/", ARDB_TYPE_TEXT, ""},
          {"out/", ARDB_TYPE_XREF, "/others/#/"},
          {"ref/", ARDB_TYPE_XREF, root + "arr/#/"},
          {"sub/", ARDB_TYPE_NODE, ""},
          {"sub/ref/", ARDB_TYPE_XREF, root + "arr/#/"},
          {"z/", ARDB_TYPE_TEXT, ""},
      };
      for (const auto& [rel, type, target] : layout) {
         if (!withSub && rel.rfind("sub/", 0) == 0) {
            continue;
         }
         SchemaEntry entry{texts.emplace_back(root + rel).c_str(), type};
         if (!target.empty()) {
            entry.target = texts.emplace_back(target).c_str();
         }
         entries.push_back(entry);
      }
   }
};

class ArdbCopyTree : public testing::Test {
protected:
   static std::vector<SchemaEntry> Schema(const std::vector<std::pair<std::string, bool>>& roots) {
      static TreeSchema schema;
      schema.entries.clear();
      schema.entries.push_back({"/others/", ARDB_TYPE_NODE});
      schema.entries.push_back({"/others/#/", ARDB_TYPE_NODE});
      for (const auto& [root, withSub] : roots) {
         schema.Add(root, withSub);
      }
      return schema.entries;
   }

   ArdbCopyTree()
       : source(Schema({{"/src/", true}})),
         destination(Schema({{"/dst/", true}, {"/part/", false}})),
         src(source),
         dst(destination) {}

   void SetUp() override {
      for (const auto& [path, value] :
           std::vector<std::pair<const char*, const char*>>{{"/src/a/", "text a"},
                                                            {"/src/arr/#1/v/", "one"},
                                                            {"/src/arr/#2/v/", "two"},
                                                            {"/src/out/", "/others/#5/"},
                                                            {"/src/ref/", "/src/arr/#1/"},
                                                            {"/src/sub/ref/", "/src/arr/#2/"},
                                                            {"/src/z/", "text z"}}) {
         ASSERT_EQ(ARDB_OK, Ardb_Set(src, path, value)) << path;
      }
      ASSERT_EQ(ARDB_OK, Ardb_SetCurrentPath(src, "/src/arr/"));
      ASSERT_EQ(ARDB_OK, Ardb_SetCurrentPath(dst, "/part/"));
   }

   Database source;
   Database destination;
   Context src;
   Context dst;
};

TEST_F(ArdbCopyTree, CopiesValuesAndPointsReferencesIntoTheCopy) {
   // Paths relative to each context's current path.
   QorUtil_ArdbCopyTree(src, dst, "..", "../dst");

   EXPECT_EQ("/src/arr/", CurrentPath(src));
   EXPECT_EQ("/part/", CurrentPath(dst));
   EXPECT_EQ((std::vector<std::string>{"/dst/a/", "/dst/arr/#1/v/", "/dst/arr/#2/v/", "/dst/out/",
                                       "/dst/ref/", "/dst/sub/ref/", "/dst/z/"}),
             ArdbTesting::SetPaths(destination));
   const std::map<std::string, std::string> expected = {
       {"/dst/a/", "text a"},         {"/dst/arr/#1/v/", "one"},         {"/dst/arr/#2/v/", "two"},
       {"/dst/out/", "/others/#5/"},  // outside the subtree: still the same node
       {"/dst/ref/", "/dst/arr/#1/"}, {"/dst/sub/ref/", "/dst/arr/#2/"}, {"/dst/z/", "text z"},
   };
   for (const auto& [path, value] : expected) {
      EXPECT_EQ(value, ArdbTesting::Read(dst, path.c_str())) << path;
   }
   // Stored relative to each node: one "../" per level below the subtree.
   const ArdbTesting::TupleMap tuples = ArdbTesting::Tuples(destination);
   EXPECT_EQ("../arr/#1/", tuples.at("/dst/ref/").value);
   EXPECT_EQ("../../arr/#2/", tuples.at("/dst/sub/ref/").value);
   // The source is as it was.
   EXPECT_EQ("/src/arr/#2/", ArdbTesting::Read(src, "/src/sub/ref/"));
}

TEST_F(ArdbCopyTree, AFailureHalfwayKeepsWhatWasWrittenAndRestoresBothPaths) {
   ASSERT_EQ(ARDB_OK, Ardb_SetCurrentPath(dst, "/dst/arr/"));
   // /part/ has no "sub": the walk stops at /src/sub/ref/, before "z".
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbCopyTree(src, dst, "/src/", "/part/"); }),
             std::make_pair(std::string("ArdbError"), -2));
   EXPECT_EQ("/src/arr/", CurrentPath(src));
   EXPECT_EQ("/dst/arr/", CurrentPath(dst));
   EXPECT_EQ((std::vector<std::string>{"/part/a/", "/part/arr/#1/v/", "/part/arr/#2/v/",
                                       "/part/out/", "/part/ref/"}),
             ArdbTesting::SetPaths(destination));

   // A destination the context cannot move to restores the source too.
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbCopyTree(src, dst, "/src/", "/nowhere/"); }),
             std::make_pair(std::string("ArdbError"), -2));
   EXPECT_EQ("/src/arr/", CurrentPath(src));
   EXPECT_EQ("/dst/arr/", CurrentPath(dst));
   EXPECT_EQ(ArdbFailure([&] { QorUtil_ArdbCopyTree(src, dst, "/nowhere/", "/dst/"); }),
             std::make_pair(std::string("ArdbError"), -2));
   EXPECT_EQ("/src/arr/", CurrentPath(src));
}

}  // namespace
