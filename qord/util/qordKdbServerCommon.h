// What the database front end uses of the server common library and of the
// server application, gathered in one place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "fundix/main/logger.h"

// PLACEHOLDER(Server common library: configuration getters) stands for
// QorConfig_GetBool/QorConfig_GetInt/QorConfig_GetString: read a dotted key
// of the process configuration ("a.b" is the path a/b), the default when the
// key is absent; an unreadable typed value logs a warning and keeps the
// default.
bool QorConfig_GetBool(bool defaultValue, const char* key);
int64_t QorConfig_GetInt(int64_t defaultValue, const char* key);
std::string QorConfig_GetString(const std::string& defaultValue, const char* key);

// PLACEHOLDER(Server common library: server log events) stands for
// Qord_LogEvent: printf-formatted, at most 8192 bytes, logged at the level of
// the type (11 info, 12 warning, 13 error, -1 verbose, -2 trivia).
void Qord_LogEvent(int32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// PLACEHOLDER(Server common library: server log modules) stands for the
// module logger "utilqordKdb"; until the modules exist its lines go to the
// default logger.
Fundix::Service::Logger* QordKdb_GetLogger();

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

namespace QordOsLayer {
// PLACEHOLDER(Server common library: Linux OS layer) stands for
// QordOsLayer::GetExecPath (the executable's directory with a trailing "/",
// empty when unknown) and QordOsLayer::Sleep (milliseconds).
std::string GetExecPath();
void Sleep(int32_t milliseconds);
}  // namespace QordOsLayer

// PLACEHOLDER(Check tool: server application) stands for
// GetServerApp()->IsInstanceFlagSet(), which the tool's server application
// always answers with false.
bool QordKdb_IsServerInstanceFlagSet();
