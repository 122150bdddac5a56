#include "qord/util/qordThreadRecord.h"

#include "common/qordOsLayer.h"

thread_local QordThreadRecord* gQordThreadRecord = nullptr;

QordThreadRecord* QordThreadRecord_Get() {
   if (gQordThreadRecord == nullptr) {
      gQordThreadRecord = new QordThreadRecord();
      QordOsLayer::RegisterThreadExitCallback(&QordThreadRecord_Free);
   }
   return gQordThreadRecord;
}

void QordThreadRecord_Free() {
   delete gQordThreadRecord;
   gQordThreadRecord = nullptr;
}

void QordThreadRecord_AddCommitTime(int64_t milliseconds) {
   QordThreadRecord* record = QordThreadRecord_Get();
   if (!record->frames.empty()) {
      record->frames.back().commitTimeMs += static_cast<uint64_t>(milliseconds);
   }
}

void QordThreadRecord_AddStatementTime(int64_t milliseconds) {
   QordThreadRecord* record = QordThreadRecord_Get();
   if (!record->frames.empty()) {
      record->frames.back().statementTimeMs += static_cast<uint64_t>(milliseconds);
   }
}
