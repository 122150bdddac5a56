// The poll container alone, driven pass by pass from the test's thread over
// socket pairs, and the I/O step of each kind of I/O worker.
#include "fundix/posix/pollContainer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fundix/posix/posixPoolTesting.h"
#include "fundix/system/clock.h"
#include "fundix/system/systemException.h"
#include "fundix/system/systemFactory.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::SocketPair;
using TrevaloTesting::WaitFor;

// Gives each test a fresh container with its own handle map and lock. The test's thread plays the
// poller, so nothing is handed back until the test makes a pass. Tests leave registrations and
// timers behind freely, since the destructor drops them.
class PollContainerTest : public ::testing::Test {
protected:
   PollContainerTest() {
      GetSystemFactory()->CreateMutex(_mapLock);
      _container = new PollContainer(&_map, _mapLock.Get());
   }
   ~PollContainerTest() override { _container->ReleaseAll(); }

   // A pollable that waits for event on fd.
   Ref<IoWorker> Waiter(int fd, int event) {
      // The callback does nothing and the worker does not read from the descriptor, so these tests
      // see registration and readiness alone.
      return Ref<IoWorker>(new Poller(fd, event, Functor<void>([] {})));
   }

   // With no timer filed, no wake-up pending and no descriptor ready, this blocks without limit,
   // so a test must arrange one of them first.
   PollContainer::WorkerList Pass() {
      PollContainer::WorkerList out;
      _container->Poll(out);
      return out;
   }

   // Passes until one hands something back.
   PollContainer::WorkerList PassUntilSomething() {
      PollContainer::WorkerList out;
      // A pass may come back empty, for instance when it only takes a wake-up byte off the pipe,
      // so one call is not enough to rely on.
      EXPECT_TRUE(WaitFor([&] {
         out = Pass();
         return !out.empty();
      }));
      return out;
   }

   static bool Holds(const PollContainer::WorkerList& list, IoWorker* worker) {
      return std::any_of(list.begin(), list.end(),
                         [&](const Ref<Worker>& each) { return each.Get() == worker; });
   }

   PollContainer::HandleMap _map;
   Ref<Mutex> _mapLock;
   Ref<PollContainer> _container;
};

TEST_F(PollContainerTest, ANewContainerPollsOnlyItsPipeWithoutATimeLimit) {
   // The count includes the pipe in entry 0, so 1 means that no descriptor is registered, here and
   // in the tests below.
   EXPECT_EQ(1u, _container->GetEntryCount());
   EXPECT_EQ(-1, _container->GetPollTimeout());
   // The pipe is never inherited by a child.
   EXPECT_EQ(FD_CLOEXEC, fcntl(_container->GetWakeupReadEnd(), F_GETFD) & FD_CLOEXEC);
}

// A hang-up is reported by poll(2) without being asked for and ends a read wait as well as a write
// wait. With both registered, one pass takes the read worker, then the write worker, and the entry
// goes with the second.
TEST_F(PollContainerTest, AHangUpHandsBackWhatWaitsReadWorkerFirstAndFreesTheEntry) {
   struct Case {
      bool read;
      bool write;
   } cases[] = {{true, true}, {true, false}, {false, true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "read " << c.read << " write " << c.write);
      SocketPair pair;
      // Writable at once otherwise: fill the send buffer first.
      fcntl(pair.fds[0], F_SETFL, O_NONBLOCK);
      std::vector<char> block(1 << 16);
      // Ends when the non-blocking write fails because no more fits, so the write wait cannot end
      // before the peer closes.
      while (write(pair.fds[0], block.data(), block.size()) > 0) {
      }
      Ref<IoWorker> reader = Waiter(pair.fds[0], kReadEvent);
      Ref<IoWorker> writer = Waiter(pair.fds[0], kWriteEvent);
      if (c.read) _container->AddFd(pair.fds[0], reader.Get());
      if (c.write) _container->AddFd(pair.fds[0], writer.Get());
      EXPECT_EQ((c.read ? POLLIN : 0) | (c.write ? POLLOUT : 0), _container->GetEvents(pair.fds[0]));
      pair.Close(1);
      PollContainer::WorkerList out = PassUntilSomething();
      std::vector<Worker*> expected;
      if (c.read) expected.push_back(reader.Get());
      if (c.write) expected.push_back(writer.Get());
      std::vector<Worker*> got;
      for (auto& each : out) got.push_back(each.Get());
      // Compares order as well as content: for the first case the list must be the reader and then
      // the writer.
      EXPECT_EQ(expected, got);
      EXPECT_EQ(1u, _container->GetEntryCount());
      EXPECT_EQ(0, _container->GetEvents(pair.fds[0]));
   }
}

// Both workers name the same descriptor and event, and so the same slot. The byte sent afterwards
// shows that the refused call did not replace the first worker.
TEST_F(PollContainerTest, ASecondWorkerForOneEventIsRefusedAndTheFirstStays) {
   SocketPair pair;
   Ref<IoWorker> first = Waiter(pair.fds[0], kReadEvent);
   Ref<IoWorker> second = Waiter(pair.fds[0], kReadEvent);
   _container->AddFd(pair.fds[0], first.Get());
   EXPECT_THROW(_container->AddFd(pair.fds[0], second.Get()), AlreadyExistsException);
   pair.Send(1);
   PollContainer::WorkerList out = PassUntilSomething();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(first.Get(), out[0].Get());
}

TEST_F(PollContainerTest, After8191DescriptorsANewOneIsRefusedButAnotherEventIsTaken) {
   // Descriptor numbers that are never open: nothing is polled here.
   std::vector<Ref<IoWorker>> workers;
   // 8191 descriptors and the pipe's entry make 8192, the capacity.
   for (int i = 0; i < 8191; i++) {
      workers.push_back(Waiter(1000000 + i, kReadEvent));
      _container->AddFd(1000000 + i, workers.back().Get());
   }
   EXPECT_EQ(PollContainer::kCapacity, _container->GetEntryCount());
   Ref<IoWorker> extra = Waiter(2000000, kReadEvent);
   try {
      _container->AddFd(2000000, extra.Get());
      ADD_FAILURE() << "a full container took a new descriptor";
   } catch (const FullException& e) {
      EXPECT_STREQ("Container full", e.what());
   }
   // The first descriptor already has an entry, so adding its write event sets one more bit there
   // and the full array does not matter.
   Ref<IoWorker> other = Waiter(1000000, kWriteEvent);
   _container->AddFd(1000000, other.Get());
   EXPECT_EQ(POLLIN | POLLOUT, _container->GetEvents(1000000));
}

// The descriptors a, b and c take entries 1, 2 and 3. Removing b moves c to entry 2, and the next
// two rounds show that c is found at its new place and a at its old one.
TEST_F(PollContainerTest, TheLastEntryMovedIntoAHoleStillReachesItsWorker) {
   SocketPair a, b, c;
   Ref<IoWorker> wa = Waiter(a.fds[0], kReadEvent);
   Ref<IoWorker> wb = Waiter(b.fds[0], kReadEvent);
   Ref<IoWorker> wc = Waiter(c.fds[0], kReadEvent);
   _container->AddFd(a.fds[0], wa.Get());
   _container->AddFd(b.fds[0], wb.Get());
   _container->AddFd(c.fds[0], wc.Get());
   b.Send(1);
   PollContainer::WorkerList out = PassUntilSomething();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(wb.Get(), out[0].Get());
   // The pipe, a and c are left.
   EXPECT_EQ(3u, _container->GetEntryCount());
   // Entry 2 is now the last one, so this removal needs no move and leaves the pipe and a.
   c.Send(1);
   out = PassUntilSomething();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(wc.Get(), out[0].Get());
   a.Send(1);
   out = PassUntilSomething();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(wa.Get(), out[0].Get());
   EXPECT_EQ(1u, _container->GetEntryCount());
}

// The time is passed in, so the results do not depend on the clock. Whole milliseconds are rounded
// down: 999 microseconds give 0 and 2500 give 2. A past due time gives 0, and 3000000000000
// microseconds are 3000000000 milliseconds, more than an int holds, so the cap applies.
TEST_F(PollContainerTest, TheTimeOutIsTheEarliestTimerInWholeMilliseconds) {
   struct Case {
      int64_t dueIn;
      int timeout;
   } cases[] = {{999, 0}, {2500, 2}, {-5, 0}, {3000000000000LL, 2147483647}};
   int64_t now = 1000000000;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.dueIn);
      Ref<TimerItem> item(new TimerItem());
      Ref<TimedWorker> timer(
         new TimedWorker(now + c.dueIn, ThreadPool::ScheduledFunctor([](ScheduledItem*) {}), item.Get()));
      EXPECT_TRUE(_container->AddTimer(timer.Get()));
      EXPECT_EQ(c.timeout, _container->GetPollTimeout(now));
      // Canceling empties the timer set for the next case. If the timer due in 999 were still
      // there, the one due in 2500 would not be reported as the earliest.
      EXPECT_TRUE(item->Cancel());
   }
}

// Timers are ordered by due time and then by sequence, so t3, due 20 microseconds ago, comes
// before t1 and t2, both due 10 ago, which keep the order they were added in.
TEST_F(PollContainerTest, DueTimersComeInDueOrderAndEqualTimesInAddOrder) {
   int64_t now = GetMonotonicTimeMicros();
   auto add = [&](int64_t due, Ref<TimerItem>& item) {
      item = new TimerItem();
      Ref<TimedWorker> timer(
         new TimedWorker(due, ThreadPool::ScheduledFunctor([](ScheduledItem*) {}), item.Get()));
      bool earliest = _container->AddTimer(timer.Get());
      // Returning the reference keeps the worker alive for the pointer comparisons after it has
      // left the container.
      return std::make_pair(earliest, timer);
   };
   Ref<TimerItem> i1, i2, i3, i4;
   auto t1 = add(now - 10, i1);
   auto t2 = add(now - 10, i2);
   auto t3 = add(now - 20, i3);
   auto t4 = add(now + 3600000000LL, i4);  // an hour away
   EXPECT_TRUE(t1.first);
   EXPECT_FALSE(t2.first);  // the same due time is not earlier
   EXPECT_TRUE(t3.first);
   EXPECT_FALSE(t4.first);
   // The earliest timer is already due, so the time-out is 0 and this pass does not sleep.
   PollContainer::WorkerList out = Pass();
   ASSERT_EQ(3u, out.size());
   EXPECT_EQ(t3.second.Get(), out[0].Get());
   EXPECT_EQ(t1.second.Get(), out[1].Get());
   EXPECT_EQ(t2.second.Get(), out[2].Get());
   EXPECT_FALSE(i1->Cancel());  // fired
   // The timer an hour away was not taken by the pass, so it can still be withdrawn, but only
   // once.
   EXPECT_TRUE(i4->Cancel());
   EXPECT_FALSE(i4->Cancel());
   EXPECT_EQ(-1, _container->GetPollTimeout());
}

// The byte makes the descriptor readable before the cancel is asked for, so the same pass sees
// both. The cancel is settled first and removes the entry, which leaves one result, carrying the
// cancel's exception and not a completed read.
TEST_F(PollContainerTest, ACancelWhileTheDescriptorIsReadyHandsTheWorkerBackOnceCanceled) {
   SocketPair pair;
   pair.Send(1);
   char byte;
   Ref<IoWorker> reader(new HandleReader(pair.fds[0], HandleIoCompletion(), &byte, 1));
   _container->AddFd(pair.fds[0], reader.Get());
   // CancelIo blocks until a pass has been made, and this thread makes the passes, so the call
   // needs a thread of its own.
   std::thread canceller([&] { EXPECT_TRUE(_container->CancelIo(reader.Get())); });
   // Without this wait the pass could run before the request is listed and hand the worker back as
   // an ordinary finished read.
   ASSERT_TRUE(WaitFor([&] { return _container->GetPendingCancels() == 1; }));
   PollContainer::WorkerList out = Pass();
   canceller.join();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(reader.Get(), out[0].Get());
   EXPECT_NE(nullptr, dynamic_cast<CanceledException*>(reader->GetException()));
}

TEST_F(PollContainerTest, ManyCancelsInOnePassWriteThePipeOnceAndAreReleasedTogether) {
   constexpr int kCount = 8;
   std::vector<std::unique_ptr<SocketPair>> pairs;
   std::vector<Ref<IoWorker>> workers;
   for (int i = 0; i < kCount; i++) {
      pairs.push_back(std::make_unique<SocketPair>());
      workers.push_back(Waiter(pairs.back()->fds[0], kReadEvent));
      _container->AddFd(pairs.back()->fds[0], workers.back().Get());
   }
   std::vector<std::thread> cancellers;
   for (int i = 0; i < kCount; i++) {
      cancellers.emplace_back([&, i] { EXPECT_TRUE(_container->CancelIo(workers[i].Get())); });
   }
   // Waits for all eight requests before the pass. One that arrived after it would leave its
   // thread blocked, and the join below would not end.
   ASSERT_TRUE(WaitFor([&] { return _container->GetPendingCancels() == kCount; }));
   int pending = 0;
   // FIONREAD gives the unread bytes in the pipe. Only the request that found none pending wrote
   // one, so eight cancels leave a single byte.
   ASSERT_EQ(0, ioctl(_container->GetWakeupReadEnd(), FIONREAD, &pending));
   EXPECT_EQ(1, pending);
   PollContainer::WorkerList out = Pass();
   for (std::thread& each : cancellers) each.join();
   EXPECT_EQ(static_cast<size_t>(kCount), out.size());
   EXPECT_EQ(1u, _container->GetEntryCount());
}

// A full pipe already makes the next poll(2) return, so Wakeup treats the refused write as done.
TEST_F(PollContainerTest, AWakeupOnAFullPipeIsNoError) {
   int filled = 0;
   // The upper bound ends the loop on a pipe that holds less than 65536 bytes, where the pending
   // count would not reach the limit tested below.
   for (; filled < (1 << 20); filled++) {
      int pending = 0;
      ioctl(_container->GetWakeupReadEnd(), FIONREAD, &pending);
      if (pending >= (1 << 16)) break;
      _container->Wakeup();
   }
   EXPECT_NO_THROW(_container->Wakeup());
   // Each pass takes one byte off; the pipe stays usable.
   EXPECT_TRUE(Pass().empty());
}

// A cancel names a worker, not a descriptor: once the worker was handed
// back and the descriptor registered anew (a reused descriptor, a new read),
// the late cancel leaves the new registration alone.
TEST_F(PollContainerTest, ALateCancelLeavesANewerRegistrationOfTheDescriptorAlone) {
   SocketPair pair;
   Ref<IoWorker> old = Waiter(pair.fds[0], kReadEvent);
   _container->AddFd(pair.fds[0], old.Get());
   pair.Send(1);
   ASSERT_EQ(1u, PassUntilSomething().size());
   char drained;
   // The worker left the byte in the socket. If it stayed there, the newer registration would be
   // ready at once, and the pass after the cancel would not come back empty.
   ASSERT_EQ(1, read(pair.fds[0], &drained, 1));

   Ref<IoWorker> newer = Waiter(pair.fds[0], kReadEvent);
   _container->AddFd(pair.fds[0], newer.Get());
   std::thread canceller([&] { EXPECT_TRUE(_container->CancelIo(old.Get())); });
   ASSERT_TRUE(WaitFor([&] { return _container->GetPendingCancels() == 1; }));
   // The cancel's wake-up byte ends this poll. The slot holds newer, not old, so nothing is
   // removed, yet the canceling thread is released because the pass did process its request.
   EXPECT_TRUE(Pass().empty());
   canceller.join();
   EXPECT_EQ(POLLIN, _container->GetEvents(pair.fds[0]));
   // Shows that the surviving registration still works and was not merely left in the array.
   pair.Send(1);
   PollContainer::WorkerList out = PassUntilSomething();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(newer.Get(), out[0].Get());
}

// poll(2) refuses more entries than the descriptor limit (EINVAL): the
// workers canceled in that pass still come back, so that their completions
// run.
TEST_F(PollContainerTest, WorkersCanceledInAPassWhosePollFailsAreStillHandedBack) {
   struct rlimit saved;
   ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
   SocketPair pair;
   Ref<IoWorker> canceled = Waiter(pair.fds[0], kReadEvent);
   _container->AddFd(pair.fds[0], canceled.Get());
   std::vector<Ref<IoWorker>> fillers;
   // With the pipe and the socket these 64 make 66 entries, above the limit of 32 set below. Their
   // descriptors need not be open, since poll(2) refuses the call on the count alone.
   for (int i = 0; i < 64; i++) {
      fillers.push_back(Waiter(1000000 + i, kReadEvent));
      _container->AddFd(1000000 + i, fillers.back().Get());
   }
   struct rlimit low = saved;
   low.rlim_cur = 32;
   ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));

   std::thread canceller([&] { EXPECT_TRUE(_container->CancelIo(canceled.Get())); });
   ASSERT_TRUE(WaitFor([&] { return _container->GetPendingCancels() == 1; }));
   PollContainer::WorkerList out;
   try {
      // Called directly and not through Pass, whose list would be lost when the exception leaves
      // it.
      _container->Poll(out);
      ADD_FAILURE() << "poll took more entries than the limit";
   } catch (const SystemException& e) {
      EXPECT_EQ(EINVAL, e.GetErrorCode());
   }
   canceller.join();
   // Restored before the assertion below, which could end the test and leave the low limit to the
   // tests after it.
   EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(canceled.Get(), out[0].Get());
}

// The I/O step of each kind of worker, given the returned events.

struct Outcome {
   int calls = 0;
   int32_t bytes = -1;
   std::string error;  // the exception's type and text; empty for none
   int code = 0;       // a SystemException's code
};

// Counts the calls, so a completion that ran twice would show. A cancel gets code -1, which is no
// errno value and cannot be mistaken for a system error.
void Record(Outcome& outcome, int32_t bytes, Exception* error) {
   outcome.calls++;
   outcome.bytes = bytes;
   if (error != nullptr) {
      outcome.error = error->what();
      if (auto* system = dynamic_cast<SystemException*>(error)) {
         outcome.code = system->GetErrorCode();
      } else if (dynamic_cast<CanceledException*>(error) != nullptr) {
         outcome.code = -1;
      }
   }
}

// Does the two steps in the order a worker in the pool goes through them: ProcessIo with the
// returned events, then Run. Both run here on one thread, so the outcome is complete on return.
// The completion has no byte count, and 0 is recorded.
Outcome RunAccept(int fd, int mask) {
   Outcome outcome;
   Ref<IoWorker> worker(new Acceptor(fd, ConnectCompletion([&](Exception* e) { Record(outcome, 0, e); })));
   worker->ProcessIo(mask);
   worker->Run();
   return outcome;
}

Outcome RunConnect(int fd, int mask) {
   Outcome outcome;
   Ref<IoWorker> worker(new Connector(fd, ConnectCompletion([&](Exception* e) { Record(outcome, 0, e); })));
   worker->ProcessIo(mask);
   worker->Run();
   return outcome;
}

// The casts give both branches of the conditional the common type IoWorker*, which two different
// derived pointers do not have by themselves. The buffer must last until Run has returned.
Outcome RunTransfer(bool reader, int fd, int mask, char* buf, int32_t size) {
   Outcome outcome;
   HandleIoCompletion done([&](int32_t bytes, void*, int32_t, Exception* e) { Record(outcome, bytes, e); });
   Ref<IoWorker> worker(reader ? static_cast<IoWorker*>(new HandleReader(fd, done, buf, size))
                               : static_cast<IoWorker*>(new HandleWriter(fd, done, buf, size)));
   worker->ProcessIo(mask);
   worker->Run();
   return outcome;
}

// The socket is in fact open. The events passed in alone decide the result, so POLLNVAL ends each
// wait as canceled, with the completion called once.
TEST(IoWorkerTest, ADescriptorThatIsNotOpenCancelsEveryKindOfWait) {
   SocketPair pair;
   char buf[4];
   for (Outcome outcome :
        {RunAccept(pair.fds[0], POLLNVAL), RunConnect(pair.fds[0], POLLNVAL),
         RunTransfer(true, pair.fds[0], POLLNVAL, buf, 4),
         RunTransfer(false, pair.fds[0], POLLNVAL, buf, 4)}) {
      EXPECT_EQ(1, outcome.calls);
      EXPECT_EQ(-1, outcome.code);
      EXPECT_EQ("Operation was canceled", outcome.error);
   }
}

// An error event adds the returned events to the text, 0x8 being POLLERR, while a plain hang-up
// gives the system's text alone. When POLLIN is set as well, the hang-up does not count as a
// failure.
TEST(IoWorkerTest, AnAcceptWaitReportsErrorsAndHangUpsAsNotConnected) {
   SocketPair pair;  // no error pending on it
   Outcome error = RunAccept(pair.fds[0], POLLERR);
   EXPECT_EQ(ENOTCONN, error.code);
   EXPECT_EQ(ErrorText(ENOTCONN) + " (poll revent=0x8)", error.error);
   Outcome hangUp = RunAccept(pair.fds[0], POLLHUP);
   EXPECT_EQ(ENOTCONN, hangUp.code);
   EXPECT_EQ(ErrorText(ENOTCONN), hangUp.error);
   EXPECT_EQ("", RunAccept(pair.fds[0], POLLHUP | POLLIN).error);
   EXPECT_EQ("", RunAccept(pair.fds[0], POLLIN).error);
}

// The socket pair has no error pending, so even a hang-up counts as a successful connect.
TEST(IoWorkerTest, AConnectWaitTakesThePendingErrorWhateverPollSaid) {
   SocketPair pair;
   EXPECT_EQ("", RunConnect(pair.fds[0], POLLHUP).error);
   // A refused connect on loopback: a port bound but not listening.
   int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
   socklen_t length = sizeof address;
   // Port 0 was bound, which lets the system choose a free one, so the address is read back to
   // learn where to connect.
   ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
   int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
   int rc = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
   ASSERT_TRUE(rc == -1 && (errno == EINPROGRESS || errno == ECONNREFUSED));
   // The refusal may also come from connect itself. In that case there is no wait to finish and
   // the check is passed over.
   if (errno == EINPROGRESS) {
      pollfd wait{client, POLLOUT, 0};
      ASSERT_EQ(1, poll(&wait, 1, 60000));
      EXPECT_EQ(ECONNREFUSED, RunConnect(client, wait.revents).code);
   }
   close(client);
   close(listener);
}

// Covers results that are easy to confuse: a read with nothing to take reports EAGAIN, while a
// write with no room and a read at the end of the stream both report 0 bytes without an error.
TEST(IoWorkerTest, ReadsAndWritesCompleteWithWhatOneCallDid) {
   SocketPair pair;
   fcntl(pair.fds[0], F_SETFL, O_NONBLOCK);
   char buf[16];
   // Nothing there yet: the read's own EAGAIN.
   Outcome nothing = RunTransfer(true, pair.fds[0], POLLIN, buf, sizeof buf);
   EXPECT_EQ(EAGAIN, nothing.code);
   EXPECT_EQ(0, nothing.bytes);
   pair.Send(1, "abc");
   Outcome some = RunTransfer(true, pair.fds[0], POLLIN, buf, sizeof buf);
   EXPECT_EQ(3, some.bytes);
   EXPECT_EQ("", some.error);
   // A full send buffer: 0 bytes and no failure.
   std::vector<char> block(1 << 16);
   while (write(pair.fds[0], block.data(), block.size()) > 0) {
   }
   Outcome full = RunTransfer(false, pair.fds[0], POLLOUT, block.data(), 10);
   EXPECT_EQ(0, full.bytes);
   EXPECT_EQ("", full.error);
   // The end of the stream: 0 bytes and no failure.
   SocketPair closed;
   closed.Close(1);
   Outcome end = RunTransfer(true, closed.fds[0], POLLIN | POLLHUP, buf, sizeof buf);
   EXPECT_EQ(0, end.bytes);
   EXPECT_EQ("", end.error);
}

// With the switch on, a write of 10 sends 10 / 2 + 1 = 6 bytes and a write of 1 sends 1 / 2 + 1 =
// 1, so there is progress even at the smallest size.
TEST(IoWorkerTest, PartialWriteStressWritesHalfAndOneMore) {
   SocketPair pair;
   char buf[10] = {};
   SetStressPartialWrites(true);
   Outcome ten = RunTransfer(false, pair.fds[0], POLLOUT, buf, 10);
   Outcome one = RunTransfer(false, pair.fds[0], POLLOUT, buf, 1);
   // The switch outlasts a single worker, so it is turned off again. The last write then sends all
   // 10 bytes.
   SetStressPartialWrites(false);
   EXPECT_EQ(6, ten.bytes);
   EXPECT_EQ(1, one.bytes);
   EXPECT_EQ(10, RunTransfer(false, pair.fds[0], POLLOUT, buf, 10).bytes);
}

// Descriptor 0 is just a number here, as neither worker is registered. Run after SetCanceled must
// skip the callback, while Run after ProcessIo calls it once, which shows that the count does
// work.
TEST(IoWorkerTest, ACanceledPollableCallsNothing) {
   int calls = 0;
   Ref<IoWorker> worker(new Poller(0, kReadEvent, Functor<void>([&] { calls++; })));
   worker->SetCanceled();
   worker->Run();
   EXPECT_EQ(0, calls);
   Ref<IoWorker> ready(new Poller(0, kReadEvent, Functor<void>([&] { calls++; })));
   ready->ProcessIo(POLLIN);
   ready->Run();
   EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace Fundix::System
