// The scope guards through which callers hold a connection.
#include "fundix/system/threadState.h"
#include "kdb/kdb.h"
#include "kdb/kdbAlert.h"
#include "kdb/kdbError.h"
#include "kdb/kdbLog.h"

namespace JexKdb {

using Fundix::Service::Level::Error;
using Fundix::Service::Level::Warning;

namespace {

constexpr const char kGuardMark[] = "KDB_CONNECTION::Transaction ongoing";

// The alert, warning and forced transaction log of a write guard that ends
// with statements its owner never committed.
void ReportUncommitted(Kdb::Connection* connection, const char* warning, const char* name) {
   if (!connection->HasUncommittedStatements()) {
      return;
   }
   KDB_ALERT(false);
   Fundix::Service::LogText(KdbLogger(), Warning, warning);
   connection->LogTransaction(Warning, name, true);
}

}  // namespace

Kdb::ConnectionGuard::ConnectionGuard(Kdb* kdb, WriteGuardTag) : _kdb(kdb) {
   threadStateSlot = Fundix::System::PushThreadStateMessage(kGuardMark);
   commitReplay = false;
}

// Once the delegated constructor has run, a throw from here runs the
// destructor, which removes the mark.
Kdb::ConnectionGuard::ConnectionGuard(Kdb* kdb) : ConnectionGuard(kdb, WriteGuardTag()) {
   if (KdbWriteConnection* write = _kdb->GetTLSConnection()) {
      connection = write->connection;
   } else {
      connection = _kdb->GetConnection();
      connection->inTransaction = false;
      _releaseOnEnd = true;
   }
   queryTimeoutSeconds = _kdb->queryTimeoutSeconds;
}

Kdb::ConnectionGuard::~ConnectionGuard() {
   if (_releaseOnEnd) {
      connection->Release();
   }
   Fundix::System::PopThreadStateMessage(threadStateSlot);
}

void Kdb::ConnectionGuard::Mend() {
   connection->Mend();
}

KdbWriteConnection::KdbWriteConnection(Kdb* kdb, bool notify)
   : ConnectionGuard(kdb, WriteGuardTag()), notify(notify) {
   savedAutoCommit = false;
   bool outermost = false;
   try {
      if (KdbWriteConnection* outer = _kdb->GetTLSConnection()) {
         connection = outer->connection;
         savedAutoCommit = connection->autoCommit;
      } else {
         connection = _kdb->GetConnection();
         _kdb->SetTLSConnection(this);
         outermost = true;
         if (notify) {
            _kdb->OnBeginWrite();
         }
      }
      connection->inTransaction = true;
      connection->SetAutoCommit(false);
      queryTimeoutSeconds = _kdb->queryTimeoutSeconds;
   } catch (...) {
      // The thread must not keep a write connection that points at a guard
      // that never finished, nor the pool a connection nobody holds. The
      // base destructor removes the mark.
      if (outermost) {
         _kdb->SetTLSConnection(nullptr);
         connection->Release();
      }
      throw;
   }
}

KdbWriteConnection::~KdbWriteConnection() {
   if (_kdb->GetTLSConnection() == this) {
      ReportUncommitted(connection,
                        "[Kdb::~KdbWriteConnection] Connection is released with uncommitted SQL "
                        "statements",
                        "~KdbWriteConnection");
      connection->inTransaction = true;
      _kdb->SetTLSConnection(nullptr);
      connection->Release();
   } else {
      try {
         connection->SetAutoCommit(savedAutoCommit);
      } catch (const KdbError& e) {
         // A destructor must not throw; the outer guard still ends the
         // transaction.
         Fundix::Service::Log1(KdbLogger(), Error,
                               "[Kdb::~KdbWriteConnection] Failed to restore autocommit: %1",
                               e.GetMessage());
      }
   }
}

void KdbWriteConnection::Commit() {
   if (notify) {
      _kdb->OnBeginWrite();
   }
   connection->Commit(this);
}

KdbNestedWriteConnection::KdbNestedWriteConnection(Kdb* kdb)
   : ConnectionGuard(kdb, WriteGuardTag()) {
   connection = _kdb->GetConnection();
   try {
      connection->SetAutoCommit(false);
   } catch (...) {
      connection->Release();
      throw;
   }
   connection->inTransaction = true;
   queryTimeoutSeconds = _kdb->queryTimeoutSeconds;
}

KdbNestedWriteConnection::~KdbNestedWriteConnection() {
   ReportUncommitted(connection,
                     "[Kdb::~KdbNestedWriteConnection] Connection is released with uncommitted "
                     "SQL statements",
                     "~KdbNestedWriteConnection");
   connection->inTransaction = true;
   connection->Release();
}

void KdbNestedWriteConnection::Commit() {
   connection->Commit(this);
}

}  // namespace JexKdb
