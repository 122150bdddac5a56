// Two databases joined through a pipe over a socket pair: a publisher
// serving /pub/ and /other/, a subscriber mounting them under /mnt/. Each
// side's connections and contexts are served by a poll loop of its own,
// and each pipe completes its sends and receives on threads of its own.
#include "lib/ardb/ardbCnx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/ardb/ardbCnxTesting.h"
#include "lib/ardb/ardbDbSchema.h"
#include "testing/baseLogCapture.h"

namespace {

using namespace ArdbTesting;

const std::vector<SchemaEntry> kPublisherSchema = {
    {"/pub/", ARDB_TYPE_NODE},
    {"/pub/a/", ARDB_TYPE_TEXT},
    {"/pub/b/", ARDB_TYPE_TEXT},
    {"/pub/bb/", ARDB_TYPE_TEXT},
    {"/pub/c/", ARDB_TYPE_TEXT},
    {"/pub/n/", ARDB_TYPE_INTEGER, "5"},
    {"/pub/ro/", ARDB_TYPE_TEXT, nullptr, nullptr, ARDB_PERMISSION_READ},
    {"/pub/#/", ARDB_TYPE_NODE},
    {"/pub/#/v/", ARDB_TYPE_TEXT},
    {"/pub/m/", ARDB_TYPE_NODE},
    {"/pub/m/##/", ARDB_TYPE_TEXT},
    {"/pub/pick/", ARDB_TYPE_ONE_OF, "x", nullptr, 7, {"x", "y"}},
    {"/other/", ARDB_TYPE_NODE},
    {"/other/x/", ARDB_TYPE_TEXT},
};
const std::vector<SchemaEntry> kSubscriberSchema = {{"/mnt/", ARDB_TYPE_NODE}};
constexpr uint32_t kMountWaitMs = 120000;

class ArdbCnxPair : public ::testing::Test {
protected:
   void SetUp() override { Connect(); }

   void TearDown() override {
      Disconnect(*sub);
      Disconnect(*pub);
      EXPECT_TRUE(sub->loop.WaitFor([&] { return sub->loop.References() == 0; }));
      EXPECT_TRUE(pub->loop.WaitFor([&] { return pub->loop.References() == 0; }));
      pubPipe.reset();
      subPipe.reset();
      sub.reset();
      pub.reset();
   }

   // Joins the two sides through new pipes, once the library has let go
   // of the old ones.
   void Connect(bool compressed = false) {
      if (pubPipe != nullptr) {
         EXPECT_TRUE(pub->loop.WaitFor(
             [&] { return pubPipe->References() == 0 && subPipe->References() == 0; }));
      }
      std::tie(pubPipe, subPipe) = SocketPipe::Pair(compressed);
      int32_t result;
      pubPath = AddConnection(*pub, *pubPipe, ARDB_CNX_PUBLISHER, &result, "__ardb_subscriber__");
      ASSERT_GE(result, 0);
      subPath = AddConnection(*sub, *subPipe, ARDB_CNX_SUBSCRIBER, &result);
      ASSERT_EQ(result, ARDB_OK);
   }

   int32_t Mount(const char* remote, const char* local) {
      return Ardb_Mount(sub->ctx, subPath.c_str(), remote, local, kMountWaitMs);
   }
   int32_t Unmount(const char* local, bool doUnset) {
      return Ardb_Unmount(sub->ctx, subPath.c_str(), local, doUnset ? 1 : 0);
   }

   // The mount state of a connection: local (and remote) path per element.
   std::vector<std::string> MountState(Side& side, const std::string& connection,
                                       const char* type) {
      std::vector<std::string> state;
      for (int i = 1; i < 10; i++) {
         std::string element = connection + "type/" + type + "/mountState/val/path/#" +
                               std::to_string(i) + "/";
         if (Ardb_IsUnset(side.ctx, element.c_str()) != 0) {
            break;
         }
         std::string entry = Read(side.ctx, (element + "local").c_str());
         if (std::string(type) == "sub") {
            entry += " " + Read(side.ctx, (element + "remote").c_str());
         }
         state.push_back(entry);
      }
      return state;
   }

   bool SubscriberSees(const char* path, const std::string& value) {
      return sub->loop.WaitFor([&] { return Read(sub->ctx, path) == value; });
   }

   std::unique_ptr<Side> pub = std::make_unique<Side>(kPublisherSchema);
   std::unique_ptr<Side> sub = std::make_unique<Side>(kSubscriberSchema);
   std::unique_ptr<SocketPipe> pubPipe;
   std::unique_ptr<SocketPipe> subPipe;
   std::string pubPath;
   std::string subPath;
};

// The tuples below a directory with the directory replaced, so that a
// mirror can be compared with its source.
TupleMap Moved(ArdbDb* db, const std::string& from, const std::string& to) {
   TupleMap moved;
   for (const auto& [path, tuple] : Tuples(db, from.c_str())) {
      moved[to + path.substr(from.size())] = tuple;
   }
   return moved;
}

TEST_F(ArdbCnxPair, BothSidesSpeakVersionOneTwo) {
   ArdbCnx* publisher = Record(pub->db, pubPath);
   ArdbCnx* subscriber = Record(sub->db, subPath);
   ASSERT_NE(publisher, nullptr);
   ASSERT_NE(subscriber, nullptr);
   EXPECT_EQ(publisher->peerMajor, 1);
   EXPECT_EQ(publisher->peerMinor, 2);
   EXPECT_EQ(subscriber->peerMajor, 1);
   EXPECT_EQ(subscriber->peerMinor, 2);
   EXPECT_EQ(Read(pub->ctx, (pubPath + "type/").c_str()), "pub");
   EXPECT_EQ(Read(sub->ctx, (subPath + "type/").c_str()), "sub");
   // The map-key prefix is the connection's number and '_'.
   std::string number = pubPath.substr(pubPath.rfind('#') + 1);
   number.back() = '_';
   EXPECT_STREQ(ArdbHeap_At<const char>(&publisher->heap, publisher->mapPrefix), number.c_str());
   // Found by its number while it lives; at rest only the connection tree
   // holds it (completions hold it while they run).
   EXPECT_EQ(ArdbCnxFindRef(publisher->index), publisher);
   ArdbCnxRelease(publisher, pub->db);
   EXPECT_TRUE(pub->loop.WaitFor(
       [&] { return __atomic_load_n(&publisher->refCount, __ATOMIC_ACQUIRE) == 1; }));
}

TEST_F(ArdbCnxPair, AMountMirrorsSchemaAndValuesAndThenEveryChange) {
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/#1/v/", "x"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "2"), ARDB_OK);  // number 2
   ASSERT_EQ(Ardb_Set(pub->ctx, "/other/x/", "not mounted"), ARDB_OK);

   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   // The schema below the mount, with types, defaults and permissions.
   ArdbSchemaInfo info;
   ASSERT_EQ(Ardb_GetSchemaInfo(sub->db, "/mnt/p/ro/", &info), ARDB_OK);
   EXPECT_EQ(info.permissions, ARDB_PERMISSION_READ);
   EXPECT_EQ(info.type, ARDB_TYPE_TEXT);
   Ardb_FreeSchemaInfo(sub->db, &info);
   ASSERT_EQ(Ardb_GetSchemaInfo(sub->db, "/mnt/p/pick/", &info), ARDB_OK);
   ASSERT_EQ(info.oneOfCount, 2);
   EXPECT_STREQ(info.oneOf[1], "y");
   EXPECT_STREQ(info.defaultValue, "x");
   Ardb_FreeSchemaInfo(sub->db, &info);
   EXPECT_EQ(Read(sub->ctx, "/mnt/p/n/"), "5");
   // The values with their numbers.
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/"), Moved(pub->db, "/pub/", "/mnt/p/"));
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/a/").at("/mnt/p/a/").seq, 2u);
   EXPECT_TRUE(Tuples(sub->db, "/mnt/o/").empty());
   // Both sides' mount states.
   EXPECT_EQ(MountState(*sub, subPath, "sub"), (std::vector<std::string>{"/mnt/p/ /pub/"}));
   // (The publisher writes its own once the PUBLISH is on its way.)
   EXPECT_TRUE(pub->loop.WaitFor([&] {
      return MountState(*pub, pubPath, "pub") == std::vector<std::string>{"/pub/"};
   }));
   EXPECT_EQ(Read(pub->ctx, (pubPath + "user/").c_str()), "(null)");

   // A change: a new schema entry and two values in one commit reach the
   // subscriber as the entry's SCHEMA and then one TUPLES section.
   std::string before = subPipe->ReceivedBytes();
   AddSchema(pub->db, {{"/pub/fresh/", ARDB_TYPE_TEXT}});
   ASSERT_EQ(Ardb_BeginTransaction(pub->ctx), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/fresh/", "new"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "3"), ARDB_OK);
   ASSERT_EQ(Ardb_EndTransaction(pub->ctx, 1), ARDB_OK);
   ASSERT_TRUE(SubscriberSees("/mnt/p/fresh/", "new"));
   EXPECT_EQ(Read(sub->ctx, "/mnt/p/a/"), "3");
   std::vector<std::string> strings = StringsOf(subPipe->ReceivedBytes().substr(before.size()));
   EXPECT_EQ(Count(strings, "SCHEMA"), 1);
   EXPECT_EQ(Count(strings, "TUPLES"), 1);
   auto schema = std::find(strings.begin(), strings.end(), "SCHEMA");
   auto tuples = std::find(strings.begin(), strings.end(), "TUPLES");
   EXPECT_LT(schema, tuples);
   EXPECT_EQ(*(schema + 1), "/pub/");
   // The publisher names its user in the node once it has published.
   EXPECT_EQ(Read(pub->ctx, (pubPath + "user/").c_str()), "__ardb_subscriber__");
   // Unsets travel too.
   ASSERT_EQ(Ardb_Unset(pub->ctx, "/pub/#1/"), ARDB_OK);
   ASSERT_TRUE(sub->loop.WaitFor([&] { return Tuples(sub->db, "/mnt/p/#1/").empty(); }));
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/"), Moved(pub->db, "/pub/", "/mnt/p/"));
}

TEST_F(ArdbCnxPair, ACommitBelowAMountIsAppliedByThePublisherFirst) {
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "theirs"), ARDB_OK);
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);

   ASSERT_EQ(Ardb_BeginTransaction(sub->ctx), ARDB_OK);
   ASSERT_EQ(Ardb_Set(sub->ctx, "/mnt/p/a/", "mine"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(sub->ctx, "/mnt/p/#7/v/", "seven"), ARDB_OK);
   ASSERT_EQ(Ardb_EndTransaction(sub->ctx, 1), ARDB_OK);
   EXPECT_EQ(Read(pub->ctx, "/pub/a/"), "mine");
   EXPECT_EQ(Read(pub->ctx, "/pub/#7/v/"), "seven");
   // Applied here with the numbers the publisher gave.
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/"), Moved(pub->db, "/pub/", "/mnt/p/"));
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/a/").at("/mnt/p/a/").seq, 2u);

   // The publisher refuses what the schema protects: nothing is applied
   // anywhere.
   TupleMap before = Tuples(sub->db);
   EXPECT_EQ(Ardb_Set(sub->ctx, "/mnt/p/ro/", "x"), ARDB_E_NO_PERMISSION);
   EXPECT_EQ(Tuples(sub->db), before);
   EXPECT_EQ(Read(pub->ctx, "/pub/ro/"), "(null)");
   // A stale number is refused by the publisher as well: a transaction
   // that read a value the publisher changed meanwhile.
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/b/", "one"), ARDB_OK);
   ASSERT_TRUE(SubscriberSees("/mnt/p/b/", "one"));
   Context reader(sub->db);
   ASSERT_EQ(Ardb_BeginTransaction(reader), ARDB_OK);
   EXPECT_EQ(Read(reader, "/mnt/p/b/"), "one");
   ASSERT_EQ(Ardb_Set(reader, "/mnt/p/c/", "c"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/b/", "two"), ARDB_OK);
   ASSERT_TRUE(SubscriberSees("/mnt/p/b/", "two"));
   EXPECT_EQ(Ardb_EndTransaction(reader, 1), ARDB_E_STALE_DATA);
   EXPECT_EQ(Read(pub->ctx, "/pub/c/"), "(null)");
   // The connection goes on.
   EXPECT_EQ(Ardb_Set(sub->ctx, "/mnt/p/c/", "c"), ARDB_OK);
   EXPECT_EQ(Read(pub->ctx, "/pub/c/"), "c");
}

TEST_F(ArdbCnxPair, UnmountingKeepsOrRemovesTheLocalCopy) {
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "1"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/other/x/", "2"), ARDB_OK);
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   ASSERT_EQ(Mount("/other/", "/mnt/o/"), ARDB_OK);
   EXPECT_EQ(MountState(*sub, subPath, "sub"),
             (std::vector<std::string>{"/mnt/p/ /pub/", "/mnt/o/ /other/"}));
   EXPECT_TRUE(pub->loop.WaitFor([&] {
      return MountState(*pub, pubPath, "pub") == std::vector<std::string>{"/pub/", "/other/"};
   }));

   ASSERT_EQ(Unmount("/mnt/p/", true), ARDB_OK);
   EXPECT_TRUE(SetPaths(sub->db, "/mnt/p/").empty());
   EXPECT_EQ(MountState(*sub, subPath, "sub"), (std::vector<std::string>{"/mnt/o/ /other/"}));
   ASSERT_TRUE(pub->loop.WaitFor([&] {
      return MountState(*pub, pubPath, "pub") == std::vector<std::string>{"/other/"};
   }));
   // No longer served: a change of /pub/ goes nowhere; /other/ still does.
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "gone"), ARDB_OK);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/other/x/", "3"), ARDB_OK);
   ASSERT_TRUE(SubscriberSees("/mnt/o/x/", "3"));
   EXPECT_TRUE(SetPaths(sub->db, "/mnt/p/").empty());

   ASSERT_EQ(Unmount("/mnt/o/", false), ARDB_OK);
   EXPECT_EQ(Read(sub->ctx, "/mnt/o/x/"), "3");
   EXPECT_TRUE(MountState(*sub, subPath, "sub").empty());
   // A value kept after the unmount is an ordinary local value now.
   EXPECT_EQ(Ardb_Set(sub->ctx, "/mnt/o/x/", "local"), ARDB_OK);
   EXPECT_EQ(Read(pub->ctx, "/other/x/"), "3");
}

TEST_F(ArdbCnxPair, MountsThatCannotBeServedReportTheirCode) {
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   long subscribes = Count(StringsOf(subPipe->SentBytes()), "SUBSCRIBE");
   // A path inside a mounted one is refused before anything is sent.
   EXPECT_EQ(Mount("/other/", "/mnt/p/inner/"), ARDB_E_ALREADY_SUBSCRIBED);
   EXPECT_EQ(Mount("/other/", "/mnt/"), ARDB_E_ALREADY_SUBSCRIBED);
   EXPECT_EQ(Count(StringsOf(subPipe->SentBytes()), "SUBSCRIBE"), subscribes);
   // A path the publisher has no schema for is refused by the publisher.
   EXPECT_EQ(Mount("/nope/", "/mnt/n/"), ARDB_E_NO_SCHEMA_PATH);
   EXPECT_EQ(MountState(*sub, subPath, "sub"), (std::vector<std::string>{"/mnt/p/ /pub/"}));
   // The connection is still up.
   EXPECT_EQ(Mount("/other/", "/mnt/o/"), ARDB_OK);
}

TEST_F(ArdbCnxPair, ABrokenPipeEndsInLastError) {
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   TrevaloTesting::BaseLogCapture log;
   // The publisher goes: the subscriber sees its stream end.
   ASSERT_EQ(ArdbDbRemoveCnx(pub->db, pubPath.c_str()), ARDB_OK);
   // Its node goes with its record (which a completion under way may hold
   // a moment longer).
   EXPECT_TRUE(pub->loop.WaitFor([&] { return Ardb_IsUnset(pub->ctx, pubPath.c_str()) == 1; }));
   std::string lastError = subPath + "lastError/";
   ASSERT_TRUE(SubscriberSees(lastError.c_str(), "-14"));
   EXPECT_TRUE(log.Contains("ArdbCnxDisconnect: Disconnect: closed pipe for sub cnx '" + subPath +
                            "' (-14)"));
   // Waiting on the mounted path learns it, and so does a commit there.
   EXPECT_EQ(Ardb_WaitForValue(sub->ctx, "/mnt/p/a/", "never", 1, 60000), ARDB_E_PIPE_BROKEN);
   EXPECT_EQ(Ardb_Set(sub->ctx, "/mnt/p/a/", "x"), ARDB_E_PIPE_BROKEN);
   Disconnect(*sub);

   // The other way round: a publisher whose peer goes records -14 and
   // removes its node.
   log.Clear();
   Connect();
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   ASSERT_EQ(ArdbDbRemoveCnx(sub->db, subPath.c_str()), ARDB_OK);
   ASSERT_TRUE(pub->loop.WaitFor([&] { return Connections(pub->db) == 0; }));
   EXPECT_TRUE(log.Contains("ArdbCnxDisconnect: Disconnect: closed pipe for pub cnx '" + pubPath +
                            "' (-14)"));
   EXPECT_TRUE(Tuples(pub->db, pubPath.c_str()).empty());
   EXPECT_EQ(Connections(sub->db), 0);
}

TEST_F(ArdbCnxPair, CompressedPipesCarryTheSameExchange) {
   Disconnect(*sub);
   Disconnect(*pub);
   Connect(true);
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", std::string(100000, 'z').c_str()), ARDB_OK);
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/"), Moved(pub->db, "/pub/", "/mnt/p/"));
   ASSERT_EQ(Ardb_Set(sub->ctx, "/mnt/p/b/", "back"), ARDB_OK);
   EXPECT_EQ(Read(pub->ctx, "/pub/b/"), "back");
   EXPECT_LT(subPipe->ReceivedBytes().size(), 10000u);
}

// Map keys a subscriber makes are its own: stored with its connection's
// prefix and never sent to another connection.
TEST_F(ArdbCnxPair, MapKeysStayWithTheirConnection) {
   Side other(kSubscriberSchema);
   auto [serving, pipe] = SocketPipe::Pair();
   int32_t result;
   std::string servingPath = AddConnection(*pub, *serving, ARDB_CNX_PUBLISHER, &result);
   ASSERT_GE(result, 0);
   std::string otherPath = AddConnection(other, *pipe, ARDB_CNX_SUBSCRIBER, &result);
   ASSERT_EQ(result, ARDB_OK);
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   ASSERT_EQ(Ardb_Mount(other.ctx, otherPath.c_str(), "/pub/", "/mnt/q/", kMountWaitMs), ARDB_OK);

   ASSERT_EQ(Ardb_Set(sub->ctx, "/mnt/p/m/##log/", "hello"), ARDB_OK);
   std::string number = pubPath.substr(pubPath.rfind('#') + 1);
   number.pop_back();
   EXPECT_EQ(Read(pub->ctx, ("/pub/m/##" + number + "_log/").c_str()), "hello");
   EXPECT_EQ(Read(sub->ctx, "/mnt/p/m/##log/"), "hello");
   // A key the publisher made itself is no connection's.
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/m/##mine/", "local"), ARDB_OK);
   // Once a later change arrives, the earlier ones were delivered.
   ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", "later"), ARDB_OK);
   ASSERT_TRUE(other.loop.WaitFor([&] { return Read(other.ctx, "/mnt/q/a/") == "later"; }));
   ASSERT_TRUE(SubscriberSees("/mnt/p/a/", "later"));
   EXPECT_TRUE(Tuples(other.db, "/mnt/q/m/").empty());
   EXPECT_EQ(pipe->ReceivedBytes().find("hello"), std::string::npos);
   EXPECT_EQ(Tuples(sub->db, "/mnt/p/m/").size(), 1u);

   // The path prefix a runtime reads from such a key.
   char prefix[ARDB_PATH_BUFFER_SIZE];
   EXPECT_EQ(ArdbPathMapKeyPrefix(("/pub/m/##" + number + "_log/").c_str(), prefix), ARDB_OK);
   EXPECT_EQ(prefix, number);
   EXPECT_EQ(ArdbPathMapKeyPrefix("/pub/m/##mine/x_y/", prefix), ARDB_FALSE);
   EXPECT_EQ(ArdbPathMapKeyPrefix("/pub/m/#7/", prefix), ARDB_E_INVALID_ARGUMENT);

   Disconnect(other);
   ArdbDbRemoveCnx(pub->db, servingPath.c_str());
   EXPECT_TRUE(other.loop.WaitFor([&] {
      return other.loop.References() == 0 && pipe->References() == 0 &&
             serving->References() == 0;
   }));
}

// Commits from several threads at once, while the publisher changes the
// same subtree: every commit gets an answer, and the mirror ends equal to
// its source.
TEST_F(ArdbCnxPair, CommitsFromManyThreads) {
   ASSERT_EQ(Mount("/pub/", "/mnt/p/"), ARDB_OK);
   std::atomic<int> refused{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
         ArdbCtx* context;
         ASSERT_EQ(Ardb_AllocCtx(sub->db, 0, nullptr, &context), ARDB_OK);
         std::string path = "/mnt/p/#" + std::to_string(t + 1) + "/v/";
         for (int i = 0; i < 40; i++) {
            int32_t result = Ardb_Set(context, path.c_str(), std::to_string(i).c_str());
            if (result == ARDB_E_STALE_DATA) {
               refused++;
            } else {
               EXPECT_EQ(result, ARDB_OK);
            }
         }
         Ardb_FreeCtx(context);
      });
   }
   for (int i = 0; i < 40; i++) {
      ASSERT_EQ(Ardb_Set(pub->ctx, "/pub/a/", std::to_string(i).c_str()), ARDB_OK);
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   ASSERT_TRUE(SubscriberSees("/mnt/p/a/", "39"));
   EXPECT_TRUE(sub->loop.WaitFor(
       [&] { return Tuples(sub->db, "/mnt/p/") == Moved(pub->db, "/pub/", "/mnt/p/"); }));
   for (int t = 0; t < 4; t++) {
      EXPECT_EQ(Read(pub->ctx, ("/pub/#" + std::to_string(t + 1) + "/v/").c_str()), "39");
   }
   EXPECT_EQ(refused.load(), 0);
}

}  // namespace
