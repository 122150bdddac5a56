/*
 * Checks the schema tree a new database starts with against a table written out by hand, and tries
 * the declaration functions on small entries of their own. The expected rows are assembled from
 * shared subtree tables, sorted into tree order and compared by index with what an enumeration of
 * the database yields. Types and permissions appear in the tables as plain numbers, so a changed
 * constant makes the comparison fail. The fixture gives each test a new database and releases it
 * afterwards.
 */
#include "lib/ardb/ardbDbDeclSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/log/log.h"

namespace {

// One entry of the declared tree as the tables give it.
struct Row {
   std::string path;
   uint32_t type;
   uint32_t permissions;
   const char* defaultValue;
   const char* target;  // as stored: relative to the entry, no trailing '/'
};

// A Row whose path is given below some base, so one table serves each place where the subtree is
// declared. It has no target column; DeclaredTable supplies that.
struct Relative {
   const char* path;
   uint32_t type;
   uint32_t permissions;
   const char* defaultValue;
};

// The mount-state subtree below type/sub/ and type/pub/; the second
// column says whether the publishing form has it.
struct MountRow {
   Relative row;
   bool publishing;
};
// Matched with the declaration, type 0 is a node, 1 a text, 2 an integer, 3 a boolean, 5 a cross
// reference and 6 a selector. The req/#/val/ rows are left out, because DeclaredTable makes them
// from the val/ rows.
const MountRow kMountState[] = {
    {{"mountState/", 0, 1, nullptr}, true},
    {{"mountState/val/", 0, 1, nullptr}, true},
    {{"mountState/val/path/", 0, 1, nullptr}, true},
    {{"mountState/val/path/#/", 0, 1, nullptr}, true},
    {{"mountState/val/path/#/present/", 3, 1, "1"}, true},
    {{"mountState/val/path/#/local/", 1, 1, nullptr}, true},
    {{"mountState/val/path/#/remote/", 1, 1, nullptr}, false},
    {{"mountState/val/path/#/doUnset/", 3, 1, "1"}, false},
    {{"mountState/req/", 0, 1, nullptr}, true},
    {{"mountState/req/#/", 0, 1, nullptr}, true},
    {{"mountState/req/#/status/", 6, 1, nullptr}, true},
    {{"mountState/req/#/status/done/", 0, 1, nullptr}, true},
    {{"mountState/req/#/status/error/", 2, 1, "0"}, true},
    {{"mountState/new/", 5, 1, nullptr}, true},
};

// Permission 7 is read, set and unset together and begins at cmd/##/; user/ and status/ drop back
// to 1, read only, because DeclareCommands switches the permission after op/.
const Relative kCommands[] = {
    {"cmdEnabled/", 3, 1, "0"},
    {"cmd/", 0, 1, nullptr},
    {"cmd/##/", 0, 7, nullptr},
    {"cmd/##/op/", 6, 7, nullptr},
    {"cmd/##/op/query/", 0, 7, nullptr},
    {"cmd/##/op/query/in/", 0, 7, nullptr},
    {"cmd/##/op/query/in/searchPath/", 1, 7, nullptr},
    {"cmd/##/op/query/in/filter/", 1, 7, nullptr},
    {"cmd/##/op/query/in/tuplePath/", 0, 7, nullptr},
    {"cmd/##/op/query/in/tuplePath/#/", 1, 7, nullptr},
    {"cmd/##/op/query/out/", 0, 7, nullptr},
    {"cmd/##/op/query/out/match/", 0, 7, nullptr},
    {"cmd/##/op/query/out/match/#/", 0, 7, nullptr},
    {"cmd/##/op/query/out/match/#/path/", 1, 7, nullptr},
    {"cmd/##/op/query/out/match/#/tupleValue/", 0, 7, nullptr},
    {"cmd/##/op/query/out/match/#/tupleValue/#/", 1, 7, nullptr},
    {"cmd/##/user/", 1, 1, nullptr},
    {"cmd/##/status/", 6, 1, nullptr},
    {"cmd/##/status/done/", 0, 1, nullptr},
    {"cmd/##/status/inProgress/", 0, 1, nullptr},
    {"cmd/##/status/inProgress/percentDone/", 2, 1, "-1"},
    {"cmd/##/status/error/", 0, 1, nullptr},
    {"cmd/##/status/error/errCode/", 2, 1, "-1"},
    {"cmd/##/status/error/errMsg/", 1, 1, nullptr},
};

// Every declared entry, "/" included, with the derived req/#/val/
// subtrees, which carry the types and defaults of the val/ entries.
std::vector<Row> DeclaredTable() {
   std::vector<Row> rows = {
       {"/", 0, 1, nullptr, nullptr},
       {"/db/", 0, 1, nullptr, nullptr},
       {"/db/connection/", 0, 1, nullptr, nullptr},
       {"/db/connection/#/", 0, 1, nullptr, nullptr},
       {"/db/connection/#/lastError/", 2, 1, "0", nullptr},
       {"/db/connection/#/tag/", 1, 1, nullptr, nullptr},
       {"/db/connection/#/user/", 1, 1, nullptr, nullptr},
       {"/db/connection/#/rmtDb/", 5, 1, nullptr, "../../../../rmtDb/#"},
       {"/db/connection/#/type/", 6, 1, nullptr, nullptr},
       {"/db/connection/#/type/sub/", 0, 1, nullptr, nullptr},
       {"/db/connection/#/type/pub/", 0, 1, nullptr, nullptr},
       {"/db/info/", 0, 1, nullptr, nullptr},
       {"/rmtDb/", 0, 1, nullptr, nullptr},
       {"/rmtDb/#/", 0, 1, nullptr, nullptr},
       {"/rmtDb/#/info/", 0, 1, nullptr, nullptr},
   };
   for (const char* form : {"sub", "pub"}) {
      std::string base = std::string("/db/connection/#/type/") + form + "/";
      for (const MountRow& mount : kMountState) {
         if (!mount.publishing && std::string(form) == "pub") {
            continue;
         }
         const Relative& r = mount.row;
         rows.push_back({base + r.path, r.type, r.permissions, r.defaultValue,
                         r.type == 5 ? "../req/#" : nullptr});
         std::string path = r.path;
         // rfind with position 0 tests for a prefix. Such a row appears a second time as a derived
         // one: mountState/val/path/#/local/ loses its first 11 characters and becomes
         // mountState/req/#/val/path/#/local/ below the same base.
         if (path.rfind("mountState/val/", 0) == 0) {
            rows.push_back({base + "mountState/req/#/" + path.substr(strlen("mountState/")), r.type,
                            r.permissions, r.defaultValue, nullptr});
         }
      }
   }
   for (const char* base : {"/db/info/", "/rmtDb/#/info/"}) {
      for (const Relative& r : kCommands) {
         rows.push_back({std::string(base) + r.path, r.type, r.permissions, r.defaultValue, nullptr});
      }
   }
   // Tree order is byte order of the paths.
   std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });
   return rows;
}

// The entry is a copy of the record, but its texts are still offsets into the database heap, so
// they can be read only while db is alive.
struct Found {
   std::string path;
   ArdbSchema entry;
};

std::vector<Found> Enumerate(ArdbDb* db) {
   std::vector<Found> found;
   ArdbDbEnumerate(
       db, "/", ARDB_STORE_SCHEMA,
       [](void* argument, const char*, const char* path, void* record) -> int32_t {
          static_cast<std::vector<Found>*>(argument)->push_back(
              {path, *static_cast<ArdbSchema*>(record)});
          return 0;
       },
       &found);
   return found;
}

// Building a std::string from a null pointer is undefined, and the visible form also keeps a
// missing text apart from an empty one.
std::string Shown(const char* text) { return text == nullptr ? "(null)" : text; }

class ArdbDeclSchemaTest : public ::testing::Test {
protected:
   // Allocating the database already declares the tree, so the tests start from a filled schema.
   void SetUp() override { ASSERT_EQ(Ardb_AllocDb(&db), ARDB_OK); }
   void TearDown() override { ArdbDbRelease(db); }
   std::string Text(uint64_t offset) { return Shown(ArdbHeap_At<const char>(&db->heap, offset)); }

   ArdbDb* db = nullptr;
};

TEST_F(ArdbDeclSchemaTest, NewDatabaseHoldsTheDeclaredTreeEntryByEntry) {
   std::vector<Row> expected = DeclaredTable();
   std::vector<Found> found = Enumerate(db);
   // 15 single rows, 21 for sub (14 and 7 derived), 17 for pub (12 and 5 derived) and twice the 24
   // command rows make 101. An entry added to the declaration has to be added to the tables and to
   // this number.
   ASSERT_EQ(expected.size(), 101u);
   ASSERT_EQ(found.size(), expected.size());
   for (size_t i = 0; i < expected.size(); i++) {
      const Row& row = expected[i];
      const ArdbSchema& entry = found[i].entry;
      // Fatal, because after one missing or extra entry the remaining rows would be compared with
      // the wrong partners.
      ASSERT_EQ(found[i].path, row.path);
      EXPECT_EQ(entry.type, row.type) << row.path;
      EXPECT_EQ(entry.permissions, row.permissions) << row.path;
      EXPECT_EQ(Text(entry.defaultValue), Shown(row.defaultValue)) << row.path;
      EXPECT_EQ(Text(entry.xrefTarget), Shown(row.target)) << row.path;
      EXPECT_EQ(entry.oneOfCount, 0) << row.path;
      bool derived = row.path.find("/req/#/val/") != std::string::npos;
      EXPECT_EQ(entry.derivationSource != 0, derived) << row.path;
      EXPECT_EQ(entry.derivationRoot != 0, derived) << row.path;
      if (derived) {
         // It maps back to its source entry, and its root is the req/#/val/
         // of the same path.
         std::string concrete = row.path;
         // Numbers the array elements, so that the translation is tried on a concrete path.
         // Searching again from at + 3 starts on the closing '/' of "/#5/", so that slash can also
         // open the next "/#/".
         for (size_t at = concrete.find("/#/"); at != std::string::npos;
              at = concrete.find("/#/", at + 3)) {
            concrete.replace(at, 3, "/#5/");
         }
         char translated[ARDB_PATH_BUFFER_SIZE];
         char rootPath[ARDB_PATH_BUFFER_SIZE];
         std::string source = row.path;
         source.replace(source.find("req/#/val/"), strlen("req/#/val/"), "val/");
         // Both stored texts are relative to the entry. The translation must lead from the derived
         // path to the matching val/ entry beside req/, which is compared in schema form, with #5
         // turned back into #.
         ASSERT_NE(ArdbPathTranslate(Text(entry.derivationSource).c_str(),
                                     Text(entry.derivationRoot).c_str(), concrete.c_str(),
                                     translated),
                   nullptr);
         char schemaForm[ARDB_PATH_BUFFER_SIZE];
         EXPECT_STREQ(ArdbPathToSchema(translated, schemaForm), source.c_str());
         ASSERT_NE(ArdbPathJoin(concrete.c_str(), Text(entry.derivationRoot).c_str(), rootPath),
                   nullptr);
         EXPECT_STREQ(ArdbPathToSchema(rootPath, schemaForm),
                      (row.path.substr(0, row.path.find("req/#/val/")) + "req/#/val/").c_str());
      }
   }
}

TEST_F(ArdbDeclSchemaTest, DerivedRequestValuesDifferByForm) {
   // Lists the paths below a directory with that prefix cut off; the directory itself comes out as
   // an empty name. The order is byte order, so doUnset/ stands before local/ although it is
   // declared later.
   auto below = [&](const char* directory) {
      std::vector<std::string> names;
      for (const Found& f : Enumerate(db)) {
         if (f.path.rfind(directory, 0) == 0) {
            names.push_back(f.path.substr(strlen(directory)));
         }
      }
      return names;
   };
   using Names = std::vector<std::string>;
   EXPECT_EQ(below("/db/connection/#/type/sub/mountState/req/#/val/"),
             (Names{"", "path/", "path/#/", "path/#/doUnset/", "path/#/local/", "path/#/present/",
                    "path/#/remote/"}));
   EXPECT_EQ(below("/db/connection/#/type/pub/mountState/req/#/val/"),
             (Names{"", "path/", "path/#/", "path/#/local/", "path/#/present/"}));
   EXPECT_TRUE(ArdbDbSchemaExists(
       db, "/db/connection/#3/type/sub/mountState/req/#1/val/path/#2/doUnset/"));
   EXPECT_FALSE(ArdbDbSchemaExists(
       db, "/db/connection/#3/type/pub/mountState/req/#1/val/path/#2/doUnset/"));
}

TEST_F(ArdbDeclSchemaTest, DeclarationHelpers) {
   ArdbSchemaInfo node{};
   node.permissions = 1;
   // An add is refused while the parent is missing, so /x/ has to exist before anything below it.
   ASSERT_EQ(ArdbDbAddSchema(db, "/x/", &node), ARDB_OK);

   // A type argument above 0xFFFF is a null-terminated one-of list.
   const char* list[] = {"red", "green", nullptr};
   EXPECT_EQ(ArdbDeclEntry(db, "/x/", "colour", 3, reinterpret_cast<uintptr_t>(list), "green"),
             ARDB_OK);
   ArdbSchemaInfo info;
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/x/colour/", &info), ARDB_OK);
   EXPECT_EQ(info.type, ARDB_TYPE_ONE_OF);
   EXPECT_EQ(info.permissions, 3u);
   ASSERT_EQ(info.oneOfCount, 2);
   EXPECT_STREQ(info.oneOf[1], "green");
   // The next Ardb_GetSchemaInfo clears info first, so copies not released by then would be lost.
   Ardb_FreeSchemaInfo(db, &info);

   EXPECT_EQ(ArdbDeclXref(db, "/x/", "link", 1, "/rmtDb/#/"), ARDB_OK);
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/x/link/", &info), ARDB_OK);
   EXPECT_STREQ(info.xrefTarget, "../../rmtDb/#");
   EXPECT_EQ(info.defaultValue, nullptr);
   Ardb_FreeSchemaInfo(db, &info);

   // From /x/copy/ the source leads to /rmtDb/#/info/, so the whole command area is copied; the
   // map key ##a finds the ## entry.
   EXPECT_EQ(ArdbDeclDerived(db, "/x/", "copy", "../../rmtDb/#/info/"), ARDB_OK);
   EXPECT_TRUE(ArdbDbSchemaExists(db, "/x/copy/cmd/##a/status/error/errMsg/"));
   EXPECT_EQ(ArdbDeclEntry(db, "/y/", "z", 1, ARDB_TYPE_TEXT, nullptr), ARDB_E_NO_SCHEMA_PATH);
}

TEST_F(ArdbDeclSchemaTest, DeclarationErrorsAreLoggedWithTheirPosition) {
   // Static, because the lambda passed as output function captures nothing and so can reach only
   // variables of static duration.
   static std::vector<std::string> lines;
   lines.clear();
   Log_SetOutputFunction([](int, const char* line) { lines.emplace_back(line); });
   size_t before = lines.size();
   EXPECT_EQ(ArdbDeclCheck("/build/src/lib/ardb/ardbDbDeclSchema.cpp", 42, ARDB_E_SCHEMA_MISMATCH),
             ARDB_E_SCHEMA_MISMATCH);
   EXPECT_EQ(ArdbDeclCheck("lib/ardb/ardbDbDeclSchema.cpp", 43, ARDB_OK), ARDB_OK);
   EXPECT_EQ(ArdbDeclCheck("lib/ardb/ardbDbDeclSchema.cpp", 44, ARDB_FALSE), ARDB_FALSE);
   // Declaring the tree twice finds every entry in place.
   EXPECT_EQ(ArdbDbDeclSchema(db), ARDB_OK);
   // Taken out before the fatal assertion, which could otherwise end the test with the function
   // still set.
   Log_SetOutputFunction(nullptr);
   // Of the three checks and the repeated declaration, only the negative code writes a line.
   ASSERT_EQ(lines.size(), before + 1);
   EXPECT_EQ(lines.back(), "lib/ardb/ardbDbDeclSchema:42: Schema declaration error: -13, Schema mismatch\n");
}

}  // namespace
