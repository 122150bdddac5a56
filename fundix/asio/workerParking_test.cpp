#include "fundix/asio/workerParking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fundix/asio/poolTesting.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::WaitFor;

// A worker parks only with at least the serving count of others in the
// service, and the one that empties the service unparks it; leaving while
// others remain wakes nobody.
TEST(WorkerParkingTest, TheLastWorkerToLeaveUnparksOne) {
   WorkerParking parking(2);
   parking.Enter();
   parking.Enter();
   EXPECT_FALSE(parking.Park());  // one other: it stays
   EXPECT_EQ(2, parking.InService());

   parking.Enter();
   std::atomic<int> result{-1};
   std::thread parked([&] { result = parking.Park() ? 1 : 0; });
   ASSERT_TRUE(WaitFor([&] { return parking.Parked() == 1 && parking.InService() == 2; }));
   parking.Leave();
   std::this_thread::sleep_for(std::chrono::milliseconds(20));
   EXPECT_EQ(-1, result.load());
   parking.Leave();
   parked.join();
   EXPECT_EQ(1, result.load());
   EXPECT_EQ(1, parking.InService());
   EXPECT_EQ(0, parking.Parked());
}

TEST(WorkerParkingTest, ReleaseUnparksEveryWorkerAndParksNoMore) {
   WorkerParking parking(1);
   for (int i = 0; i < 4; i++) {
      parking.Enter();
   }
   std::atomic<int> back{0};
   std::vector<std::thread> parked;
   for (int i = 0; i < 3; i++) {
      parked.emplace_back([&] { back += parking.Park() ? 1 : 0; });
   }
   ASSERT_TRUE(WaitFor([&] { return parking.Parked() == 3; }));
   parking.Release();
   for (std::thread& t : parked) {
      t.join();
   }
   EXPECT_EQ(3, back.load());
   EXPECT_EQ(4, parking.InService());
   EXPECT_FALSE(parking.Park());
   EXPECT_EQ(4, parking.InService());
}

// Workers that park, run items and end in any interleaving never strand a
// parked worker: whenever the last one leaves while others are parked, one
// comes back, so at the end every worker has left and none is parked.
TEST(WorkerParkingTest, RacingWorkersNeverLeaveTheServiceEmptyWithWorkersParked) {
   constexpr int kWorkers = 8;
   WorkerParking parking(1);
   std::atomic<bool> stop{false};
   std::vector<std::thread> workers;
   for (int w = 0; w < kWorkers; w++) {
      workers.emplace_back([&, w] {
         parking.Enter();
         for (int i = 0; !stop.load(); i++) {
            if ((i + w) % 3 == 0) {
               parking.Park();
            } else {
               parking.Leave();  // runs an item
               parking.Enter();
            }
         }
         parking.Leave();
      });
   }
   std::this_thread::sleep_for(std::chrono::milliseconds(200));
   stop = true;
   // The stopping workers leave; each last leaver unparks a parked one,
   // which sees the stop and leaves in turn, so all of them end.
   for (std::thread& t : workers) {
      t.join();
   }
   EXPECT_EQ(0, parking.InService());
   EXPECT_EQ(0, parking.Parked());
}

}  // namespace
}  // namespace Fundix::System
