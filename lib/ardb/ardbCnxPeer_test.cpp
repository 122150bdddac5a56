// One database and a peer the test plays itself through a scripted pipe:
// the test queues the bytes a peer would send, runs the connection's
// completions on its own thread and reads what the library sent back. So
// the order of an exchange, and what a hostile peer can do, are exact.
#include "lib/ardb/ardbCnx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/ardb/ardbCnxInternal.h"
#include "lib/ardb/ardbCnxTesting.h"
#include "lib/ardb/ardbCommit.h"
#include "lib/ardb/ardbDbSchema.h"
#include "testing/ardb/deflater.h"
#include "testing/baseLogCapture.h"

namespace {

using namespace ArdbTesting;
using Strings = std::vector<std::string>;

// Publisher and subscriber use the same schema: one serves /pub/, the
// other mounts it at /mnt/p/.
const std::vector<SchemaEntry> kSchema = {
    {"/pub/", ARDB_TYPE_NODE},     {"/pub/a/", ARDB_TYPE_TEXT},   {"/pub/b/", ARDB_TYPE_TEXT},
    {"/pub/#/", ARDB_TYPE_NODE},   {"/pub/#/v/", ARDB_TYPE_TEXT}, {"/other/", ARDB_TYPE_NODE},
    {"/other/x/", ARDB_TYPE_TEXT}, {"/mnt/", ARDB_TYPE_NODE},
};
constexpr uint32_t kMountWaitMs = 120000;

Strings operator+(Strings first, const Strings& second) {
   first.insert(first.end(), second.begin(), second.end());
   return first;
}

Strings Version(const char* minor) { return {"VERSION", "\n", "1", minor, "\n", "\n"}; }
Strings Status(int32_t code) { return {"STATUS", std::to_string(code), "\n", "\n"}; }
Strings Publish() { return {"PUBLISH", "\n", "\n"}; }
Strings Subscribe(const char* path) { return {"SUBSCRIBE", "\n", path, "\n", "\n"}; }
// A section with a path in its header and the given lines.
Strings Section(const char* name, const char* path, const std::vector<Strings>& lines) {
   Strings section = {name, path, "\n"};
   for (const Strings& line : lines) {
      section = section + line;
   }
   section.push_back("\n");
   return section;
}
// A TUPLES line, its path not compressed against the previous one.
Strings Tuple(const char* action, const char* relative, const char* seq, const char* value) {
   return {action, "0", relative, seq, value, "\n"};
}
// A SCHEMA line of the given type and one-of texts (count as sent).
Strings SchemaLine(const char* relative, const char* type, const char* count = "0",
                   const Strings& oneOf = {}) {
   return Strings{"0", "0", relative, "7", type, "", "", "", "", count} + oneOf + Strings{"\n"};
}

// A SCHEMA line whose entry is derived (source and root) or refers
// (target); the texts as sent, empty for none.
Strings LinkedLine(const char* relative, const char* type, const char* source, const char* root,
                   const char* target) {
   return {"0", "0", relative, "7", type, "", source, root, target, "0", "\n"};
}

// The schema and values a publisher sends for a mount of /pub/.
Strings MountReply() {
   return Section("SCHEMA", "/pub/",
                  {SchemaLine("", "0"), SchemaLine("a/", "1"), SchemaLine("b/", "1"),
                   SchemaLine("#/", "0"), SchemaLine("#/v/", "1")}) +
          Section("TUPLES", "/pub/", {Tuple("1", "a/", "1", "1")}) + Publish();
}

// The tuples outside the connection nodes.
TupleMap Data(ArdbDb* db) {
   TupleMap data = Tuples(db);
   std::erase_if(data, [](const auto& entry) { return entry.first.rfind("/db/", 0) == 0; });
   return data;
}

// One side of a connection, with its scripted peer. The pipe outlives the
// side's connections.
struct Peer {
   explicit Peer(bool compressed = false) : pipe(compressed) {}
   ~Peer() {
      Disconnect(side);
      EXPECT_TRUE(side.loop.WaitFor([&] { return side.loop.References() == 0; }));
      EXPECT_TRUE(pipe.RunUntil([&] { return pipe.References() == 0; }));
   }

   // The strings the library sent since the last call.
   Strings Sent() {
      std::string bytes = pipe.SentBytes();
      Strings strings = StringsOf(bytes.substr(seen));
      seen = bytes.size();
      return strings;
   }
   void Send(const Strings& strings) { pipe.Queue(MessageOf(strings)); }
   bool RunUntil(const std::function<bool()>& condition) { return pipe.RunUntil(condition); }
   // Runs until the library sent something new.
   bool RunUntilSent() {
      return RunUntil([&] { return pipe.SentBytes().size() > seen; });
   }

   ScriptedPipe pipe;
   Side side{kSchema};
   std::string path;
   size_t seen = 0;
};

// A publisher that has answered the peer's VERSION and serves /pub/.
struct Publisher : Peer {
   explicit Publisher(bool prelude = true, bool compressed = false) : Peer(compressed) {
      int32_t result;
      path = AddConnection(side, pipe, ARDB_CNX_PUBLISHER, &result);
      EXPECT_EQ(result, 1);  // a receive is initiated
      EXPECT_EQ(Ardb_Set(side.ctx, "/pub/a/", "1"), ARDB_OK);
      if (prelude) {
         Send(Version("2") + Subscribe("/pub/"));
         EXPECT_TRUE(RunUntil([&] { return Count(StringsOf(pipe.SentBytes()), "PUBLISH") == 1; }));
         Sent();
      }
   }
};

// A subscriber whose peer answered its VERSION, with /pub/ mounted at
// /mnt/p/ (/mnt/p/a/ is "1" with number 1).
struct Subscriber : Peer {
   Subscriber() {
      int32_t result;
      Send(Version("2") + Status(0));
      path = AddConnection(side, pipe, ARDB_CNX_SUBSCRIBER, &result);
      EXPECT_EQ(result, ARDB_OK);
      // The subscribe waits for its answer in a blocking receive.
      Send(MountReply());
      EXPECT_EQ(Ardb_Mount(side.ctx, path.c_str(), "/pub/", "/mnt/p/", kMountWaitMs), ARDB_OK);
      EXPECT_EQ(Read(side.ctx, "/mnt/p/a/"), "1");
      Sent();
   }
};

TEST(ArdbCnxPeer, APublisherAnswersVersionsAndSubscriptions) {
   Publisher publisher(false);
   publisher.Send(Version("2"));
   ASSERT_TRUE(publisher.RunUntilSent());
   EXPECT_EQ(publisher.Sent(), Strings({"VERSION", "\n", "1", "2", "\n", "\n"}) + Status(0));

   // A subscription: the schema and values of the path, then PUBLISH.
   publisher.Send(Subscribe("/pub/"));
   ASSERT_TRUE(publisher.RunUntilSent());
   Strings sent = publisher.Sent();
   ASSERT_GE(sent.size(), 6u);
   EXPECT_EQ(Strings(sent.begin(), sent.begin() + 3), Strings({"SCHEMA", "/pub/", "\n"}));
   EXPECT_EQ(Strings(sent.end() - 3, sent.end()), Publish());
   Strings tuples = Section("TUPLES", "/pub/", {Tuple("1", "a/", "1", "1")});
   EXPECT_NE(std::search(sent.begin(), sent.end(), tuples.begin(), tuples.end()), sent.end());
   // A wildcard path subscribes nothing and is answered with its code.
   publisher.Send(Subscribe("/pub/#/"));
   ASSERT_TRUE(publisher.RunUntilSent());
   EXPECT_EQ(publisher.Sent(), Status(ARDB_E_INVALID_PATH));

   // A change from the peer is committed and answered; the next change
   // here goes back as one TUPLES section.
   publisher.Send(Section("TUPLES", "/pub/", {Tuple("1", "b/", "1", "from peer")}));
   ASSERT_TRUE(publisher.RunUntilSent());
   EXPECT_EQ(publisher.Sent(), Status(ARDB_OK));
   EXPECT_EQ(Read(publisher.side.ctx, "/pub/b/"), "from peer");
   ASSERT_EQ(Ardb_Set(publisher.side.ctx, "/pub/a/", "2"), ARDB_OK);
   ASSERT_TRUE(publisher.RunUntilSent());
   EXPECT_EQ(publisher.Sent(), Section("TUPLES", "/pub/", {Tuple("1", "a/", "2", "2")}));
}

TEST(ArdbCnxPeer, APublisherRefusesAnotherVersionAndDisconnects) {
   TrevaloTesting::BaseLogCapture log;
   Publisher publisher(false);
   publisher.Send(Version("3"));
   ASSERT_TRUE(publisher.RunUntil([&] { return publisher.pipe.Closed(); }));
   EXPECT_EQ(publisher.Sent(),
             Strings({"VERSION", "\n", "1", "2", "\n", "\n"}) + Status(ARDB_E_PIPE_BAD_VERSION));
   EXPECT_TRUE(log.Contains("closed pipe for pub cnx '" + publisher.path + "' (-28)"));
   EXPECT_TRUE(publisher.side.loop.WaitFor([&] { return Connections(publisher.side.db) == 0; }));
}

// Commits below the mount: asynchronous ones go one at a time and complete
// in order; a synchronous one waits for no asynchronous one.
TEST(ArdbCnxPeer, CommitsOverASubscriberCompleteInOrder) {
   TrevaloTesting::BaseLogCapture log;
   Subscriber subscriber;
   ArdbDb* db = subscriber.side.db;
   ArdbCtx* context = subscriber.side.ctx;
   auto commitAsync = [&](const char* value) {
      ArdbUpdate* update = ArdbDbNewUpdate(&db->heap, ARDB_ACTION_SET, "/mnt/p/a/", value, 0, 0, 0);
      bool applied = true;
      int32_t result = ArdbDbCommitUpdates(db, update, context, nullptr, true, &applied);
      EXPECT_FALSE(applied);
      ArdbDbFreeUpdate(&db->heap, update);
      return result;
   };
   ASSERT_EQ(commitAsync("one"), ARDB_OK);
   EXPECT_EQ(subscriber.Sent(), Section("TUPLES", "/pub/", {Tuple("1", "a/", "2", "one")}));
   // The second waits for the first's answer; its number follows the
   // first's.
   ASSERT_EQ(commitAsync("two"), ARDB_OK);
   EXPECT_TRUE(subscriber.Sent().empty());
   EXPECT_EQ(Ardb_Set(context, "/mnt/p/b/", "sync"), ARDB_E_ASYNC_COMMIT_PENDING);
   EXPECT_TRUE(subscriber.Sent().empty());

   subscriber.Send(Status(ARDB_OK));
   ASSERT_TRUE(subscriber.RunUntil([&] { return Read(context, "/mnt/p/a/") == "one"; }));
   EXPECT_EQ(Tuples(db, "/mnt/p/a/").at("/mnt/p/a/").seq, 2u);
   ASSERT_TRUE(subscriber.RunUntilSent());
   EXPECT_EQ(subscriber.Sent(), Section("TUPLES", "/pub/", {Tuple("1", "a/", "3", "two")}));
   subscriber.Send(Status(ARDB_OK));
   ASSERT_TRUE(subscriber.RunUntil([&] { return Read(context, "/mnt/p/a/") == "two"; }));
   EXPECT_EQ(Tuples(db, "/mnt/p/a/").at("/mnt/p/a/").seq, 3u);

   // A refused asynchronous commit applies nothing and says so.
   ASSERT_EQ(commitAsync("three"), ARDB_OK);
   subscriber.Send(Status(ARDB_E_NO_PERMISSION));
   ASSERT_TRUE(subscriber.RunUntil(
       [&] { return log.Contains("Unhandled async transaction failure. -37"); }));
   EXPECT_EQ(Read(context, "/mnt/p/a/"), "two");

   // Synchronous commits again: a refusal applies nothing, an acceptance
   // applies the change here too.
   subscriber.Sent();
   TupleMap before = Data(db);
   subscriber.Send(Status(ARDB_E_NO_PERMISSION));
   EXPECT_EQ(Ardb_Set(context, "/mnt/p/b/", "sync"), ARDB_E_NO_PERMISSION);
   EXPECT_EQ(subscriber.Sent(), Section("TUPLES", "/pub/", {Tuple("1", "b/", "1", "sync")}));
   EXPECT_EQ(Data(db), before);
   subscriber.Send(Status(ARDB_OK));
   EXPECT_EQ(Ardb_Set(context, "/mnt/p/b/", "sync"), ARDB_OK);
   EXPECT_EQ(Read(context, "/mnt/p/b/"), "sync");
}

// What a hostile peer sends is refused on receipt: the connection ends with
// the code, the database keeps what it had, the process goes on.
struct Hostile {
   const char* name;
   bool publisher;  // else the subscriber receives it
   int32_t code;
   std::vector<std::string> messages;  // as bytes on the stream
   bool compressed = false;
   bool prelude = true;  // the exchange up to a subscription first
};

std::vector<Hostile> HostileCases() {
   std::string huge(1u << 20, 'x');
   std::vector<std::string> overLong(65, huge);
   overLong.emplace_back(1, '\0');
   std::string bomb = Deflater::Repeated(std::string(1u << 20, 'b'), 80);
   Strings traversal = Section("TUPLES", "/pub/", {Tuple("1", "../../info/cmd/##x/op/", "0", "x")});
   // The message of one SCHEMA line for c/ with these links.
   auto linked = [](const char* type, const char* source, const char* root, const char* target) {
      return std::vector<std::string>{
          MessageOf(Section("SCHEMA", "/pub/", {LinkedLine("c/", type, source, root, target)}))};
   };
   return {
       {"declared length of 2^31", true, ARDB_E_PIPE_READ_FAILED,
        {std::string("6 TUPLES80000000 abc", 20) + '\0'}, false, false},
       {"message of 65 MiB", true, ARDB_E_PIPE_READ_FAILED, overLong, false, false},
       {"inflate bomb", true, ARDB_E_PIPE_READ_FAILED, {bomb}, true, false},
       {"action 7", true, ARDB_E_PIPE_BAD_TOKEN,
        {MessageOf(Section("TUPLES", "/pub/", {Tuple("7", "a/", "0", "x")}))}},
       {"TUPLES for a path not served", true, ARDB_E_INVALID_PATH,
        {MessageOf(Section("TUPLES", "/other/", {Tuple("1", "x/", "0", "x")}))}},
       {"relative path leaving the section (publisher)", true, ARDB_E_INVALID_PATH,
        {MessageOf(traversal)}},
       {"relative path leaving the section (subscriber)", false, ARDB_E_INVALID_PATH,
        {MessageOf(traversal)}},
       {"absolute relative path", false, ARDB_E_INVALID_PATH,
        {MessageOf(Section("TUPLES", "/pub/", {Tuple("1", "/a/", "0", "x")}))}},
       {"one-of count of 10^9", false, ARDB_E_PIPE_BAD_TOKEN,
        {MessageOf(Section("SCHEMA", "/pub/", {SchemaLine("c/", "4", "1000000000")}))}},
       {"data type 9", false, ARDB_E_PIPE_BAD_TOKEN,
        {MessageOf(Section("SCHEMA", "/pub/", {SchemaLine("c/", "9")}))}},
       {"schema path leaving the section", false, ARDB_E_INVALID_PATH,
        {MessageOf(Section("SCHEMA", "/pub/", {SchemaLine("../../db/x/", "1")}))}},
       // Links of an entry lead inside the mount, or local reads and writes
       // through it would reach local paths outside.
       {"entry derived from itself", false, ARDB_E_INVALID_PATH, linked("1", ".", ".", "")},
       {"derivation source leaving the section", false, ARDB_E_INVALID_PATH,
        linked("1", "../../../other/", "../c/", "")},
       {"derivation source beyond the root", false, ARDB_E_INVALID_PATH,
        linked("1", "../../../../../x/", "../c/", "")},
       {"derivation root leaving the section", false, ARDB_E_INVALID_PATH,
        linked("1", "../a/", "../../../", "")},
       {"derivation root below the entry", false, ARDB_E_INVALID_PATH,
        linked("1", "../a/", "x/y/", "")},
       {"derivation source with an inner ..", false, ARDB_E_INVALID_PATH,
        linked("1", "../a/../../../x/", "../c/", "")},
       {"absolute cross-reference target", false, ARDB_E_INVALID_PATH,
        linked("5", "", "", "/other/")},
       {"climbing cross-reference target", false, ARDB_E_INVALID_PATH,
        linked("5", "", "", "../../../other")},
       {"target on an entry of another type", false, ARDB_E_INVALID_PATH,
        linked("1", "", "", "/other/")},
   };
}

TEST(ArdbCnxPeer, HostileInputEndsTheConnectionAndChangesNothing) {
   for (const Hostile& hostile : HostileCases()) {
      SCOPED_TRACE(hostile.name);
      TrevaloTesting::BaseLogCapture log;
      std::unique_ptr<Peer> peer;
      if (hostile.publisher) {
         peer = std::make_unique<Publisher>(hostile.prelude, hostile.compressed);
      } else {
         peer = std::make_unique<Subscriber>();
      }
      ArdbDb* db = peer->side.db;
      TupleMap before = Data(db);
      for (const std::string& message : hostile.messages) {
         peer->pipe.Queue(message);
      }
      ASSERT_TRUE(peer->RunUntil([&] { return peer->pipe.Closed(); }));
      const char* kind = hostile.publisher ? "pub" : "sub";
      EXPECT_TRUE(log.Contains(std::string("closed pipe for ") + kind + " cnx '" + peer->path +
                               "' (" + std::to_string(hostile.code) + ")"));
      if (!hostile.publisher) {
         EXPECT_EQ(Read(peer->side.ctx, (peer->path + "lastError/").c_str()),
                   std::to_string(hostile.code));
      }
      EXPECT_EQ(Data(db), before);
      EXPECT_FALSE(ArdbDbSchemaExists(db, "/mnt/p/c/"));
      EXPECT_EQ(Ardb_Set(peer->side.ctx, "/other/x/", "still here"), ARDB_OK);
   }
}

// Links that stay inside the mount are kept, also when they lead in a
// circle: a read of such an entry ends like a cross-reference loop, and the
// connection and the process go on.
TEST(ArdbCnxPeer, LinksInsideTheMountAreKeptAndTheirLoopsEndInAnError) {
   TrevaloTesting::BaseLogCapture log;
   Subscriber subscriber;
   ArdbDb* db = subscriber.side.db;
   ArdbCtx* context = subscriber.side.ctx;
   subscriber.Send(Section("SCHEMA", "/pub/",
                           {LinkedLine("c/", "1", "../d/", "../c/", ""),
                            LinkedLine("d/", "1", "../c/", "../d/", ""),
                            LinkedLine("e/", "1", "../a/", "../e/", ""),
                            LinkedLine("r/", "5", "", "", "../#")}));
   ASSERT_TRUE(subscriber.RunUntil([&] { return ArdbDbSchemaExists(db, "/mnt/p/r/"); }));
   EXPECT_FALSE(subscriber.pipe.Closed());
   EXPECT_EQ(Read(context, "/mnt/p/c/"), "error " + std::to_string(ARDB_E_CIRCULAR_XREF));
   EXPECT_EQ(Read(context, "/mnt/p/d/"), "error " + std::to_string(ARDB_E_CIRCULAR_XREF));
   EXPECT_EQ(Read(context, "/mnt/p/e/"), "1");
   ArdbSchemaInfo info{};
   ASSERT_EQ(Ardb_GetSchemaInfo(db, "/mnt/p/r/", &info), ARDB_OK);
   EXPECT_STREQ(info.xrefTarget, "../#");
   Ardb_FreeSchemaInfo(db, &info);
   EXPECT_EQ(Read(context, "/mnt/p/a/"), "1");
   EXPECT_FALSE(subscriber.pipe.Closed());
}

}  // namespace
