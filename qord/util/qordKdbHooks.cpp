// The per-thread hooks every instance installs in its kdb: the thread's
// write connection of each instance, and the statement and commit times
// added to the thread's innermost frame.
#include <map>

#include "qord/util/qordKdb.h"
#include "qord/util/qordThreadRecord.h"

namespace {

// PLACEHOLDER(Server common library: lock-order mutex) stands for the map of
// write connections in the thread's lock-order record
// (QorMutex_GetThreadState), keyed by the kdb's index, the instance id.
std::map<int32_t, JexKdb::KdbWriteConnection*>& ThreadConnections() {
   thread_local std::map<int32_t, JexKdb::KdbWriteConnection*> connections;
   return connections;
}

}  // namespace

JexKdb::KdbWriteConnection* QordKdb_GetThreadConnection(int32_t index) {
   auto& connections = ThreadConnections();
   auto found = connections.find(index);
   return found == connections.end() ? nullptr : found->second;
}

void QordKdb_SetThreadConnection(int32_t index, JexKdb::KdbWriteConnection* connection) {
   ThreadConnections()[index] = connection;
}

// The thread's operation record, where a server would count the time as
// "DB", is never set in this program; only the frame totals apply.
void QordKdb_ReportStatementTime(int64_t milliseconds) {
   QordThreadRecord_AddStatementTime(milliseconds);
}

void QordKdb_ReportCommitTime(int64_t milliseconds) {
   QordThreadRecord_AddCommitTime(milliseconds);
}
