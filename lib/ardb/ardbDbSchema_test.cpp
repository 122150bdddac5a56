#include "lib/ardb/ardbDbSchema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbHeapTesting.h"
#include "lib/log/log.h"

namespace {

using ArdbTesting::CountingHeap;

ArdbSchemaInfo Info(uint32_t type, const char* defaultValue = nullptr, uint32_t permissions = 1) {
   ArdbSchemaInfo info{};
   info.permissions = permissions;
   info.type = type;
   info.defaultValue = defaultValue;
   return info;
}

ArdbSchemaInfo Xref(const char* target) {
   ArdbSchemaInfo info = Info(ARDB_TYPE_XREF);
   info.xrefTarget = target;
   return info;
}

std::string Shown(const char* text) { return text == nullptr ? "(null)" : text; }

class ArdbSchemaTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(ArdbDbAlloc(_heap.Heap(), nullptr, &db), ARDB_OK); }
   void TearDown() override {
      ArdbDbRelease(db);
      EXPECT_EQ(_heap.Live(), 0);
   }

   int32_t Add(const char* path, const ArdbSchemaInfo& info) {
      return ArdbDbAddSchema(db, path, &info);
   }
   int32_t SchemaCount() {
      ArdbTreeView view;
      ArdbDbLock(db);
      ArdbDb_SchemaView(db, &view);
      int32_t count = ArdbTree_Count(&view);
      ArdbDbUnlock(db);
      return count;
   }
   // The stored record of a path (its schema form), or null.
   ArdbSchema* Entry(const char* path) {
      ArdbSchema* schema = nullptr;
      ArdbDbLock(db);
      ArdbDbFindSchema(db, path, &schema);
      ArdbDbUnlock(db);
      return schema;
   }
   std::string StoredText(uint64_t offset) {
      return Shown(ArdbHeap_At<const char>(&db->heap, offset));
   }
   int32_t Check(const ArdbSchema& schema, const char* path, const char* value) {
      ArdbDbLock(db);
      int32_t result = ArdbDbCheckDataType(db, &schema, path, value);
      ArdbDbUnlock(db);
      return result;
   }

   CountingHeap _heap;
   ArdbDb* db = nullptr;
};

TEST_F(ArdbSchemaTest, AddingAndVerifyingEntries) {
   const char* list[] = {"a", "b"};
   ArdbSchemaInfo oneOf = Info(ARDB_TYPE_ONE_OF, "a");
   oneOf.oneOf = list;
   oneOf.oneOfCount = 2;
   const char* reordered[] = {"b", "a"};
   ArdbSchemaInfo otherOrder = oneOf;
   otherOrder.oneOf = reordered;
   // Below "/", but too long for its parent to be worked out.
   const std::string tooLong = "/" + std::string(ARDB_PATH_MAX_LENGTH - 1, 'n') + "/";
   ArdbSchemaInfo derived = Info(ARDB_TYPE_TEXT);
   derived.derivationSource = "../s/";
   derived.derivationRoot = "../";
   const struct {
      const char* name;
      bool verify;
      const char* path;
      ArdbSchemaInfo info;
      int32_t result;
   } steps[] = {
       {"first add", false, "/a/", Info(ARDB_TYPE_TEXT), ARDB_OK},
       {"same again", false, "/a/", Info(ARDB_TYPE_TEXT), ARDB_FALSE},
       {"permission does not count", false, "/a/", Info(ARDB_TYPE_TEXT, nullptr, 7), ARDB_FALSE},
       {"empty default equals none", false, "/a/", Info(ARDB_TYPE_TEXT, ""), ARDB_FALSE},
       {"another type", false, "/a/", Info(ARDB_TYPE_INTEGER, "0"), ARDB_E_SCHEMA_MISMATCH},
       {"another default", false, "/a/", Info(ARDB_TYPE_TEXT, "x"), ARDB_E_SCHEMA_MISMATCH},
       {"another derivation", false, "/a/", derived, ARDB_E_SCHEMA_MISMATCH},
       {"verify same", true, "/a/", Info(ARDB_TYPE_TEXT), ARDB_OK},
       {"verify other", true, "/a/", Info(ARDB_TYPE_NODE), ARDB_E_SCHEMA_MISMATCH},
       {"verify missing", true, "/x/", Info(ARDB_TYPE_NODE), ARDB_E_NO_SCHEMA_PATH},
       {"parent missing", false, "/q/r/", Info(ARDB_TYPE_NODE), ARDB_E_NO_SCHEMA_PATH},
       {"relative path", false, "a/", Info(ARDB_TYPE_NODE), ARDB_E_INVALID_ARGUMENT},
       {"not a directory", false, "/b", Info(ARDB_TYPE_NODE), ARDB_E_INVALID_ARGUMENT},
       {"no path", false, nullptr, Info(ARDB_TYPE_NODE), ARDB_E_INVALID_ARGUMENT},
       {"past the length limit", false, tooLong.c_str(), Info(ARDB_TYPE_NODE),
        ARDB_E_INVALID_ARGUMENT},
       {"cross reference without target", false, "/a/r/", Info(ARDB_TYPE_XREF),
        ARDB_E_INVALID_ARGUMENT},
       {"one-of", false, "/a/o/", oneOf, ARDB_OK},
       {"one-of again", true, "/a/o/", oneOf, ARDB_OK},
       {"one-of in another order", true, "/a/o/", otherOrder, ARDB_E_SCHEMA_MISMATCH},
       {"nothing added below a failed parent", true, "/q/", Info(ARDB_TYPE_NODE),
        ARDB_E_NO_SCHEMA_PATH},
   };
   for (const auto& step : steps) {
      EXPECT_EQ(ArdbAddSchema(db, step.path, &step.info, step.verify), step.result) << step.name;
   }
   EXPECT_EQ(SchemaCount(), 101 + 2);
   EXPECT_EQ(Entry("/a/")->permissions, 1u);  // the first add's
}

TEST_F(ArdbSchemaTest, CrossReferenceTargetsAreStoredRelativeToTheEntry) {
   // The declared ones.
   EXPECT_EQ(StoredText(Entry("/db/connection/#7/rmtDb/")->xrefTarget), "../../../../rmtDb/#");
   EXPECT_EQ(StoredText(Entry("/db/connection/#7/type/sub/mountState/new/")->xrefTarget),
             "../req/#");

   ASSERT_EQ(Add("/b/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   ASSERT_EQ(Add("/b/ref/", Xref("/t/c/")), ARDB_OK);
   ASSERT_EQ(Add("/b/arr/", Xref("../u/#")), ARDB_OK);
   EXPECT_EQ(StoredText(Entry("/b/ref/")->xrefTarget), "../../t/c");
   EXPECT_EQ(StoredText(Entry("/b/arr/")->xrefTarget), "../u/#");
   // The same target in either form is the same entry.
   ArdbSchemaInfo relative = Xref("../../t/c/");
   EXPECT_EQ(ArdbDbVerifySchema(db, "/b/ref/", &relative), ARDB_OK);

   // The cross-reference tree keeps a target only when it can be followed
   // as stored: without array or map elements.
   ArdbDbLock(db);
   ArdbTreeView xrefs;
   ArdbDb_XrefsView(db, &xrefs);
   ArdbTreeNode* plain = ArdbPrefixTree_Find(&xrefs, "/b/ref/x/");
   ArdbTreeNode* element = ArdbPrefixTree_Find(&xrefs, "/b/arr/");
   ASSERT_NE(plain, nullptr);
   ASSERT_NE(element, nullptr);
   EXPECT_EQ(StoredText(plain->value), "../../t/c");
   EXPECT_EQ(element->value, 0u);
   // The declared rmtDb and two mountState/new entries, and the two new.
   EXPECT_EQ(ArdbTree_Count(&xrefs), 5);
   ArdbDbUnlock(db);
}

TEST_F(ArdbSchemaTest, DefaultMustSuitTheType) {
   long blocks = _heap.Live();
   const char* list[] = {"a", "b"};
   ArdbSchemaInfo oneOf = Info(ARDB_TYPE_ONE_OF, "c");
   oneOf.oneOf = list;
   oneOf.oneOfCount = 2;
   const struct {
      const char* path;
      ArdbSchemaInfo info;
      int32_t result;
   } cases[] = {
       {"/bool/", Info(ARDB_TYPE_BOOLEAN, "2"), ARDB_E_TYPE_MISMATCH},
       {"/bool/", Info(ARDB_TYPE_BOOLEAN), ARDB_E_TYPE_MISMATCH},
       {"/int/", Info(ARDB_TYPE_INTEGER), ARDB_E_TYPE_MISMATCH},
       {"/one/", oneOf, ARDB_E_TYPE_MISMATCH},
       {"/one/", Info(ARDB_TYPE_ONE_OF), ARDB_E_TYPE_MISMATCH},
       {"/node/", Info(ARDB_TYPE_NODE, "x"), ARDB_E_TYPE_MISMATCH},
       {"/unknown/", Info(8), ARDB_E_INVALID_TYPE},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Add(c.path, c.info), c.result) << c.path;
      EXPECT_FALSE(ArdbDbSchemaExists(db, c.path)) << c.path;
   }
   EXPECT_EQ(SchemaCount(), 101);
   EXPECT_EQ(_heap.Live(), blocks);
   oneOf.defaultValue = "b";
   EXPECT_EQ(Add("/one/", oneOf), ARDB_OK);
   EXPECT_EQ(Add("/int/", Info(ARDB_TYPE_INTEGER, "-1")), ARDB_OK);
}

TEST_F(ArdbSchemaTest, ValuesAreCheckedAgainstTheirType) {
   const char* list[] = {"a", "b"};
   ArdbSchemaInfo oneOf = Info(ARDB_TYPE_ONE_OF, "a");
   oneOf.oneOf = list;
   oneOf.oneOfCount = 2;
   ASSERT_EQ(Add("/o/", oneOf), ARDB_OK);
   ArdbSchema node{}, text{}, integer{}, boolean{}, empty{}, binary{}, unknown{}, noTarget{};
   text.type = ARDB_TYPE_TEXT;
   integer.type = ARDB_TYPE_INTEGER;
   boolean.type = ARDB_TYPE_BOOLEAN;
   empty.type = ARDB_TYPE_ONE_OF;  // a list of none
   binary.type = ARDB_TYPE_BINARY;
   unknown.type = 8;
   noTarget.type = ARDB_TYPE_XREF;
   const ArdbSchema& listed = *Entry("/o/");
   const ArdbSchema& xref = *Entry("/db/connection/#/rmtDb/");
   const ArdbSchema& selector = *Entry("/db/connection/#/type/");
   const char* rmt = "/db/connection/#2/rmtDb/";
   const char* type = "/db/connection/#1/type/";
   const struct {
      const ArdbSchema* schema;
      const char* path;
      const char* value;
      int32_t result;
   } cases[] = {
       {&node, "/p/", nullptr, ARDB_OK},
       {&node, "/p/", "x", ARDB_E_TYPE_MISMATCH},
       {&text, "/p/", nullptr, ARDB_OK},
       {&text, "/p/", "any/thing", ARDB_OK},
       {&integer, "/p/", "12", ARDB_OK},
       {&integer, "/p/", "1x", ARDB_OK},  // only a leading number is read
       {&integer, "/p/", " -3", ARDB_OK},
       {&integer, "/p/", "x1", ARDB_E_TYPE_MISMATCH},
       {&integer, "/p/", "", ARDB_E_TYPE_MISMATCH},
       {&integer, "/p/", nullptr, ARDB_E_TYPE_MISMATCH},
       {&boolean, "/p/", "1", ARDB_OK},
       {&boolean, "/p/", "0", ARDB_OK},
       {&boolean, "/p/", "10", ARDB_E_TYPE_MISMATCH},
       {&boolean, "/p/", "", ARDB_E_TYPE_MISMATCH},
       {&boolean, "/p/", nullptr, ARDB_E_TYPE_MISMATCH},
       {&listed, "/o/", "b", ARDB_OK},
       {&listed, "/o/", "c", ARDB_E_TYPE_MISMATCH},
       {&listed, "/o/", "", ARDB_E_TYPE_MISMATCH},
       {&empty, "/o/", "a", ARDB_E_TYPE_MISMATCH},
       {&empty, "/o/", nullptr, ARDB_E_TYPE_MISMATCH},
       {&xref, rmt, nullptr, ARDB_OK},
       {&xref, rmt, "../../../../rmtDb/#2", ARDB_OK},
       {&xref, rmt, "../../../../rmtDb/#2/", ARDB_OK},
       {&xref, rmt, "../../../../rmtDb/x", ARDB_E_TYPE_MISMATCH},
       {&xref, rmt, "../../rmtDb/#2", ARDB_E_TYPE_MISMATCH},
       {&noTarget, rmt, nullptr, ARDB_E_TYPE_MISMATCH},
       {&selector, type, nullptr, ARDB_OK},
       {&selector, type, "sub", ARDB_OK},
       {&selector, type, "pub", ARDB_OK},
       {&selector, type, "x", ARDB_E_TYPE_MISMATCH},
       {&selector, type, "a/b", ARDB_E_TYPE_MISMATCH},
       {&selector, type, "sub/", ARDB_E_TYPE_MISMATCH},
       {&binary, "/p/", "QUJD+/==", ARDB_OK},
       {&binary, "/p/", "", ARDB_OK},
       {&binary, "/p/", nullptr, ARDB_OK},
       {&binary, "/p/", "QU JD", ARDB_E_TYPE_MISMATCH},
       {&binary, "/p/", "QU-D", ARDB_E_TYPE_MISMATCH},
       {&unknown, "/p/", nullptr, ARDB_E_INVALID_TYPE},
   };
   for (const auto& c : cases) {
      EXPECT_EQ(Check(*c.schema, c.path, c.value), c.result)
          << "type " << c.schema->type << " value " << Shown(c.value);
   }
}

// Failed checks are warnings; the refused schema is an info line.
TEST_F(ArdbSchemaTest, FailuresAreLogged) {
   static std::vector<std::string> lines;
   lines.clear();
   Log_SetOutputFunction(
      [](int level, const char* line) { lines.emplace_back(std::to_string(level) + " " + line); });
   ArdbSchema integer{};
   integer.type = ARDB_TYPE_INTEGER;
   Check(integer, "/p/", "x1");
   Check(integer, "/p/", nullptr);
   Add("/q/r/", Info(ARDB_TYPE_NODE));
   Add("q/", Info(ARDB_TYPE_NODE));  // refused before anything is looked at
   Log_SetOutputFunction(nullptr);
   std::vector<std::string> expected{
       "110 ArdbDbCheckDataType failed for path=/p/ and value=x1: (-11) Type mismatch\n",
       "110 ArdbDbCheckDataType failed for path=/p/ and value=(null): (-11) Type mismatch\n",
       "120 ArdbAddSchema failed: path: /q/r/\n"};
   // Earlier lines of the process may be handed over first.
   ASSERT_GE(lines.size(), expected.size());
   EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expected);
}

TEST_F(ArdbSchemaTest, SchemaInfoCopiesEveryText) {
   const char* list[] = {"x", "y", "z"};
   ArdbSchemaInfo given = Info(ARDB_TYPE_ONE_OF, "y", 3);
   given.oneOf = list;
   given.oneOfCount = 3;
   given.derivationSource = "../s/";
   given.derivationRoot = "../";
   ASSERT_EQ(Add("/o/", given), ARDB_OK);
   long blocks = _heap.Live();

   ArdbSchemaInfo info;
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/o/", &info), ARDB_OK);
   EXPECT_EQ(info.permissions, 3u);
   EXPECT_EQ(info.type, ARDB_TYPE_ONE_OF);
   EXPECT_STREQ(info.defaultValue, "y");
   EXPECT_STREQ(info.derivationSource, "../s/");
   EXPECT_STREQ(info.derivationRoot, "../");
   EXPECT_EQ(info.xrefTarget, nullptr);
   ASSERT_EQ(info.oneOfCount, 3);
   EXPECT_STREQ(info.oneOf[2], "z");
   EXPECT_NE(info.oneOf[0], list[0]);
   Ardb_FreeSchemaInfo(db, &info);
   EXPECT_EQ(_heap.Live(), blocks);
   EXPECT_EQ(info.oneOf, nullptr);
   EXPECT_EQ(info.oneOfCount, 0);

   memset(&info, 0x5A, sizeof info);
   EXPECT_EQ(Ardb_GetSchemaInfo(db, "/missing/", &info), ARDB_E_NO_SCHEMA_PATH);
   EXPECT_EQ(info.defaultValue, nullptr);
   // The schema form of the path is looked up.
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/db/connection/#3/rmtDb/", &info), ARDB_OK);
   EXPECT_STREQ(info.xrefTarget, "../../../../rmtDb/#");
   Ardb_FreeSchemaInfo(db, &info);

   // Each failing copy is reported; what was copied is freed afterwards.
   for (long allowed = 0; allowed < 7; allowed++) {
      _heap.FailAfter(allowed);
      int32_t result = Ardb_GetSchemaInfo(db, "/o/", &info);
      _heap.FailAfter(-1);
      EXPECT_EQ(result, ARDB_E_NO_MEMORY) << allowed;
      Ardb_FreeSchemaInfo(db, &info);
      EXPECT_EQ(_heap.Live(), blocks) << allowed;
   }
}

TEST_F(ArdbSchemaTest, PermissionBits) {
   EXPECT_EQ(ArdbDbCheckPermission(db, "/db/info/cmd/##k/op/", ARDB_PERMISSION_UNSET), ARDB_OK);
   EXPECT_EQ(ArdbDbCheckPermission(db, "/db/info/cmd/##k/user/", ARDB_PERMISSION_READ), ARDB_OK);
   EXPECT_EQ(ArdbDbCheckPermission(db, "/db/info/cmd/##k/user/", ARDB_PERMISSION_SET),
             ARDB_E_NO_PERMISSION);
   EXPECT_EQ(ArdbDbCheckPermission(db, "/db/info/cmd/##k/user/",
                                   ARDB_PERMISSION_SET | ARDB_PERMISSION_READ),
             ARDB_OK);
   EXPECT_EQ(ArdbDbCheckPermission(db, "/db/nothing/", ARDB_PERMISSION_READ),
             ARDB_E_NO_SCHEMA_PATH);
}

TEST_F(ArdbSchemaTest, DerivedSubtreeCopiesEntriesAndPointsBack) {
   const char* list[] = {"a", "b"};
   ArdbSchemaInfo oneOf = Info(ARDB_TYPE_ONE_OF, "b", 7);
   oneOf.oneOf = list;
   oneOf.oneOfCount = 2;
   ASSERT_EQ(Add("/s/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   ASSERT_EQ(Add("/s/k/", oneOf), ARDB_OK);
   ASSERT_EQ(Add("/s/k/r/", Xref("/t/")), ARDB_OK);
   ASSERT_EQ(Add("/sx/", Info(ARDB_TYPE_TEXT)), ARDB_OK);  // beside, not below
   ASSERT_EQ(Add("/d/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   ASSERT_EQ(Add("/d/#/", Info(ARDB_TYPE_NODE)), ARDB_OK);

   ASSERT_EQ(ArdbDbDeriveSchemaTree(db, "/d/#/c/", "../../../s/"), ARDB_OK);
   EXPECT_EQ(SchemaCount(), 101 + 6 + 3);
   const struct {
      const char* derived;
      const char* source;
   } pairs[] = {{"/d/#/c/", "/s/"}, {"/d/#/c/k/", "/s/k/"}, {"/d/#/c/k/r/", "/s/k/r/"}};
   for (const auto& pair : pairs) {
      ArdbSchema* made = Entry(pair.derived);
      ArdbSchema* from = Entry(pair.source);
      ASSERT_NE(made, nullptr) << pair.derived;
      EXPECT_EQ(made->type, from->type) << pair.derived;
      EXPECT_EQ(made->permissions, from->permissions) << pair.derived;
      EXPECT_EQ(StoredText(made->defaultValue), StoredText(from->defaultValue)) << pair.derived;
      // A concrete path in the copy maps back to its source.
      std::string concrete = pair.derived;
      concrete.replace(concrete.find('#'), 1, "#4");
      char out[ARDB_PATH_BUFFER_SIZE];
      EXPECT_STREQ(ArdbPathTranslate(StoredText(made->derivationSource).c_str(),
                                     StoredText(made->derivationRoot).c_str(), concrete.c_str(), out),
                   pair.source);
   }
   EXPECT_EQ(Entry("/d/#/c/k/")->oneOfCount, 2);
   EXPECT_EQ(StoredText(Entry("/d/#/c/k/r/")->xrefTarget), "../../../../../t");

   // Deriving again finds the same entries.
   EXPECT_EQ(ArdbDbDeriveSchemaTree(db, "/d/#/c/", "../../../s/"), ARDB_OK);
   // A destination whose parent has no entry fails, and says so.
   EXPECT_EQ(ArdbDbDeriveSchemaTree(db, "/z/c/", "../../s/"), ARDB_E_NO_SCHEMA_PATH);
   EXPECT_FALSE(ArdbDbSchemaExists(db, "/z/c/"));
}

TEST_F(ArdbSchemaTest, FailedAddLeavesTheSchemaUnchanged) {
   ASSERT_EQ(Add("/b/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   long blocks = _heap.Live();
   int32_t count = SchemaCount();
   // A cross reference makes the record, its target, the schema key and
   // node, and the same again in the cross-reference tree.
   for (long allowed = 0;; allowed++) {
      _heap.FailAfter(allowed);
      int32_t result = Add("/b/ref/", Xref("/t/c/"));
      _heap.FailAfter(-1);
      if (result == ARDB_OK) {
         break;
      }
      EXPECT_EQ(result, ARDB_E_NO_MEMORY);
      EXPECT_EQ(SchemaCount(), count);
      EXPECT_EQ(_heap.Live(), blocks) << allowed;
   }
   ArdbDbLock(db);
   ArdbTreeView xrefs;
   ArdbDb_XrefsView(db, &xrefs);
   EXPECT_EQ(ArdbTree_Count(&xrefs), 4);
   ArdbDbUnlock(db);
}

// A publishing connection serving /p/, entered into the connection tree as
// the connection layer would; the test removes it again.
class PeerQueueTest : public ArdbSchemaTest {
protected:
   void SetUp() override {
      ArdbSchemaTest::SetUp();
      ArdbHeap* heap = &db->heap;
      _served = static_cast<uint64_t*>(heap->Calloc(heap, 1, sizeof(uint64_t)));
      _served[0] = ArdbHeap_Offset(heap, ArdbDbStrDup(heap, "/p/"));
      for (ArdbCnx* cnx : {&_publisher, &_subscriber}) {
         cnx->local = ArdbHeap_Offset(heap, _served);
         cnx->count = 1;
         ArdbTreeView queue;
         ArdbTreeView_Init(&queue, heap, 0);
         ASSERT_TRUE(ArdbTree_Init(&queue, nullptr));
         cnx->schemaQueue = ArdbTreeView_HeaderOffset(&queue);
      }
      _publisher.kind = ARDB_CNX_PUBLISHER;
      _subscriber.kind = ARDB_CNX_SUBSCRIBER;
      ArdbTreeView connections;
      ArdbDb_ConnectionsView(db, &connections);
      ArdbTree_Insert(&connections, nullptr, "/db/connection/#1/", ArdbHeap_Offset(heap, &_publisher));
      ArdbTree_Insert(&connections, nullptr, "/db/connection/#2/",
                      ArdbHeap_Offset(heap, &_subscriber));
   }
   void TearDown() override {
      ArdbHeap* heap = &db->heap;
      ArdbTreeView connections;
      ArdbDb_ConnectionsView(db, &connections);
      ArdbTree_Clear(&connections);
      for (ArdbCnx* cnx : {&_publisher, &_subscriber}) {
         ArdbTreeView queue;
         ArdbTreeView_Init(&queue, heap, cnx->schemaQueue);
         ArdbTree_Destroy(&queue);
      }
      ArdbFreeStrH(heap, _served[0]);
      heap->Free(heap, _served);
      ArdbSchemaTest::TearDown();
   }

   std::vector<std::string> Queued(const ArdbCnx& cnx) {
      std::vector<std::string> paths;
      ArdbTreeView queue;
      ArdbTreeView_Init(&queue, &db->heap, cnx.schemaQueue);
      for (ArdbTreeNode* node = ArdbTree_First(&queue); node != nullptr;
           node = ArdbTree_Next(&queue, node)) {
         paths.push_back(ArdbTree_Key(&queue, node));
      }
      return paths;
   }
   void Queue(const char* path) {
      ArdbTreeView queue;
      ArdbTreeView_Init(&queue, &db->heap, _publisher.schemaQueue);
      ArdbTree_Insert(&queue, nullptr, path, 0);
   }

   ArdbCnx _publisher{};
   ArdbCnx _subscriber{};
   uint64_t* _served = nullptr;
};

TEST_F(PeerQueueTest, NewEntriesBelowServedPathsAreQueuedHighestFirst) {
   using Paths = std::vector<std::string>;
   ASSERT_EQ(Add("/q/", Info(ARDB_TYPE_NODE)), ARDB_OK);  // not served
   ASSERT_EQ(Add("/p/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   EXPECT_EQ(Queued(_publisher), Paths{"/p/"});
   ASSERT_EQ(Add("/p/a/", Info(ARDB_TYPE_NODE)), ARDB_OK);  // below a queued path
   EXPECT_EQ(Queued(_publisher), Paths{"/p/"});

   // Once the queue was sent in part: a path above queued ones replaces
   // them; one beside them joins them; one below adds nothing.
   ArdbTreeView queue;
   ArdbTreeView_Init(&queue, &db->heap, _publisher.schemaQueue);
   ArdbTree_Clear(&queue);
   Queue("/p/b/x/");
   Queue("/p/b/y/");
   Queue("/p/bz/");
   ASSERT_EQ(Add("/p/b/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   EXPECT_EQ(Queued(_publisher), (Paths{"/p/b/", "/p/bz/"}));
   ASSERT_EQ(Add("/p/c/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   ASSERT_EQ(Add("/p/b/w/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   EXPECT_EQ(Queued(_publisher), (Paths{"/p/b/", "/p/bz/", "/p/c/"}));
   // An entry that exists already is not new.
   EXPECT_EQ(Add("/p/d/", Info(ARDB_TYPE_NODE)), ARDB_OK);
   ArdbTree_Clear(&queue);
   EXPECT_EQ(Add("/p/d/", Info(ARDB_TYPE_NODE)), ARDB_FALSE);
   EXPECT_TRUE(Queued(_publisher).empty());
   // A subscriber serves nothing.
   EXPECT_TRUE(Queued(_subscriber).empty());
}

}  // namespace
