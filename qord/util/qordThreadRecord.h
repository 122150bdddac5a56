// The per-thread record of the server code: a heap record reached through
// a thread-local pointer, made on first use and freed when the thread ends.
// Its stack of named frames collects commit and statement times for the
// innermost frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QordThreadRecord {
   struct Frame {
      std::string name;
      uint64_t commitTimeMs = 0;
      uint64_t statementTimeMs = 0;
   };

   // Innermost last.
   std::vector<Frame> frames;
};

// The calling thread's record; null until the first QordThreadRecord_Get and
// again after QordThreadRecord_Free.
extern thread_local QordThreadRecord* gQordThreadRecord;

// The calling thread's record, made (and its release registered for the
// thread's end) on first use.
QordThreadRecord* QordThreadRecord_Get();
// Destroys the calling thread's record, if any; the thread-exit callback.
void QordThreadRecord_Free();

// The database front end's commit-time and statement-time hooks: add the
// duration to the innermost frame, when there is one.
void QordThreadRecord_AddCommitTime(int64_t milliseconds);
void QordThreadRecord_AddStatementTime(int64_t milliseconds);
