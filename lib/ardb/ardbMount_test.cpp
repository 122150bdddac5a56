#include "lib/ardb/ardbMount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/ardb/ardbCb.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbPath.h"
#include "lib/ardb/ardbResult.h"
#include "lib/ardb/ardbDbTesting.h"
#include "testing/ardb/pollLoop.h"
#include "testing/baseLogCapture.h"

namespace {

using ArdbTesting::Context;
using ArdbTesting::Database;
using ArdbTesting::PollLoop;
using ArdbTesting::Read;
using ArdbTesting::SetPaths;

const char* const kConnection = "/db/connection/#1/";
const char* const kState = "/db/connection/#1/type/sub/mountState/";

// The elements of an array, as absolute paths.
std::vector<std::string> Elements(ArdbCtx* context, const std::string& wildcard) {
   std::vector<std::string> elements;
   char current[ARDB_PATH_BUFFER_SIZE];
   char next[ARDB_PATH_BUFFER_SIZE];
   char absolute[ARDB_PATH_BUFFER_SIZE];
   Ardb_GetCurrentPath(context, current);
   for (int32_t more = Ardb_GetNextSibling(context, wildcard.c_str(), next); more == ARDB_OK;
        more = Ardb_GetNextSibling(context, absolute, next)) {
      ArdbPathJoinTo(current, next, absolute);
      elements.push_back(absolute);
   }
   return elements;
}

// Serves the mount requests of connection #1 as a subscriber connection
// does: present elements are mounted, absent ones ended, and the status is
// written; a request that the test wants refused gets an error.
class Server {
public:
   Server(ArdbDb* db, PollLoop& loop) : _context(db) {
      ArdbCtx* context = _context;
      Ardb_SetCtxParam(context, ARDB_PARAM_UPDATE_FN, reinterpret_cast<uintptr_t>(&Serve));
      Ardb_SetCtxParam(context, ARDB_PARAM_CLIENT_DATA, reinterpret_cast<uintptr_t>(this));
      EXPECT_EQ(Ardb_RegisterCallback(context, (std::string(kState) + "new").c_str(), 0, 0),
                ARDB_OK);
      EXPECT_EQ(Ardb_SetCtxPoll(context, loop.Poll()), ARDB_OK);
   }

   std::atomic<int32_t> answer{ARDB_OK};  // the code of the next status
   std::atomic<int> served{0};

private:
   static void Serve(void* clientData, void*, ArdbUpdateInfo*, ArdbCtx* context) {
      auto* self = static_cast<Server*>(clientData);
      char* request = nullptr;
      if (Ardb_Get(context, nullptr, (std::string(kState) + "new").c_str(), &request) < 0 ||
          request == nullptr) {
         return;
      }
      ASSERT_EQ(Ardb_BeginTransaction(context), ARDB_OK);
      int32_t code = self->answer.load();
      for (const std::string& element : Elements(context, std::string(request) + "val/path/#/")) {
         if (code != ARDB_OK) {
            break;
         }
         std::string local = Read(context, (element + "local").c_str());
         std::string remote = Read(context, (element + "remote").c_str());
         bool present = Read(context, (element + "present").c_str()) == "1";
         std::string mounted;
         for (const std::string& mount : Elements(context, std::string(kState) + "val/path/#/")) {
            if (Read(context, (mount + "local").c_str()) == local) {
               mounted = mount;
            }
         }
         if (present && mounted.empty()) {
            char added[ARDB_PATH_BUFFER_SIZE];
            ASSERT_EQ(Ardb_SetCurrentPath(context, kState), ARDB_OK);
            ASSERT_EQ(Ardb_NewArrayIndex(context, "val/path/#", added), 1);
            ASSERT_EQ(Ardb_Set(context, (std::string(added) + "local").c_str(), local.c_str()), 0);
            ASSERT_EQ(Ardb_Set(context, (std::string(added) + "remote").c_str(), remote.c_str()),
                      0);
            ASSERT_EQ(Ardb_SetCurrentPath(context, "/"), ARDB_OK);
         } else if (!present && !mounted.empty()) {
            ASSERT_EQ(Ardb_Unset(context, mounted.c_str()), ARDB_OK);
         }
      }
      std::string status = std::string(request) + "status";
      if (code == ARDB_OK) {
         ASSERT_EQ(Ardb_Set(context, status.c_str(), "done"), ARDB_OK);
      } else {
         ASSERT_EQ(Ardb_Set(context, status.c_str(), "error"), ARDB_OK);
         ASSERT_EQ(Ardb_SetInt(context, (status + "/error").c_str(), code), ARDB_OK);
      }
      ASSERT_EQ(Ardb_Unset(context, (std::string(kState) + "new").c_str()), ARDB_OK);
      free(request);
      self->served++;  // counted before the mount can see the status
      ASSERT_EQ(Ardb_EndTransaction(context, 1), ARDB_OK);
   }

   Context _context;
};

// The wait functions of the mounting context: one that waits for real
// (1 ms a step), and one whose time runs out at once.
uint32_t WaitStep(uint32_t* remaining) {
   std::this_thread::sleep_for(std::chrono::milliseconds(1));
   uint32_t waited = *remaining < 1 ? *remaining : 1;
   *remaining -= waited;
   return waited;
}

uint32_t NoWait(uint32_t* remaining) {
   uint32_t waited = *remaining;
   *remaining = 0;
   return waited;
}

class ArdbMount : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(Ardb_Set(context, (std::string(kConnection) + "type").c_str(), "sub"), ARDB_OK);
      Ardb_SetCtxParam(context, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(&WaitStep));
      ASSERT_EQ(Ardb_SetCurrentPath(context, "/db/"), ARDB_OK);
   }

   std::vector<std::string> Requests() {
      return SetPaths(db, (std::string(kState) + "req/").c_str());
   }
   std::vector<std::pair<std::string, std::string>> Mounts() {
      std::vector<std::pair<std::string, std::string>> mounts;
      Context reader(db);
      for (const std::string& mount : Elements(reader, std::string(kState) + "val/path/#/")) {
         mounts.emplace_back(Read(reader, (mount + "local").c_str()),
                             Read(reader, (mount + "remote").c_str()));
      }
      return mounts;
   }
   std::string CurrentPath() {
      char path[ARDB_PATH_BUFFER_SIZE];
      Ardb_GetCurrentPath(context, path);
      return path;
   }

   Database db;
   PollLoop loop;
   Context context{db};
   TrevaloTesting::BaseLogCapture log;
};

TEST_F(ArdbMount, MountsAreServedRefusedAndTimedOut) {
   Server server(db, loop);
   EXPECT_EQ(Ardb_Mount(context, kConnection, "/remote/x/", "/local/x/", 60000), ARDB_OK);
   EXPECT_EQ(server.served.load(), 1);
   EXPECT_EQ(Mounts(),
             (std::vector<std::pair<std::string, std::string>>{{"/local/x/", "/remote/x/"}}));
   EXPECT_TRUE(Requests().empty());  // the request element is gone
   EXPECT_EQ(CurrentPath(), "/db/");

   // A busy local path, or a remote path mounted already: no request.
   EXPECT_EQ(Ardb_Mount(context, kConnection, "/remote/y/", "/local/x/", 60000), ARDB_E_FAILURE);
   EXPECT_TRUE(log.Contains(
       "The local path /local/x/ is busy. Remote path /remote/x/ is already mounted there."));
   EXPECT_EQ(Ardb_Mount(context, kConnection, "/remote/x/", "/local/y/", 60000), ARDB_E_FAILURE);
   EXPECT_TRUE(log.Contains(
       "Remote path /remote/x/ is already mounted at /local/x/. Multiple mounts not supported."));
   EXPECT_TRUE(Requests().empty());
   EXPECT_EQ(server.served.load(), 1);
   EXPECT_EQ(CurrentPath(), "/db/");

   // The connection's error comes back.
   server.answer = ARDB_E_ALREADY_SUBSCRIBED;
   EXPECT_EQ(Ardb_Mount(context, kConnection, "/remote/z/", "/local/z/", 60000),
             ARDB_E_ALREADY_SUBSCRIBED);
   EXPECT_TRUE(Requests().empty());
   EXPECT_EQ(Mounts().size(), 1u);

   // A connection that does not answer in time.
   EXPECT_EQ(Ardb_Mount(context, "/db/nothing/", "/remote/z/", "/local/z/", 10), ARDB_E_FAILURE);
   EXPECT_EQ(Ardb_Mount(context, "/db/connection/#2/", "/remote/z/", "/local/z/", 10),
             ARDB_E_ONE_OF_VIOLATED);  // no subscriber there: its type is not "sub"
   Ardb_SetCtxParam(context, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(&NoWait));
   Context quiet(db);
   ASSERT_EQ(Ardb_Set(quiet, "/db/connection/#2/type/", "sub"), ARDB_OK);
   EXPECT_EQ(Ardb_Mount(context, "/db/connection/#2/", "/remote/z/", "/local/z/", 10),
             ARDB_E_TIMEOUT);
   EXPECT_TRUE(SetPaths(db, "/db/connection/#2/type/sub/mountState/req/").empty());
   EXPECT_EQ(CurrentPath(), "/db/");
}

TEST_F(ArdbMount, Unmounts) {
   Server server(db, loop);
   ASSERT_EQ(Ardb_Mount(context, kConnection, "/remote/x/", "/local/x/", 60000), ARDB_OK);
   ASSERT_EQ(Ardb_Mount(context, kConnection, "/remote/y/", "/local/y/", 60000), ARDB_OK);
   ASSERT_EQ(Mounts().size(), 2u);

   // Without doUnset the request element stays in the connection node.
   EXPECT_EQ(Ardb_Unmount(context, kConnection, "/local/x/", 0), ARDB_OK);
   EXPECT_EQ(Mounts(),
             (std::vector<std::pair<std::string, std::string>>{{"/local/y/", "/remote/y/"}}));
   // Its status, and present and doUnset of the mount that ended.
   std::vector<std::string> kept = Requests();
   ASSERT_EQ(kept.size(), 3u);
   EXPECT_EQ(Read(context, kept[0].c_str()), "done");
   EXPECT_NE(kept[1].find("/val/path/#"), std::string::npos);
   EXPECT_EQ(Read(context, kept[1].c_str()), "0");
   EXPECT_EQ(Read(context, kept[2].c_str()), "0");
   EXPECT_EQ(CurrentPath(), "/db/");

   // With doUnset, and without a local path (every mount), it goes.
   Context cleaner(db);
   ASSERT_EQ(Ardb_Unset(cleaner, (std::string(kState) + "req/").c_str()), ARDB_OK);
   EXPECT_EQ(Ardb_Unmount(context, kConnection, nullptr, 1), ARDB_OK);
   EXPECT_TRUE(Mounts().empty());
   EXPECT_TRUE(Requests().empty());
}

}  // namespace
