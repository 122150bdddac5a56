// The lock monitor: while the repository lock is held, a run every monitor
// period tests the lock connection, takes the lock again on a fresh
// connection when the old one broke, and rewrites the heartbeat row that
// tells newcomers this instance is alive.
#include <string>

#include "fundix/main/exception.h"
#include "fundix/system/panic.h"
#include "kdb/kdb.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"
#include "kdb/kdbScheduler.h"
#include "kdb/kdbStatement.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Fundix::Service::Level::Warning;

void Kdb::LockMonitor::SendHeartBeat() {
   heartbeat = NextHeartBeat(heartbeat);
   try {
      KdbNestedWriteConnection write(kdb);
      KdbStatement statement(&write, "UPDATE qor_dual SET dummy = ?");
      statement.GetBindValue(0)->SetString(std::string(1, static_cast<char>(heartbeat)));
      int32_t result = statement.Execute();
      if (result == KdbStatement::kExecuted || result == KdbStatement::kNoData) {
         write.Commit();
      } else {
         Fundix::Service::Log1(KdbLogger(), Warning,
                               "[Kdb::LockMonitor::SendHeartBeat] Failed to udpate heartbeat: %1",
                               result);
      }
   } catch (const KdbError& e) {
      Fundix::Service::Log1(KdbLogger(), Warning,
                            "[Kdb::LockMonitor::SendHeartBeat] Catch exception: %1",
                            e.GetMessage());
   }
}

void Kdb::Monitor(LockMonitor* monitor) {
   // Terminate, which comes before the end of the Kdb, asks for the stop and
   // then waits on this lock for a run under way.
   std::lock_guard<std::mutex> run(monitor->runLock);
   if (monitor->state.load() == LockMonitor::kStopRequested) {
      // Only this run moves a requested stop on.
      monitor->state.store(LockMonitor::kStopped);
      return;  // nothing is scheduled again
   }
   monitor->kdb->MonitorWithRunLock(monitor);
}

void Kdb::MonitorWithRunLock(LockMonitor* monitor) {
   {
      int32_t state = LockMonitor::kNew;
      monitor->state.compare_exchange_strong(state, LockMonitor::kRunning);
      try {
         std::string sqlState;
         Connection* connection = _lockConnection.load();
         if (!connection->TestConnection(sqlState)) {
            connection->good = false;
            connection->Release();
            _lockConnection = nullptr;
            bool locked = false;
            try {
               locked = LockRepositoryHelper(monitor->lockTimeoutSeconds);
            } catch (const KdbError& e) {
               Fundix::Panic(e.GetMessage());
            }
            // The instance must not go on without the lock.
            if (!locked) {
               Fundix::Panic("[Kdb::Monitor] Exiting. Could not lock repository");
            }
         }
         monitor->SendHeartBeat();
      } catch (const Fundix::Exception& e) {
         Fundix::Service::Log1(KdbLogger(), Error, "[Kdb::Monitor] Caught exception %1", e.what());
      }
   }
   // The work item keeps the monitor alive until it has run, not the Kdb.
   Fundix::Ref<LockMonitor> next(monitor);
   Fundix::Ref<Fundix::Object> item;
   ScheduleKdbWorkItem(Fundix::Functor<void>([next] { Monitor(next.Get()); }),
                       lockTimings.monitorPeriodMicros, item);
   {
      Fundix::System::Locker lock(this);
      _monitorItem = std::move(item);
   }
   Fundix::Service::LogText(KdbLogger(), Trivia, "[Kdb::Monitor] Exiting");
}

}  // namespace JexKdb
