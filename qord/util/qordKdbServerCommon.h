// What the database front end uses of the server common library and of the
// server application, gathered in one place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/qorConfig.h"
#include "common/qordLog.h"
#include "common/qordLogEvent.h"
#include "common/qordOsLayer.h"
#include "fundix/main/logger.h"

// The front end's module logger, "utilqordKdb" (the default logger until
// the module loggers are made).
inline Fundix::Service::Logger* QordKdb_GetLogger() {
   return QordLog_Logger(QordLogModule::utilqordKdb);
}

// PLACEHOLDER(Server common library: lock-order mutex) stands for QorMutex
// and QorMutexLock: a named, ranked mutex without the lock-order checks.
class QorMutex {
public:
   QorMutex(const char* name, int32_t rank, bool flag) : _name(name), _rank(rank), _flag(flag) {}
   void Lock() { _mutex.lock(); }
   void Unlock() { _mutex.unlock(); }

private:
   [[maybe_unused]] const char* _name;
   [[maybe_unused]] int32_t _rank;
   [[maybe_unused]] bool _flag;
   std::mutex _mutex;
};

class QorMutexLock {
public:
   explicit QorMutexLock(QorMutex* mutex) : _mutex(mutex) { _mutex->Lock(); }
   ~QorMutexLock() { _mutex->Unlock(); }
   QorMutexLock(const QorMutexLock&) = delete;
   QorMutexLock& operator=(const QorMutexLock&) = delete;

private:
   QorMutex* _mutex;
};

// PLACEHOLDER(Check tool: server application) stands for
// GetServerApp()->IsInstanceFlagSet(), which the tool's server application
// always answers with false.
bool QordKdb_IsServerInstanceFlagSet();
