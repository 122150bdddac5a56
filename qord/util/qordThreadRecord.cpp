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

namespace {

// A thread without a record has no frames: none is made just to find that
// out, as the hooks run after every statement.
void AddToInnermostFrame(uint64_t QordThreadRecord::Frame::*total, int64_t milliseconds) {
   QordThreadRecord* record = gQordThreadRecord;
   if (record != nullptr && !record->frames.empty()) {
      record->frames.back().*total += static_cast<uint64_t>(milliseconds);
   }
}

}  // namespace

void QordThreadRecord_AddCommitTime(int64_t milliseconds) {
   AddToInnermostFrame(&QordThreadRecord::Frame::commitTimeMs, milliseconds);
}

void QordThreadRecord_AddStatementTime(int64_t milliseconds) {
   AddToInnermostFrame(&QordThreadRecord::Frame::statementTimeMs, milliseconds);
}
