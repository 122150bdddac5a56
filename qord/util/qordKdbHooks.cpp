// The per-thread hooks every instance installs in its kdb: the thread's
// write connection of each instance, and the statement and commit times
// added to the thread's innermost frame.
#include <map>

#include "common/qorMutex.h"
#include "qord/util/qordKdb.h"
#include "qord/util/qordThreadRecord.h"

namespace {

// The thread's write connections live in its lock-order record, keyed by
// the kdb's index, the instance id.
std::map<int32_t, void*>& ThreadConnections() { return QorMutex_GetThreadState()->databaseValues; }

}  // namespace

JexKdb::KdbWriteConnection* QordKdb_GetThreadConnection(int32_t index) {
   auto& connections = ThreadConnections();
   auto found = connections.find(index);
   return found == connections.end() ? nullptr
                                     : static_cast<JexKdb::KdbWriteConnection*>(found->second);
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
