// What each thread keeps for logging: its open records, its log context and
// how often it holds each output's lock. Reached through the thread's TLS
// slot, so it needs no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fundix/main/object.h"

namespace Fundix::Service {

class LogOutputImpl;
class TlsBufferedLogWriter;

class LoggerTlsState : public ObjectImpl {
public:
   // Records open at once on one thread; a deeper one is appended flat to
   // the innermost open record.
   static constexpr size_t kMaxLevels = 3;

   struct RecursionCounters {
      int32_t readRecursion = 0;
      int32_t writeRecursion = 0;
   };
   // An output whose lock the thread holds, with how often; the reference
   // keeps the output alive meanwhile.
   struct HeldOutput {
      Ref<LogOutputImpl> output;
      RecursionCounters counters;
   };

   // Starts with one idle record writer: the stack is never empty.
   LoggerTlsState();
   ~LoggerTlsState() override;

   // The calling thread's state, or null (nothing is made).
   static LoggerTlsState* Get();
   // The calling thread's state, made and stored on first use.
   static LoggerTlsState* GetOrCreate();

   std::deque<Ref<TlsBufferedLogWriter>> recordStack;
   std::map<std::string, std::string> logContext;
   // A thread holds one or two outputs' locks at a time: a short list,
   // searched by address and kept with its capacity, costs no hashing and
   // no allocation per record.
   std::vector<HeldOutput> heldOutputs;
   // Records appended flat to the top record because the stack was full.
   int32_t flatRecords = 0;
};

}  // namespace Fundix::Service
