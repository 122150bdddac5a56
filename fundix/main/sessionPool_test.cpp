/*
 * Exercises the session pool through its public interface with FakeSession objects, which count
 * how often they were invalidated and let a test wait for it. The tests cover registration and
 * lookup, timed reaping, statistics, one-time tickets and what reaches the log, then run all of it
 * from eight threads. Nearly all tests make a pool of their own through NewPool, so ids can repeat
 * between them; the last one uses the application's pool and has to leave it as it was. Tests that
 * read the log start the test application before they create the LogCapture.
 */
#include "fundix/main/sessionPoolImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "fundix/main/app.h"
#include "fundix/perfCounter/lwStatsBuilderImpl.h"
#include "fundix/system/clock.h"
#include "testing/deathTest.h"
#include "testing/fakeSession.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace Fundix {
namespace {

using TrevaloTesting::FakeSession;

// Both constants are in microseconds, the unit of the monotonic clock and of expiration times.
constexpr int64_t kMillisecond = 1000;
constexpr int64_t kHour = 3600LL * 1000 * 1000;

int64_t Now() { return System::GetMonotonicTimeMicros(); }

Ref<SessionPool> NewPool() {
   // The application must be up first: the pool takes its logger from the service layer, and a
   // registration from a plain thread uses the application's thread pool.
   TrevaloTesting::TestAppRoot();
   Ref<SessionPool> pool;
   CreateSessionPool(pool);
   return pool;
}

// Joins the ids in list order with a space after each, so one comparison checks both content and
// order: sessions a and b give "a b ", an empty list gives "".
std::string Ids(const std::list<Ref<Session>>& sessions) {
   std::string ids;
   for (const Ref<Session>& s : sessions) ids += s->GetId() + " ";
   return ids;
}

// Waits for a condition that something on another thread makes true. The
// bound only keeps a broken test from hanging.
bool WaitUntil(const std::function<bool()>& condition) {
   // The steady clock keeps the bound right even when the system time is changed.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
   while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return true;
}

// Collects the provider's statistics into a fresh builder and reads one total. The start value of
// -1 differs from each count the tests expect, 0 included.
int64_t Counter(PerfCounter::LwStatsProvider* provider, const char* key) {
   PerfCounter::LwStatsBuilderImpl builder;
   provider->CollectStats(builder);
   int64_t total = -1;
   builder.GetTotal(key, total);
   return total;
}

TEST(SessionPoolTest, RegistersFindsAndUnregistersById) {
   Ref<SessionPool> pool = NewPool();
   // Registered in the order c, b, a, d, so that the id order of the results cannot come from the
   // order of registration. The times -1, InfiniteTimeDuration and -7 all mean never, as does any
   // negative value.
   Ref<FakeSession> carol = new FakeSession("c", -1, "carol");
   Ref<FakeSession> bob = new FakeSession("b", System::InfiniteTimeDuration, "bob");
   Ref<FakeSession> bob2 = new FakeSession("a", -7, "bob");
   Ref<FakeSession> anonymous = new FakeSession("d");
   for (FakeSession* s : {carol.Get(), bob.Get(), bob2.Get(), anonymous.Get()}) {
      pool->RegisterSession(s);
   }
   Ref<FakeSession> dead = new FakeSession("e");
   dead->Invalidate();
   pool->RegisterSession(dead.Get());  // an invalidated session is not taken

   // The list starts with carol to show that GetSessions appends: her id comes first and then
   // again in its sorted place.
   std::list<Ref<Session>> all = {carol};
   pool->GetSessions(all);
   EXPECT_EQ("c a b c d ", Ids(all));
   std::list<Ref<Session>> bobs;
   pool->GetSessionsByUser("bob", bobs);
   EXPECT_EQ("a b ", Ids(bobs));
   bobs.clear();
   // Names are compared exactly, so a different case finds nothing.
   pool->GetSessionsByUser("Bob", bobs);
   pool->GetSessionsByUser("", bobs);  // a session without user is nobody's
   EXPECT_EQ("", Ids(bobs));

   Ref<Session> found;
   EXPECT_TRUE(pool->GetSession("b", found));
   EXPECT_EQ(bob.Get(), found.Get());
   EXPECT_FALSE(pool->GetSession("e", found));
   // The failed lookup has left the earlier result in place.
   EXPECT_EQ(bob.Get(), found.Get());

   EXPECT_TRUE(pool->UnregisterSession("b"));
   EXPECT_EQ(1, bob->Invalidations());
   // The second call finds no entry and therefore must not invalidate bob again.
   EXPECT_FALSE(pool->UnregisterSession("b"));
   EXPECT_FALSE(pool->GetSession("b", found));
   EXPECT_EQ(1, bob->Invalidations());
   EXPECT_EQ(0, carol->Invalidations());
}

TEST(SessionPoolTest, ARegistrationIsRefiledOnlyWhenItsTimeChanged) {
   TrevaloTesting::TestAppRoot();  // its start-up sets the log level
   TrevaloTesting::LogCapture capture;
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> session = new FakeSession("s1", Now() + kHour);
   pool->RegisterSession(session.Get());
   // Same object, same time: logs "found" and returns before "updating".
   pool->RegisterSession(session.Get());
   // The change from an hour to never is a new time, so the next registration logs both "found"
   // and "updating".
   session->SetExpirationTime(-1);
   pool->RegisterSession(session.Get());
   std::string digest = SessionIdDigest("s1");
   // The records are compared as a whole, so an extra or missing line fails the test too.
   EXPECT_EQ("[trivia] [RegisterSession] RegisterSession called\n"
             "[trivia] [RegisterSession] updating session " + digest + "\n"
             "[trivia] [RegisterSession] RegisterSession called\n"
             "[trivia] [RegisterSession] found session " + digest + "\n"
             "[trivia] [RegisterSession] RegisterSession called\n"
             "[trivia] [RegisterSession] found session " + digest + "\n"
             "[trivia] [RegisterSession] updating session " + digest + "\n",
             capture.Records());
}

TEST(SessionPoolDeathTest, AnotherObjectUnderARegisteredIdIsAProgrammingError) {
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> first = new FakeSession("same");
   Ref<FakeSession> second = new FakeSession("same");
   pool->RegisterSession(first.Get());
   // The statement runs in a child process, so the failed assertion ends only that one. The
   // expected text is matched as a regular expression, hence the Literal wrapper.
   EXPECT_DEATH(pool->RegisterSession(second.Get()),
                TrevaloTesting::Literal("Assert Failed: \"it->second.first == session\""));
}

TEST(SessionPoolTest, ExpiredSessionsAreReapedOnceAndNeverOnesStay) {
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> never = new FakeSession("never", -1);
   // Just passed (the monotonic origin may be recent: an hour ago could be
   // negative, which means never).
   Ref<FakeSession> past = new FakeSession("past", Now() - 1);
   Ref<FakeSession> soon = new FakeSession("soon", Now() + 20 * kMillisecond);
   // The order matters: soon arms the pass, then past comes with an earlier time, so the pool has
   // to cancel that pass and arm one with no delay.
   pool->RegisterSession(never.Get());
   pool->RegisterSession(soon.Get());
   pool->RegisterSession(past.Get());
   ASSERT_TRUE(past->WaitForInvalidation());
   ASSERT_TRUE(soon->WaitForInvalidation());
   std::list<Ref<Session>> left;
   pool->GetSessions(left);
   // Entries leave the map before their sessions are invalidated, so once both waits are over only
   // the session without an end can be left.
   EXPECT_EQ("never ", Ids(left));
   EXPECT_EQ(0, never->Invalidations());
   EXPECT_EQ(1, past->Invalidations());
   EXPECT_EQ(1, soon->Invalidations());
}

TEST(SessionPoolTest, TheArmedPassStaysAndFindsNothingForRefiledOrGoneSessions) {
   Ref<SessionPool> pool = NewPool();
   // The first registration arms the pass for 20 ms, and the later times of the other two leave it
   // there. After moved is refiled and gone removed, that pass finds only marker at 60 ms in front
   // and rearms for it.
   Ref<FakeSession> moved = new FakeSession("moved", Now() + 20 * kMillisecond);
   Ref<FakeSession> gone = new FakeSession("gone", Now() + 25 * kMillisecond);
   Ref<FakeSession> marker = new FakeSession("marker", Now() + 60 * kMillisecond);
   pool->RegisterSession(moved.Get());
   pool->RegisterSession(gone.Get());
   pool->RegisterSession(marker.Get());
   moved->SetExpirationTime(Now() + kHour);  // later: the pass is not moved
   pool->RegisterSession(moved.Get());
   EXPECT_TRUE(pool->UnregisterSession("gone"));
   // The marker's reaping shows that the earlier passes have run.
   ASSERT_TRUE(marker->WaitForInvalidation());
   EXPECT_EQ(0, moved->Invalidations());
   // This one comes from UnregisterSession; a second would mean that the reaper had still found
   // the session.
   EXPECT_EQ(1, gone->Invalidations());
   Ref<Session> found;
   EXPECT_TRUE(pool->GetSession("moved", found));
}

TEST(SessionPoolTest, StatisticsShowADigestNeverTheId) {
   Ref<SessionPool> pool = NewPool();
   // The count is reported even for an empty pool, as 0.
   EXPECT_EQ(0, Counter(pool.Get(), "/SessionPool/NumSessions"));
   Ref<FakeSession> one = new FakeSession("secret-1", -1, "bob", "10.0.0.1");
   Ref<FakeSession> two = new FakeSession("secret-2", -1, "", "::1");
   pool->RegisterSession(one.Get());
   pool->RegisterSession(two.Get());
   PerfCounter::LwStatsBuilderImpl builder;
   pool->CollectStats(builder);
   std::vector<std::string> keys;
   for (const auto& entry : builder.GetAccumulators()) keys.push_back(entry.first);
   // Whole keys are compared, so an id in place of its digest would show up. The last part, Fake,
   // is added by the session itself below the three scopes the pool pushed.
   EXPECT_EQ((std::vector<std::string>{
                "/SessionPool/NumSessions",
                "/SessionPool/Session/Id='" + SessionIdDigest("secret-1") +
                   "'/Username='bob'/ClientIP='10.0.0.1'/Fake",
                "/SessionPool/Session/Id='" + SessionIdDigest("secret-2") +
                   "'/Username=''/ClientIP='::1'/Fake"}),
             keys);
   int64_t count = 0;
   EXPECT_TRUE(builder.GetTotal("/SessionPool/NumSessions", count));
   EXPECT_EQ(2, count);
   EXPECT_TRUE(std::regex_match(SessionIdDigest("secret-1"), std::regex("[0-9a-f]{8}")));
}

TEST(SessionTicketTest, ATicketLeadsToItsSessionOnce) {
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> session = new FakeSession("s");
   pool->RegisterSession(session.Get());
   std::string ticket = "old";
   EXPECT_FALSE(pool->AcquireTicket("unknown", ticket));
   // A refused request leaves the caller's string alone.
   EXPECT_EQ("old", ticket);
   ASSERT_TRUE(pool->AcquireTicket("s", ticket));
   EXPECT_TRUE(std::regex_match(
      ticket, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
   Ref<Session> out;
   EXPECT_TRUE(pool->UseTicket(ticket, out));
   EXPECT_EQ(session.Get(), out.Get());
   // Cleared so that the check at the end shows that neither failed use stored a session.
   out = nullptr;
   EXPECT_FALSE(pool->UseTicket(ticket, out));
   EXPECT_FALSE(pool->UseTicket("never-issued", out));
   EXPECT_TRUE(out.IsNull());
}

TEST(SessionTicketTest, TicketsShareOneRecordThatCleanupSpends) {
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> session = new FakeSession("s");
   pool->RegisterSession(session.Get());
   std::vector<std::string> tickets(3);
   // The first ticket creates the session's record and the next two are added to it, which the
   // count of 3 below confirms.
   for (std::string& t : tickets) ASSERT_TRUE(pool->AcquireTicket("s", t));
   Ref<SessionObject> object;
   session->GetSessionObject(SESSION_TICKET_DATA_KEY, object);
   ASSERT_FALSE(object.IsNull());
   EXPECT_EQ(3, Counter(object.Get(), "/SessionTicket/OutstandingTickets"));
   Ref<Session> out;
   EXPECT_TRUE(pool->UseTicket(tickets[0], out));
   EXPECT_EQ(2, Counter(object.Get(), "/SessionTicket/OutstandingTickets"));
   // Spends the two tickets still outstanding. They must go from the pool as well as from the
   // record, so the uses that follow fail for all three.
   object->Cleanup();
   EXPECT_EQ(0, Counter(object.Get(), "/SessionTicket/OutstandingTickets"));
   for (const std::string& t : tickets) EXPECT_FALSE(pool->UseTicket(t, out));
}

TEST(SessionTicketTest, ATicketOfAGoneOrInvalidatedSessionIsSpentAndFails) {
   TrevaloTesting::TestAppRoot();  // its start-up sets the log level
   TrevaloTesting::LogCapture capture;
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> gone = new FakeSession("gone");
   Ref<FakeSession> broken = new FakeSession("broken");
   pool->RegisterSession(gone.Get());
   pool->RegisterSession(broken.Get());
   std::string t1, t2;
   ASSERT_TRUE(pool->AcquireTicket("gone", t1));
   ASSERT_TRUE(pool->AcquireTicket("broken", t2));
   // The two sessions fail in different ways: gone is no longer in the pool, while broken is still
   // found there but reports itself invalidated.
   pool->UnregisterSession("gone");
   broken->Invalidate();  // invalidated by its own code, still registered
   Ref<Session> out;
   EXPECT_FALSE(pool->UseTicket(t1, out));
   EXPECT_TRUE(out.IsNull());
   EXPECT_FALSE(pool->UseTicket(t2, out));
   // A caller must go by the return value: here out is set although the use failed.
   EXPECT_EQ(broken.Get(), out.Get());  // the session all the same
   // The failed attempts above have spent both tickets, so a second try finds no ticket at all.
   EXPECT_FALSE(pool->UseTicket(t1, out));
   EXPECT_FALSE(pool->UseTicket(t2, out));
   std::string records = capture.Records();
   EXPECT_NE(std::string::npos, records.find("[trivia] session " + SessionIdDigest("broken") +
                                             " invalidated while using ticket\n"));
   EXPECT_NE(std::string::npos, records.find("[trivia] attempt to use invalid ticket\n"));
   // An invalidated session throws from GetSessionObject: that reaches the
   // caller of AcquireTicket.
   EXPECT_THROW(pool->AcquireTicket("broken", t2), InvalidStateException);
}

TEST(SessionTicketTest, ASessionThatRefusesTicketDataGetsNoTicket) {
   TrevaloTesting::TestAppRoot();  // its start-up sets the log level
   TrevaloTesting::LogCapture capture;
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> session = new FakeSession("refusing");
   pool->RegisterSession(session.Get());
   session->RefuseNewObjects();
   std::string ticket = "none";
   // The session is registered, but the ticket record cannot be stored in it, so the request fails
   // with an error in the log and not with an exception.
   EXPECT_FALSE(pool->AcquireTicket("refusing", ticket));
   EXPECT_EQ("none", ticket);
   EXPECT_NE(std::string::npos,
             capture.Records().find("[error] failed to add session ticket data to session " +
                                    SessionIdDigest("refusing") + "\n"));

   // A session object of another class, placed under the key that the pool uses for its ticket
   // record.
   class Foreign : public SessionObject, public ObjectImpl {
   public:
      void Cleanup() override {}
      void CollectStats(PerfCounter::LwStatsBuilder&) override {}
   };
   Ref<FakeSession> other = new FakeSession("other");
   other->SetSessionObject(SESSION_TICKET_DATA_KEY, new Foreign());
   pool->RegisterSession(other.Get());
   // The pool must not take the foreign object for its own record or replace it.
   EXPECT_THROW(pool->AcquireTicket("other", ticket), TypeMismatchException);
}

TEST(SessionTicketTest, TicketsLapseAfterTheConfiguredTimeAndAreSpentOnce) {
   Ref<Service::Config::View> root = TrevaloTesting::TestAppRoot();
   // Set before the pool is made and the tickets are issued, so that they lapse after one second
   // and not after the default of 120.
   root->Set("fundix/sessionTicketTimeoutSeconds", 1);
   TrevaloTesting::TestAppRoot();  // its start-up sets the log level
   TrevaloTesting::LogCapture capture;
   Ref<SessionPool> pool = NewPool();
   Ref<FakeSession> session = new FakeSession("s");
   pool->RegisterSession(session.Get());
   std::string lapsing, used;
   ASSERT_TRUE(pool->AcquireTicket("s", lapsing));
   ASSERT_TRUE(pool->AcquireTicket("s", used));
   Ref<Session> out;
   // Leaves one outstanding ticket in the record, which only the lapse can now remove.
   ASSERT_TRUE(pool->UseTicket(used, out));
   Ref<SessionObject> record;
   session->GetSessionObject(SESSION_TICKET_DATA_KEY, record);
   // The lapse spends the ticket like a use: it leaves the session's record.
   ASSERT_TRUE(WaitUntil(
      [&] { return Counter(record.Get(), "/SessionTicket/OutstandingTickets") == 0; }));
   // The first of the two invalid attempts counted below.
   EXPECT_FALSE(pool->UseTicket(lapsing, out));
   // The lapse of the ticket used before finds nothing to spend. Each lapse
   // logs its line before it tries the ticket, so wait for the attempts.
   auto count = [](const std::string& records, const char* text) {
      size_t n = 0;
      // Continues one character after each match. The texts searched for cannot overlap
      // themselves, so each occurrence counts once.
      for (size_t at = 0; (at = records.find(text, at)) != std::string::npos; at++) {
         n++;
      }
      return n;
   };
   ASSERT_TRUE(WaitUntil([&] {
      std::string r = capture.Records();
      // Two tickets were issued, so two lapses are logged, also for the one already used. The wait
      // asks for at least two of each line; the exact number is checked afterwards.
      return count(r, "[trivia] session ticket expired\n") >= 2 &&
             count(r, "attempt to use invalid ticket") >= 2;
   }));
   std::string records = capture.Records();
   size_t invalid = count(records, "attempt to use invalid ticket");
   // The lapse of the unused ticket spends it successfully and so logs no invalid attempt; a third
   // line would mean that it had been spent twice.
   EXPECT_EQ(2u, invalid) << records;  // the test's own late use and the used ticket's lapse
   // The configuration is shared with the other tests, which rely on the default time.
   TrevaloTesting::RemoveTestAppKey("fundix/sessionTicketTimeoutSeconds");
}

TEST(SessionPoolTest, TheLogNeverHoldsASessionIdOrTicket) {
   TrevaloTesting::TestAppRoot();  // its start-up sets the log level
   TrevaloTesting::LogCapture capture;
   Ref<SessionPool> pool = NewPool();
   // The id contains a word that occurs nowhere else in the test's log output, so a logged
   // fragment of it is caught as well as the whole.
   const std::string id = "52b1f1d3-0f7a-secret-session-cookie";
   // Long enough for the ticket to be taken and used first on a loaded
   // machine; the reaper then ends it.
   Ref<FakeSession> session = new FakeSession(id, Now() + 500 * kMillisecond);
   pool->RegisterSession(session.Get());
   // Registered a second time only to produce the "found session" line.
   pool->RegisterSession(session.Get());
   std::string ticket;
   ASSERT_TRUE(pool->AcquireTicket(id, ticket));
   Ref<Session> out;
   ASSERT_TRUE(pool->UseTicket(ticket, out));
   ASSERT_TRUE(session->WaitForInvalidation());  // reaped
   // The session has already been reaped, so this produces the "not found" line.
   EXPECT_FALSE(pool->UnregisterSession(id));
   EXPECT_FALSE(pool->UseTicket(ticket, out));
   std::string text = capture.Text();
   EXPECT_EQ(std::string::npos, text.find(id)) << text;
   EXPECT_EQ(std::string::npos, text.find("secret")) << text;
   EXPECT_EQ(std::string::npos, text.find(ticket)) << text;
   std::string digest = SessionIdDigest(id);
   // Each of these lines must be there with the digest. Without this check, a log that recorded
   // nothing would pass the searches above.
   for (const std::string& line :
        {"[RegisterSession] found session " + digest, "used ticket for session " + digest,
         "[ReapSessions] Reaping session " + digest,
         "[UnregisterSession] UnregisterSession called for session id=" + digest,
         "[UnregisterSession] session " + digest + " not found"}) {
      EXPECT_NE(std::string::npos, text.find(line)) << line;
   }
}

TEST(SessionPoolTest, EightThreadsRegisterUnregisterReapAndUseTickets) {
   Ref<SessionPool> pool = NewPool();
   constexpr int kThreads = 8;
   constexpr int kSessions = 40;
   // Sized before the threads start, and each thread appends only to its own inner list, so the
   // lists need no lock.
   std::vector<std::vector<Ref<FakeSession>>> sessions(kThreads);
   std::atomic<int> ticketsUsed{0};
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      // The index is copied because the loop goes on changing it; what is captured by reference
      // outlives the threads, which are joined below.
      threads.emplace_back([&, t] {
         for (int i = 0; i < kSessions; i++) {
            // Every third session expires on its own, the others are
            // unregistered.
            int64_t expiry = i % 3 == 0 ? Now() + (i % 7) * kMillisecond : Now() + kHour;
            Ref<FakeSession> s =
               new FakeSession("t" + std::to_string(t) + "-" + std::to_string(i), expiry,
                               "user" + std::to_string(t));
            sessions[t].push_back(s);
            pool->RegisterSession(s.Get());
            std::string ticket;
            // May fail for a session that the reaper has already taken, so the result is not
            // asserted.
            if (pool->AcquireTicket(s->GetId(), ticket)) {
               Ref<Session> out;
               if (pool->UseTicket(ticket, out)) ticketsUsed++;
            }
            std::list<Ref<Session>> mine;
            // The results are not looked at; the calls are there to read the map while other
            // threads and the reaper change it.
            pool->GetSessionsByUser("user" + std::to_string(t), mine);
            PerfCounter::LwStatsBuilderImpl builder;
            pool->CollectStats(builder);
            if (i % 3 != 0) {
               // A later time forces a refile of the queue entry before the session is removed.
               s->SetExpirationTime(Now() + 2 * kHour);
               pool->RegisterSession(s.Get());
               // Must succeed: the time is far off and no other thread uses this id.
               EXPECT_TRUE(pool->UnregisterSession(s->GetId()));
            }
         }
      });
   }
   for (std::thread& t : threads) t.join();
   for (auto& list : sessions) {
      for (Ref<FakeSession>& s : list) {
         // Joining the threads is not enough, because the last short-lived sessions may still be
         // waiting for the reaper.
         ASSERT_TRUE(s->WaitForInvalidation()) << s->GetId();
      }
   }
   std::list<Ref<Session>> left;
   pool->GetSessions(left);
   // The reaper removes an entry before it invalidates the session, so after the waits nothing may
   // be left.
   EXPECT_EQ("", Ids(left));
   for (auto& list : sessions) {
      // A count of 2 would mean that the reaper and a thread had both ended the same session.
      for (Ref<FakeSession>& s : list) EXPECT_EQ(1, s->Invalidations()) << s->GetId();
   }
   // How many tickets were used depends on timing; the check only rules out that the ticket path
   // never worked.
   EXPECT_GT(ticketsUsed.load(), 0);
}

TEST(SessionPoolTest, TheApplicationKeepsTheProcessPool) {
   TrevaloTesting::TestAppRoot();
   Ref<SessionPool> pool = Service::GetApp()->GetSessionPool();
   ASSERT_FALSE(pool.IsNull());
   EXPECT_NE(nullptr, dynamic_cast<SessionPoolImpl*>(pool.Get()));
   // Repeated calls must return the same pool, or sessions registered through one reference would
   // be missing from another.
   EXPECT_EQ(pool.Get(), Service::GetApp()->GetSessionPool().Get());
   Ref<FakeSession> session = new FakeSession("app");
   pool->RegisterSession(session.Get());
   std::string ticket;
   EXPECT_TRUE(pool->AcquireTicket("app", ticket));
   // The application's pool lives as long as the process: the ticket and the
   // session go again, so no later test finds them there.
   Ref<Session> found;
   EXPECT_TRUE(pool->UseTicket(ticket, found));
   EXPECT_EQ(session.Get(), found.Get());
   EXPECT_TRUE(pool->UnregisterSession("app"));
}

}  // namespace
}  // namespace Fundix
